# A list of texts joined while a second thread, started mid-run, swaps its
# items between words of two lengths and grows it: every join gives a text
# made of the words that were there at some point, never bytes of a word
# that was replaced.
import _thread

words = ["ab", "cdef", "é", "interned", "x" * 40]
data = list(words) * 4
started = _thread.allocate_lock()
started.acquire()
done = _thread.allocate_lock()
done.acquire()


def churn():
    started.release()
    for i in range(20000):
        k = i % len(data)
        data[k] = words[(i * 7) % len(words)] + ("" if i % 3 else "!")
        if i % 500 == 0:
            data.append("tail")
    done.release()


_thread.start_new_thread(churn, ())
started.acquire()
bad = 0
for _ in range(3000):
    text = "-".join(data)
    for piece in text.split("-"):
        if piece.rstrip("!") not in words and piece != "tail":
            bad += 1
done.acquire()
print(bad, len(data) > 20, "-".join(data).count("-") == len(data) - 1)
