# A script keeps references to records the toolkit deletes itself: timers
# (deleted, or a one-shot deleting itself after its run), running
# animations (deleted or finished), timelines, snapshots and draw buffers.
# After a collection and a crowd of new allocations, using such a reference
# must neither read nor write anyone else's memory, and deleting twice must
# leave the toolkit's lists whole.
import nuzo
from _memdisp import MemDisplay
from _heapfill import crowd, intact

nuzo.init()
disp = MemDisplay(40, 30)
scr = nuzo.screen_active()
CF = nuzo.COLOR_FORMAT


def run(ms=20):
    nuzo.tick_inc(ms)
    nuzo.timer_handler()


ran = []
keep = nuzo.timer_create(lambda t: ran.append("keep"), 10, None)

# Deleted timers: set, read and delete again.
t = nuzo.timer_create(lambda t: ran.append("deleted"), 10, None)
t.delete()
blocks = crowd()
t.set_period(0x11223344)
t.set_repeat_count(3)
t.resume()
t.ready()
t.delete()
print("timer:", t.period == 0x11223344, t.timer_cb, t.get_next(), intact(blocks))

# Records a script made itself were never in the list: they have no links.
own = [nuzo.timer_t() for _ in range(20)]
for o in own:
    o.delete()
print("own records:", [o.get_next() for o in own].count(None))

# A one-shot timer deletes itself after its run.
once = nuzo.timer_create(lambda t: ran.append("once"), 5, None)
once.set_repeat_count(1)
run()
blocks = crowd()
once.set_period(0x55667788)
once.reset()
once.delete()
run()
print("one-shot:", ran.count("once"), ran.count("keep"), "deleted" in ran, once.period == 0x55667788, intact(blocks))

# Running animations: one deleted by its variable, one that finished.
obj = nuzo.obj(scr)
tmpl = nuzo.anim_t()
tmpl.init()
tmpl.set_var(obj)
tmpl.set_custom_exec_cb(lambda a, v: None)
tmpl.set_duration(30)
deleted = tmpl.start()
print("anim running:", nuzo.anim_count_running(), nuzo.anim_delete(obj, None), nuzo.anim_count_running())
other = nuzo.obj(scr)
tmpl.set_var(other)
finished = tmpl.start()
for _ in range(4):
    run()
blocks = crowd()
for a in (deleted, finished):
    a.set_values(0x1234, 0x5678)
    a.set_duration(0x4321)
print("anim:", nuzo.anim_count_running(), deleted.get_time() == 0x4321, finished.start_value == 0x1234,
      intact(blocks))
print("anim again:", finished.custom_delete(None), nuzo.anim_count_running())
live = tmpl.start()
nuzo.anim_delete_all()
blocks = crowd()
live.set_values(0x1111, 0x2222)
print("anim all:", nuzo.anim_count_running(), live.end_value == 0x2222, intact(blocks))

# A deleted timeline: its entries are gone, starting it runs nothing.
tl = nuzo.anim_timeline_create()
tmpl.set_var(obj)
tl.add(0, tmpl)
tl.add(50, tmpl)
print("timeline:", tl.get_playtime())
tl.delete()
blocks = crowd()
print("timeline deleted:", tl.get_playtime(), tl.anim_dsc_cnt, intact(blocks))
tl.delete()

# A freed snapshot and a destroyed draw buffer: their pixels are released
# at once and the records emptied, so drawing into them or freeing them
# again does nothing.
shot = nuzo.snapshot_take(scr, CF.ARGB8888)
print("snapshot:", shot.header.w, shot.header.h, shot.data_size, shot.data is not None)
nuzo.snapshot_free(shot)
buf = nuzo.draw_buf_create(16, 16, CF.RGB565, 0)
buf.destroy()
blocks = crowd()
for b in (shot, buf):
    b.clear(None)
    b.set_palette(0, nuzo.color32_t())
    print("emptied:", b.header.w, b.header.h, b.data_size, b.data, b.unaligned_data, b.premultiply() == nuzo.RESULT.INVALID)
    b.destroy()
nuzo.snapshot_free(shot)
print("buffers:", intact(blocks))

# The timer that was kept still runs: the list survived every delete.
ran.clear()
run()
print("kept runs:", ran)
keep.delete()
