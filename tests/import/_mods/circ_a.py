import circ_b

A = 1


def get():
    return circ_b.B
