# The tls server role against openssl s_client: client certificates under
# CERT_NONE, CERT_REQUIRED and CERT_OPTIONAL (none, CA-signed, signed by an
# unknown CA), and ssl's one-call wrap_socket; then a non-blocking client
# handshake driven by select.poll.
import os
import select
import socket
import ssl
import time
import tls
import _tlspeer as P


def listen():
    s = socket.socket()
    port = P.free_port()
    s.bind(P.addr(port))
    s.listen(2)
    s.settimeout(10)
    return s, port


def run(mode, client, use_ssl=False):
    srv, port = listen()
    out = "/tmp/kelbo-tls-out-" + os.urandom(6).hex()
    cert = "-cert %s -key %s" % (P.path(client + ".pem"), P.path(client + ".key")) if client else ""
    peer = P.Peer("sh -c '(echo hello; sleep 2) | openssl s_client -connect 127.0.0.1:%d -CAfile %s "
                  "-verify_return_error -quiet %s'" % (port, P.path("ca.pem"), cert), out)
    conn, _ = srv.accept()
    conn.settimeout(10)
    try:
        if use_ssl:
            s = ssl.wrap_socket(conn, server_side=True, cert=P.data("server.pem"), key=P.data("server.key"))
        else:
            ctx = tls.SSLContext(tls.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(P.data("server.pem"), P.data("server.key"))
            ctx.load_verify_locations(P.data("ca.pem"))
            ctx.verify_mode = mode
            s = ctx.wrap_socket(conn, server_side=True)
        line = s.readline()
        s.write(b"bye\n")
        s.close()
        result = line
    except ValueError as e:
        result = "ValueError " + [x for x in str(e).split("\n") if x][0]
        conn.close()
    except OSError as e:
        result = "OSError %s" % (e.args[1] if len(e.args) > 1 else e.args[0])
        conn.close()
    srv.close()
    for _ in range(100):
        time.sleep(0.03)
        with open(out) as f:
            text = f.read()
        if "bye" in text or "error" in text or "alert" in text:
            break
    peer.stop()
    os.remove(out)
    return result, "bye" in text


print("default mode", tls.SSLContext(tls.PROTOCOL_TLS_SERVER).verify_mode)
for mode, client in ((tls.CERT_NONE, None), (tls.CERT_REQUIRED, None), (tls.CERT_REQUIRED, "client"),
                     (tls.CERT_OPTIONAL, None), (tls.CERT_OPTIONAL, "client"), (tls.CERT_OPTIONAL, "stranger"),
                     (tls.CERT_REQUIRED, "stranger")):
    print(mode, client, run(mode, client))
print("ssl.wrap_socket", run(None, None, True))

# A non-blocking client handshake: reads and writes answer None until the
# handshake is through, poll tells when to try again.
peer, port = P.server("-cert %s -key %s -rev" % (P.path("server.pem"), P.path("server.key")))
sock = socket.socket()
sock.connect(P.addr(port))
sock.setblocking(False)
ctx = tls.SSLContext(tls.PROTOCOL_TLS_CLIENT)
ctx.load_verify_locations(P.data("ca.pem"))
s = ctx.wrap_socket(sock, server_hostname="localhost", do_handshake_on_connect=False)
poller = select.poll()
poller.register(s, select.POLLIN)
tries = 0
first = s.read(10)
print("first read", first)
got = b""
sent = False
end = time.time() + 10
while time.time() < end and not got.endswith(b"\n"):
    if not sent:
        n = s.write(b"nonblocking\n")
        if n is not None:
            sent = True
            poller.modify(s, select.POLLIN)
        else:
            tries += 1
    ready = poller.poll(1000)
    if ready:
        try:
            data = s.read(100)
        except OSError as e:
            print("read error", e)
            break
        if data:
            got += data
print("nonblocking", got, tries > 0)
s.close()
peer.stop()
