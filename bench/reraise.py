# Stored exception instances raised again and again: every raise adds a
# traceback entry to the same instance.
def run(n):
    err = ValueError("stored")
    caught = 0
    for _ in range(n):
        try:
            raise err
        except ValueError as e:
            if e is err:
                caught += 1
    return caught, str(err)


print([run(40000) for _ in range(45)][-1])
