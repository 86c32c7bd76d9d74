# Functions called through the module, and a module __getattr__ for names it
# does not hold.
def double(x):
    return 2 * x


def __getattr__(name):
    if name.startswith("missing"):
        return lambda v: (name, v)
    raise AttributeError(name)
