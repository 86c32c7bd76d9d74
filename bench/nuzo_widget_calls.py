# Widget calls: 6,000,000 obj.set_x(i) (after a warm-up call, inside
# kelbo.heap_lock(): scalar calls allocate nothing) and 600,000
# label.set_text calls; under python3 the same counts of list.append and
# of a str method taking one argument.
try:
    import kelbo
    import nuzo
    nuzo.init()
    nuzo.display_create(64, 64)
    o = nuzo.obj()
    lab = nuzo.label()
    set_x = o.set_x
    set_text = lab.set_text
    lock, unlock = kelbo.heap_lock, kelbo.heap_unlock
except ImportError:
    scratch = []
    set_x = scratch.append
    set_text = "x".startswith
    lock = unlock = lambda: None

set_x(0)
steps = iter(range(6000000))
lock()
for i in steps:
    set_x(i)
unlock()
texts = ["text %d" % i for i in range(100)]
for i in range(600000):
    set_text(texts[i % 100])
print("done")
