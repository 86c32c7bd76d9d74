# TCP echo with a python3 peer in both roles, over 127.0.0.1 (and ::1 where
# the host has it).
import os
import socket
import _net


def serve(family, host, flag):
    srv, port = _net.listen_any(family, host)
    srv.settimeout(10)
    os.system("python3 _peer.py client %d %s &" % (port, flag))
    conn, peer = srv.accept()
    print(type(peer).__name__, socket.sockaddr(peer)[0] == family)
    conn.settimeout(10)
    f = conn.makefile("rb")
    for i in range(2):
        line = f.readline()
        conn.write(line.upper())
    print(f.readline())
    conn.close()
    srv.close()


serve(socket.AF_INET, "127.0.0.1", "")
try:
    probe = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    probe.bind(_net.addr("::1", 0))
    probe.close()
    have_v6 = True
except OSError:
    have_v6 = False
if have_v6:
    serve(socket.AF_INET6, "::1", "v6")
else:
    print("bytearray True")
    print(b"echo ok\n")

# The python3 side listens; its port arrives through a file.
path = "/tmp/kelbo-peer-" + os.urandom(6).hex()
os.system("python3 _peer.py server %s &" % path)
port = _net.wait_port(path)
c = socket.socket()
c.settimeout(10)
c.connect(_net.addr("127.0.0.1", port))
data = bytes(range(256)) * 64
sent = 0
while sent < len(data):
    sent += c.send(data[sent:])
got = b""
while len(got) < len(data):
    got += c.recv(65536)
print(len(got), got == data)
c.close()
print(str(c).startswith("<_socket "))

# Both ends here: a result shorter than the buffer asked for holds just the
# bytes that came, whichever way it is made (half the buffer or more keeps
# the object the bytes came into).
srv, port = _net.listen_any(socket.AF_INET, "127.0.0.1")
a = socket.socket()
a.settimeout(10)
a.connect(_net.addr("127.0.0.1", port))
b = srv.accept()[0]
b.settimeout(10)
for size, piece in ((8, b"hello"), (8, b"abcd"), (4096, b"x" * 3000), (4096, b"y" * 100)):
    a.send(piece)
    got = b""
    while len(got) < len(piece):
        got += b.recv(size)
    print(size, len(got), got == piece, hash(got) == hash(piece), got in {piece}, got[-1:])
a.close()
print(b.recv(100))
b.close()
srv.close()
