# User classes: method calls, attribute reads and writes, properties,
# super() calls and operator methods.
class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def dot(self, other):
        return self.x * other.x + self.y * other.y

    def __add__(self, other):
        return Point(self.x + other.x, self.y + other.y)

    @property
    def norm1(self):
        return abs(self.x) + abs(self.y)


class Point3(Point):
    def __init__(self, x, y, z):
        super().__init__(x, y)
        self.z = z

    def dot(self, other):
        return super().dot(other) + self.z * other.z


def run():
    total = 0
    p = Point(1, 2)
    q = Point3(3, 4, 5)
    for i in range(400000):
        r = Point3(i, 1, 2)
        total += r.dot(q) + p.dot(p) + r.norm1
        p = p + Point(1, 0)
        p.y = i & 7
    return total


print(run())
