# Shared by the number tests (not a test itself: the runner skips names
# starting with "_").


def err(f):
    """f's result, or the name of the exception it raised."""
    try:
        r = f()
    except Exception as e:
        return type(e).__name__
    return r
