import circ_a

B = 2


def get():
    return circ_a.A
