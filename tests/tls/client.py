# The tls client against openssl s_server with certificates made by the
# test: a good server both for tls and ssl; wrong name, expired and unknown
# CA refused with the library's verification lines under CERT_REQUIRED and
# CERT_OPTIONAL; the host name rule; verify callbacks; cipher lists; a
# close-notify ending the stream; a client certificate for -Verify.
import ssl
import tls
import _tlspeer as P


def first_line(e):
    lines = [x for x in str(e).split("\n") if x]
    return lines[0] if lines else ""


def client_ctx(mode=tls.CERT_REQUIRED):
    ctx = tls.SSLContext(tls.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(P.data("ca.pem"))
    ctx.verify_mode = mode
    return ctx


def try_connect(port, ctx, host="localhost"):
    sock = P.connect(port)
    try:
        s = ctx.wrap_socket(sock, server_hostname=host)
    except ValueError as e:
        sock.close()
        return "ValueError " + first_line(e)
    except OSError as e:
        sock.close()
        return "OSError %s" % (e.args[1] if len(e.args) > 1 else e.args[0])
    s.write(b"ping\n")
    got = s.readline()
    s.close()
    return got


def serve(name, extra=""):
    return P.server("-cert %s -key %s -rev %s" % (P.path(name + ".pem"), P.path(name + ".key"), extra))


peer, port = serve("server")
print("version", tls.MBEDTLS_VERSION, ssl.MBEDTLS_VERSION == tls.MBEDTLS_VERSION)
ctx = client_ctx()
print("verify_mode", ctx.verify_mode)
for host in ("localhost", "127.0.0.1"):
    print("good", host, try_connect(port, ctx, host))
# The same through ssl, with the CA as a file name.
sc = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
sc.load_verify_locations(cafile=P.path("ca.pem"))
s = sc.wrap_socket(P.connect(port), server_hostname="localhost")
s.write(b"abc\n")
print("ssl", sc.verify_mode, s.readline(), s.cipher()[1])
s.close()
s.close()
print("closed twice")
# Under CERT_OPTIONAL a client verifies as under CERT_REQUIRED and needs a host name.
print("optional", client_ctx(tls.CERT_OPTIONAL).verify_mode, try_connect(port, client_ctx(tls.CERT_OPTIONAL), "wrong.example"))
for mode in (tls.CERT_REQUIRED, tls.CERT_OPTIONAL):
    sock = P.connect(port)
    try:
        client_ctx(mode).wrap_socket(sock)
    except ValueError as e:
        print("no hostname", mode, e)
    sock.close()
print("no hostname, CERT_NONE", try_connect(port, client_ctx(tls.CERT_NONE), None))
sock = P.connect(port)
try:
    client_ctx().wrap_socket(sock, server_side=True, server_hostname="localhost")
except ValueError as e:
    print("server_side", e)
sock.close()
# An unknown CA: no CA loaded at all.
ctx = tls.SSLContext(tls.PROTOCOL_TLS_CLIENT)
print("no CA", try_connect(port, ctx))


# verify_callback: depths 1 (the CA) and 0 (the server) with the DER bytes;
# non-zero refuses; an exception in it comes out of wrap_socket.
def run_callback(cb):
    ctx = client_ctx()
    ctx.verify_callback = cb
    return try_connect(port, ctx)


seen = []
kept = []


def record(cert, depth):
    seen.append((depth, bytes(cert)))
    kept.append(cert)
    return 0


print("callback", run_callback(record))
print("depths", [d for d, _ in seen], seen[0][1] == P.data("ca.der"), seen[1][1] == P.data("server.der"))
print("kept view", bytes(kept[1][:4]) == P.data("server.der")[:4])
print("callback refuses", run_callback(lambda c, d: 1 if d == 0 else 0))


def raising(cert, depth):
    raise KeyError("from callback")


try:
    run_callback(raising)
except KeyError as e:
    print("callback raised", e)
print("still good", try_connect(port, client_ctx()))
peer.stop()

for name in ("wrong", "expired", "stranger"):
    peer, port = serve(name)
    for mode in (tls.CERT_REQUIRED, tls.CERT_OPTIONAL):
        print(name, mode, try_connect(port, client_ctx(mode)))
    peer.stop()

# Cipher lists: one the server shares, one it does not.
peer, port = serve("server", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256")
ctx = client_ctx()
names = ctx.get_ciphers()
print("ciphers listed", "TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256" in names, len(names) > 10)
ctx.set_ciphers(["TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256"])
s = ctx.wrap_socket(P.connect(port), server_hostname="localhost")
print("matching", s.cipher())
s.close()
ctx = client_ctx()
ctx.set_ciphers(("TLS-ECDHE-RSA-WITH-CHACHA20-POLY1305-SHA256",))
print("disjoint", try_connect(port, ctx))
for bad in ([], ["NO-SUCH-CIPHER"]):
    try:
        ctx.set_ciphers(bad)
    except OSError as e:
        print("set_ciphers", bad, e.args)
peer.stop()

# A close-notify from the peer ends the stream.
peer, port = P.server("-cert %s -key %s -WWW" % (P.path("server.pem"), P.path("server.key")))
s = client_ctx().wrap_socket(P.connect(port), server_hostname="localhost")
s.write(b"GET /_mkcerts.sh HTTP/1.0\r\n\r\n")
body = s.read()
with open("_mkcerts.sh", "rb") as f:
    print("WWW", body[:15], body.endswith(f.read()), s.read())
s.close()
peer.stop()

# A client certificate for a server that demands one.
peer, port = P.server("-cert %s -key %s -rev -Verify 1 -verify_return_error -CAfile %s" % (
    P.path("server.pem"), P.path("server.key"), P.path("ca.pem")))
print("no client cert", try_connect(port, client_ctx()))
sc = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
sc.load_verify_locations(cadata=P.data("ca.pem"))
sc.load_cert_chain(P.path("client.pem"), P.data("client.key"))
s = sc.wrap_socket(P.connect(port), server_hostname="localhost")
s.write(b"client\n")
print("client cert", s.readline())
s.close()
peer.stop()

# Bad inputs.
ctx = tls.SSLContext(tls.PROTOCOL_TLS_CLIENT)
for args in ((b"junk", P.data("client.key")), (P.data("client.pem"), b"junk")):
    try:
        ctx.load_cert_chain(*args)
    except ValueError as e:
        print("load_cert_chain", e)
for bad in (b"junk", None):
    try:
        ctx.load_verify_locations(bad)
    except ValueError as e:
        print("load_verify_locations", e)
