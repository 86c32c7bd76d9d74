1def f(a, b=1, *c, d, **e) -> int:
    """doc"""
    return (a, b, 1, 2)

@dec
class A(B, metaclass=M):
    x: int = 3
    async def g(self):
        await h()
