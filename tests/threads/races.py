# Lists, dicts and module globals shared by threads without locks: racing
# updates may be lost, but every value that is read is one that was stored,
# and containers growing under a reader never leave it with freed storage.
import _thread
import gc

N = 4
ROUNDS = 300
shared_list = []
shared_dict = {}
counter = 0
lock = _thread.allocate_lock()
left = [N]
bad = []


def work(k):
    global counter
    for i in range(ROUNDS):
        shared_list.append((k, i))
        shared_dict[(k, i % 50)] = i
        counter += 1
        # Readers while others grow the same containers.
        for item in shared_list[-8:]:
            if not (isinstance(item, tuple) and len(item) == 2):
                bad.append(item)
        v = shared_dict.get((k, i % 50))
        if v is not None and not (isinstance(v, int) and 0 <= v < ROUNDS):
            bad.append(v)
        if i % 60 == 0:
            gc.collect()
    with lock:
        left[0] -= 1


for k in range(N):
    _thread.start_new_thread(work, (k,))
while True:
    with lock:
        if left[0] == 0:
            break
    gc.collect()
print(bad)
print(0 < len(shared_list) <= N * ROUNDS, 0 < counter <= N * ROUNDS)
print(all(0 <= k < N and 0 <= i < ROUNDS for k, i in shared_list))
# Two threads adding at once may both claim one slot: an entry can end up
# with the other's value, or a key twice, but never with anything not stored.
print(all(isinstance(key, tuple) and 0 <= key[0] < N and 0 <= key[1] < 50 for key in shared_dict))
print(all(isinstance(v, int) and 0 <= v < ROUNDS for v in shared_dict.values()))
