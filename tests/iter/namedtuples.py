# collections.namedtuple, OrderedDict and deque as module entries.
import collections
from collections import namedtuple

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

P = namedtuple('P', 'x y')
p = P(1, y=2)
print(p, P(y='b', x=[1]), P(P(1, 2), None))
print(p.x, p.y, p[0], p[-1], len(p), p[:1], list(p), p + (3,))
print(p == (1, 2), (1, 2) == p, P(1, 2) == P(1, 3), P(1, 2) < (1, 3), p != (1, 2))
print({(1, 2): 'ok'}[P(1, 2)], hash(P(1, 2)) == hash((1, 2)))
print(P(1, 1).count(1), P(5, 6).index(6), 5 in P(5, 6), tuple(P(7, 8)))
a, b = P(3, 4)
print(a, b)
print(isinstance(p, tuple), isinstance(p, P), type(p).__name__, P.__name__)

show(lambda: P(1))
show(lambda: P(1, 2, 3))
show(lambda: P(1, x=2))
show(lambda: P(1, z=2))
show(lambda: p.z)
def set_x():
    p.x = 5
def del_x():
    del p.x
show(set_x)
show(del_x)

Q = namedtuple('Q', ['a', 'bc'])
print(Q(bc=1, a=2), Q('s', 't').bc)
T = namedtuple('T', ('u',))
print(T(5), T(u=6))
W = namedtuple('W', ' a\tb\n  c ')
print(W(1, 2, c=3))
E = namedtuple('E', '')
print(E(), len(E()))
show(lambda: namedtuple('X', 5))

for pt in [P(1, 2), P(3, 4)]:
    print(pt.x + pt.y)
print(sorted([P(2, 1), P(1, 2)]))
print(max(P(1, 9), P(2, 0)).x)

print(collections.OrderedDict.__name__, collections.deque.__name__, collections.namedtuple is namedtuple)
d = collections.OrderedDict()
d['b'] = 1
d['a'] = 2
print(list(d.keys()))
q = collections.deque((), 3)
q.append(1)
q.append(2)
print(q.popleft(), len(q))
