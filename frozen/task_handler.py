# Keeps the toolkit running from a periodic timer: each period advances the
# tick and queues a run of the toolkit's task handler through the
# interpreter's scheduler, with optional callbacks around each run.
import kelbo
import nuzo
import sys
import time

try:
    from machine import Timer
except ImportError:
    try:
        from nu_timer import Timer
    except ImportError:
        raise RuntimeError("Missing machine.Timer implementation!")

TASK_HANDLER_STARTED = 0
TASK_HANDLER_FINISHED = 1


class _DefaultUserData:
    pass


def _default_exception_hook(e):
    sys.print_exception(e)
    TaskHandler._current_instance.deinit()


class TaskHandler:
    _current_instance = None

    def __init__(self, duration=33, timer_id=0, max_scheduled=2, exception_hook=_default_exception_hook):
        if TaskHandler._current_instance is not None:
            for name, value in TaskHandler._current_instance.__dict__.items():
                setattr(self, name, value)
            return
        if not nuzo.is_initialized():
            nuzo.init()
        TaskHandler._current_instance = self
        self._callbacks = []
        self.duration = duration
        self.exception_hook = exception_hook
        self._timer = Timer(timer_id)
        self._task_handler_ref = self._task_handler
        self.max_scheduled = max_scheduled
        self._scheduled = 0
        self._timer.init(mode=Timer.PERIODIC, period=duration, callback=self._timer_cb)

    def add_event_cb(self, callback, event, user_data=_DefaultUserData):
        for i, (cb, ev, ud) in enumerate(self._callbacks):
            if cb == callback:
                self._callbacks[i] = (cb, event, ud if user_data is _DefaultUserData else user_data)
                return
        self._callbacks.append((callback, event, None if user_data is _DefaultUserData else user_data))

    def remove_event_cb(self, callback):
        for i, entry in enumerate(self._callbacks):
            if entry[0] == callback:
                del self._callbacks[i]
                return

    def deinit(self):
        self._timer.deinit()
        TaskHandler._current_instance = None

    def disable(self):
        self._scheduled += self.max_scheduled

    def enable(self):
        self._scheduled -= self.max_scheduled

    @classmethod
    def is_running(cls):
        return cls._current_instance is not None

    # Signal context, heap locked: nothing here allocates.
    def _timer_cb(self, timer):
        nuzo.tick_inc(self.duration)
        if self._scheduled < self.max_scheduled:
            try:
                kelbo.schedule(self._task_handler_ref, 0)
                self._scheduled += 1
            except Exception:
                pass

    def _call_each(self, event):
        run = True
        for cb, ev, ud in self._callbacks:
            if ev != event:
                continue
            try:
                if cb(event, ud) is False:
                    run = False
            except Exception as e:
                if self.exception_hook and self.exception_hook is not _default_exception_hook:
                    self.exception_hook(e)
                else:
                    sys.print_exception(e)
        return run

    def _task_handler(self, _):
        try:
            self._scheduled -= 1
            nesting = getattr(nuzo, "_nesting", None)
            if nesting is not None and nesting.value:
                return
            start = time.ticks_ms()
            run = self._call_each(TASK_HANDLER_STARTED)
            nuzo.tick_inc(time.ticks_diff(time.ticks_ms(), start))
            if run:
                nuzo.task_handler()
                start = time.ticks_ms()
                self._call_each(TASK_HANDLER_FINISHED)
                nuzo.tick_inc(time.ticks_diff(time.ticks_ms(), start))
        except Exception as e:
            if self.exception_hook:
                self.exception_hook(e)
