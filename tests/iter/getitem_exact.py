# The getitem iterator ends only on exactly IndexError or StopIteration: a
# subclass of either propagates.
class G:
    def __init__(self, exc):
        self.exc = exc
    def __getitem__(self, i):
        if i >= 2:
            raise self.exc
        return i

class MyIndexError(IndexError):
    pass
class MyStop(StopIteration):
    pass

for exc in [IndexError, StopIteration, MyIndexError, MyStop, LookupError]:
    try:
        print(exc.__name__, list(G(exc)))
    except Exception as e:
        print(exc.__name__, 'raised', type(e).__name__)
