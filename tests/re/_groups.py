# Shared by the re tests: every group's text of a match (None for no match),
# found without knowing the group count.


def groups(m):
    if m is None:
        return None
    out, i = [], 0
    while True:
        try:
            out.append(m.group(i))
        except IndexError:
            return out
        i += 1
