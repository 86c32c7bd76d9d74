# The python3 side of the loopback tests, started in the background by them:
#   _peer.py client PORT [v6]   connects, sends lines, checks their echo
#   _peer.py server PORTFILE    binds port 0, writes the port to PORTFILE,
#                               echoes one connection until it ends
import os
import socket
import sys

mode, arg = sys.argv[1], sys.argv[2]
if mode == "client":
    fam, host = (socket.AF_INET6, "::1") if sys.argv[3:] == ["v6"] else (socket.AF_INET, "127.0.0.1")
    s = socket.socket(fam, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect((host, int(arg)))
    s.sendall(b"hello\nworld\n")
    got = b""
    while got.count(b"\n") < 2:
        chunk = s.recv(100)
        if not chunk:
            break
        got += chunk
    s.sendall(b"echo ok\n" if got == b"HELLO\nWORLD\n" else b"echo bad\n")
    s.close()
else:
    s = socket.socket()
    s.settimeout(10)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    with open(arg + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(arg + ".tmp", arg)
    c, _ = s.accept()
    c.settimeout(10)
    while True:
        data = c.recv(65536)
        if not data:
            break
        c.sendall(data)
    c.close()
    s.close()
