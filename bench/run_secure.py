#!/usr/bin/env python3
"""Benchmarks of the secure-connection modules, each against a reference in
the same run (all peers on 127.0.0.1, started and killed here):

  tls handshakes   kelbo's handshakes per second with one context against
                   `openssl s_time -new`, on one s_server (TLS 1.2, P-256,
                   ECDHE-RSA-AES128-GCM-SHA256, RSA 2048)
  tls throughput   100 MB from `s_server -WWW` in 64 KiB reads against
                   `openssl s_client`
  requests         10 MB over HTTP (python3 http.server) and HTTPS
                   (s_server -WWW) streamed through raw.readinto, and as
                   `content` under -X heapsize=32M, against python3's urllib
  websocket        round trips per second of 64-byte messages from a
                   python3-websockets client, kelbo's echo against the
                   websockets echo server
  heap             an HTTPS request in a fresh kelbo under a 1 MiB heap
                   besides its body

Run with the distribution's python3: /usr/bin/python3 bench/run_secure.py --build build
Ratios are "kelbo / reference" rates (higher is better) or time ratios
"kelbo / python3" (lower is better), as each line says."""
import argparse
import asyncio
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise OSError("server on %d did not start" % port)


def certs(d):
    def run(*a):
        subprocess.run(a, check=True, capture_output=True)

    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
        "-days", "2", "-subj", "/CN=Bench CA", "-addext", "basicConstraints=critical,CA:TRUE")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/srv.key", "-out", d + "/srv.csr",
        "-subj", "/CN=localhost")
    with open(d + "/srv.ext", "w") as f:
        f.write("subjectAltName=DNS:localhost,DNS:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
        "-CAcreateserial", "-out", d + "/srv.pem", "-days", "2", "-extfile", d + "/srv.ext")


def s_server(d, args, cwd):
    port = free_port()
    p = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-cert", d + "/srv.pem",
                          "-key", d + "/srv.key", "-quiet"] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    return p, port


def kelbo(build, script, *args, heap=None, env=None):
    cmd = [os.path.join(build, "kelbo")] + (["-X", "heapsize=" + heap] if heap else []) + ["-c", script]
    t = time.perf_counter()
    p = subprocess.run(cmd + list(args), capture_output=True, text=True, env=env, timeout=600)
    dt = time.perf_counter() - t
    if p.returncode != 0:
        raise RuntimeError("kelbo failed: " + p.stderr[-2000:])
    return p.stdout, dt


KELBO_HANDSHAKES = r"""
import socket, time, tls
port, secs = int(ARGS[0]), float(ARGS[1])
ctx = tls.SSLContext(tls.PROTOCOL_TLS_CLIENT)
ctx.verify_mode = tls.CERT_NONE
addr = socket.getaddrinfo("127.0.0.1", port)[0][-1]
n = 0
end = time.time() + secs
while time.time() < end:
    s = socket.socket()
    s.setsockopt(6, 1, 1)   # IPPROTO_TCP, TCP_NODELAY: handshake records go out at once
    s.connect(addr)
    ctx.wrap_socket(s).close()
    n += 1
print(n / secs)
"""

KELBO_DOWNLOAD = r"""
import socket, tls
port, name, size = int(ARGS[0]), ARGS[1], int(ARGS[2])
ctx = tls.SSLContext(tls.PROTOCOL_TLS_CLIENT)
ctx.verify_mode = tls.CERT_NONE
s = socket.socket()
s.connect(socket.getaddrinfo("127.0.0.1", port)[0][-1])
c = ctx.wrap_socket(s)
c.write(b"GET /%s HTTP/1.0\r\n\r\n" % name)
buf = bytearray(65536)
total = 0
while True:
    n = c.readinto(buf)
    if not n:
        break
    total += n
c.close()
print(total >= size)
"""

KELBO_REQUESTS_STREAM = r"""
import requests
r = requests.get(ARGS[0])
buf = bytearray(65536)
total = 0
while True:
    n = r.raw.readinto(buf)
    if not n:
        break
    total += n
r.close()
print(total)
"""

KELBO_REQUESTS_CONTENT = r"""
import requests
print(len(requests.get(ARGS[0]).content))
"""

KELBO_HEAP = r"""
import gc, requests
gc.collect()
r = requests.get(ARGS[0])
print(len(r.content))
"""

PY_URLLIB = r"""
import ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile=sys.argv[2])
with urllib.request.urlopen(sys.argv[1], context=ctx) as r:
    total = 0
    while True:
        b = r.read(65536)
        if not b:
            break
        total += len(b)
print(total)
"""

KELBO_WS_ECHO = r"""
import hashlib, socket, websocket, binascii
srv = socket.socket()
srv.bind(socket.getaddrinfo("127.0.0.1", int(ARGS[0]))[0][-1])
srv.listen(2)
key = None
while key is None:
    # The readiness probe connects without a request first.
    conn, _ = srv.accept()
    while True:
        line = conn.readline()
        if line in (b"\r\n", b""):
            break
        k, _, v = line.decode().partition(":")
        if k.lower() == "sec-websocket-key":
            key = v.strip()
    if key is None:
        conn.close()
acc = binascii.b2a_base64(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())[:-1]
conn.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Accept: " + acc + b"\r\n\r\n")
ws = websocket.websocket(conn)
while True:
    data = ws.read(64)
    if not data:
        break
    ws.write(data)
conn.close()
"""


