# Networking: 1 GiB sent over a loopback TCP connection in 64 KiB chunks
# by a second thread and received by the main one.
import os
import socket
import _thread

TOTAL = 1024 * 1024 * 1024
CHUNK = 65536


def listen_any():
    start = 20000 + int.from_bytes(os.urandom(2), "little") % 30000
    for port in range(start, start + 200):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind(socket.getaddrinfo("127.0.0.1", port)[0][-1])
        except OSError:
            s.close()
            continue
        s.listen(1)
        return s, port
    raise OSError("no free port")


def sender(port, done):
    c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    c.connect(socket.getaddrinfo("127.0.0.1", port)[0][-1])
    chunk = b"k" * CHUNK
    for _ in range(TOTAL // CHUNK):
        sent = 0
        while sent < CHUNK:
            sent += c.send(chunk[sent:] if sent else chunk)
    c.close()
    done.append(1)


srv, port = listen_any()
done = []
_thread.start_new_thread(sender, (port, done))
conn = srv.accept()[0]
got = 0
while True:
    data = conn.recv(CHUNK)
    if not data:
        break
    got += len(data)
conn.close()
srv.close()
print(got, got == TOTAL)
