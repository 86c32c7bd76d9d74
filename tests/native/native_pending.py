# Scheduled callbacks run while a native loop runs: the loop calls nothing
# that would run them, only its backward jumps check for pending work.
import kelbo

ran = []


def callback(arg):
    ran.append(arg)


@kelbo.native
def spin(limit):
    i = 0
    while not ran and i < limit:
        i += 1
    return i < limit


kelbo.schedule(callback, "first")
print(spin(10000000), ran)


@kelbo.native
def spin_for(limit):
    for i in range(limit):
        if len(ran) == 2:
            return True
    return False


kelbo.schedule(callback, "second")
print(spin_for(10000000), ran)
