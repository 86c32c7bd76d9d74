# Method loads on pattern, match and poll objects: repeated loads of the same
# name at one site, a bound method kept and called later, a missing name, a
# wrong argument count, and __class__, which is never taken from the table.
import re
import select

p = re.compile(r"(\w+)=(\d+)")
found = []
for s in ("a=1", "-", "bb=22", "c=x", "dd=4"):
    m = p.search(s)
    found.append(m.group(1) + ":" + m.group(2) if m else None)
print(found)
search = p.search
m = search("zz=9")
group = m.group
print(group(), group(2), m.__class__ is type(m), p.__class__ is type(p))
for obj, name in ((p, "nope"), (m, "search"), (select.poll(), "group")):
    try:
        getattr(obj, name)
    except AttributeError as e:
        print("AttributeError", e)
for call in (lambda: p.search(), lambda: m.group(1, 2, 3), lambda: m.group(3)):
    try:
        call()
    except (TypeError, IndexError) as e:
        print(type(e).__name__)
q = select.poll()
print(q.poll(0), q.poll(0))
for _ in range(2):
    print(q.__next__ is not None, list(q.ipoll(0)))
