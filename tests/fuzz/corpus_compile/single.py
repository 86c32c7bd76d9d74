0x = yield from g()
