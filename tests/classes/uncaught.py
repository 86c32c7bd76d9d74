# status: 1
# An exception of a user class that nobody catches ends the program.
class Fatal(RuntimeError):
    def __init__(self, why):
        super().__init__("fatal: " + why)
        self.why = why
print("before")
raise Fatal("disk")