async def ws_rate(port, secs):
    import websockets

    async with websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None) as ws:
        msg = "m" * 64
        n = 0
        end = time.perf_counter() + secs
        while time.perf_counter() < end:
            await ws.send(msg)
            await ws.recv()
            n += 1
        await ws.close()
    return n / secs


async def ws_reference_server(port, ready, stop):
    import websockets

    async def echo(ws):
        async for m in ws:
            await ws.send(m)

    async with websockets.serve(echo, "127.0.0.1", port, ping_interval=None):
        ready.set()
        await stop.wait()


def ws_reference(secs):
    port = free_port()

    async def main():
        ready, stop = asyncio.Event(), asyncio.Event()
        server = asyncio.ensure_future(ws_reference_server(port, ready, stop))
        await ready.wait()
        rate = await ws_rate(port, secs)
        stop.set()
        await server
        return rate

    return asyncio.run(main())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=float, default=2.0)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    d = tempfile.mkdtemp(prefix="kelbo-bench-secure-")
    procs = []
    try:
        certs(d)
        www = d + "/www"
        os.mkdir(www)
        with open(www + "/100M", "wb") as f:
            f.write(os.urandom(1 << 20) * 100)
        with open(www + "/10M", "wb") as f:
            f.write(os.urandom(1 << 20) * 10)
        with open(www + "/small", "wb") as f:
            f.write(b"x" * 1000)

        # Handshakes.
        p, port = s_server(d, ["-tls1_2", "-groups", "P-256", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-rev"], d)
        procs.append(p)
        out, _ = kelbo(build, "ARGS = %r\n" % [str(port), str(a.seconds)] + KELBO_HANDSHAKES)
        k_rate = float(out)
        st = subprocess.run(["openssl", "s_time", "-connect", "127.0.0.1:%d" % port, "-new", "-time",
                             str(int(a.seconds))], capture_output=True, text=True)
        # Wall-clock rate, as kelbo's is measured: "N connections in R real seconds".
        o_rate = None
        for line in st.stdout.splitlines():
            if "real seconds" in line:
                words = line.split()
                o_rate = float(words[0]) / float(words[3])
        print("tls handshakes/s: kelbo %.0f, openssl s_time %.0f, ratio %.2f (>= 0.5)" %
              (k_rate, o_rate or 0, k_rate / o_rate if o_rate else float("nan")))
        p.terminate()

        # Throughput from s_server -WWW.
        p, port = s_server(d, ["-WWW"], www)
        procs.append(p)
        script = "ARGS = %r\n" % [str(port), "100M", str(100 << 20)] + KELBO_DOWNLOAD
        out, k_time = kelbo(build, script)
        t = time.perf_counter()
        subprocess.run("printf 'GET /100M HTTP/1.0\\r\\n\\r\\n' | openssl s_client -quiet -connect 127.0.0.1:%d "
                       "-tls1_2 > /dev/null 2>&1" % port, shell=True)
        o_time = time.perf_counter() - t
        print("tls 100 MB: kelbo %.2f s, s_client %.2f s, throughput ratio %.2f (>= 0.5), ok %s" %
              (k_time, o_time, o_time / k_time, out.strip()))

        # requests against urllib, HTTP and HTTPS.
        hport = free_port()
        hp = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", www,
                               str(hport)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(hp)
        wait_port(hport)
        env = dict(os.environ, SSL_CERT_FILE=d + "/ca.pem")
        for label, url in (("http", "http://127.0.0.1:%d/10M" % hport), ("https", "https://localhost:%d/10M" % port)):
            t = time.perf_counter()
            subprocess.run(["/usr/bin/python3", "-c", PY_URLLIB, url, d + "/ca.pem"], capture_output=True, check=True)
            py_time = time.perf_counter() - t
            _, k_stream = kelbo(build, "ARGS = %r\n" % [url] + KELBO_REQUESTS_STREAM, env=env)
            out, k_content = kelbo(build, "ARGS = %r\n" % [url] + KELBO_REQUESTS_CONTENT, heap="32M", env=env)
            print("requests 10 MB %s: urllib %.2f s, readinto %.2f s (ratio %.2f <= 1.0), content %.2f s "
                  "(ratio %.2f, %s bytes)" % (label, py_time, k_stream, k_stream / py_time, k_content,
                                              k_content / py_time, out.strip()))

        # Heap of one HTTPS request.
        try:
            out, _ = kelbo(build, "ARGS = %r\n" % ["https://localhost:%d/small" % port] + KELBO_HEAP, heap="1M",
                           env=env)
            print("heap: HTTPS request under a 1 MiB heap: ok (%s bytes)" % out.strip())
        except RuntimeError as e:
            print("heap: HTTPS request under a 1 MiB heap failed:", str(e)[-200:])
        p.terminate()
        hp.terminate()

        # WebSocket round trips.
        wport = free_port()
        wp = subprocess.Popen([os.path.join(build, "kelbo"), "-c", "ARGS = %r\n" % [str(wport)] + KELBO_WS_ECHO],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(wp)
        wait_port(wport)
        time.sleep(0.1)
        k = asyncio.run(ws_rate(wport, a.seconds))
        wp.wait(10)
        r = ws_reference(a.seconds)
        print("websocket round trips/s: kelbo echo %.0f, websockets echo %.0f, ratio %.2f (>= 1.0)" % (k, r, k / r))
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(d, ignore_errors=True)


main()
