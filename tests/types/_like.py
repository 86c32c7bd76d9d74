# A plain class whose objects hash and compare like the value they hold (a
# str, an int, ...), as keys that must meet that value in dicts and sets.
class Like:
    def __init__(self, value):
        self.value = value

    def __hash__(self):
        return hash(self.value)

    def __eq__(self, other):
        return other == self.value if not isinstance(other, Like) else other.value == self.value
