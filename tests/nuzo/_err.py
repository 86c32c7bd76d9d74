# What a call gives, or the exception it raises as "Name: message": one line
# of a script's expected output either way.
def err(f, *args, **kw):
    try:
        return f(*args, **kw)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
