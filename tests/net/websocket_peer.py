# The websocket stream as the server of a python3-websockets client: the
# upgrade is made here, then text and binary messages of 5, 300 and 70,000
# bytes are echoed (client frames are masked, 70,000 takes the 64-bit
# length both ways), a ping is skipped and a close 1000 ends the stream.
import hashlib
import os
import socket
import time
import websocket
import sys
sys.path.append("../socket")
import _net

B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def b64(data):
    out = ""
    for i in range(0, len(data), 3):
        chunk = data[i:i + 3]
        n = int.from_bytes(chunk + bytes(3 - len(chunk)), "big")
        text = "".join(B64[(n >> s) & 63] for s in (18, 12, 6, 0))
        out += text[:len(chunk) + 1] + "=" * (3 - len(chunk))
    return out


srv, port = _net.listen_any()
srv.settimeout(10)
result = "/tmp/kelbo-ws-" + os.urandom(6).hex()
os.system("/usr/bin/python3 _ws_client.py %d %s &" % (port, result))
conn, _ = srv.accept()
conn.settimeout(10)
key = None
while True:
    line = conn.readline()
    if line in (b"\r\n", b""):
        break
    name, _, value = line.decode().partition(":")
    if name.lower() == "sec-websocket-key":
        key = value.strip()
accept = b64(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
conn.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
ws = websocket.websocket(conn)
for n in (5, 300, 70000):
    for kind in (1, 2):
        data = ws.read(n)
        op = ws.ioctl(8, 0)
        print(n, kind, len(data), op)
        ws.ioctl(9, op)
        ws.write(data)
ws.ioctl(9, 1)
last = ws.read(9)
print(last, ws.read(100))
conn.close()
srv.close()
for _ in range(500):
    try:
        with open(result) as f:
            print(f.read().strip())
        os.remove(result)
        break
    except OSError:
        time.sleep(0.02)
