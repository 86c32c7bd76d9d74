# requests against python3's http.server and a small BaseHTTPRequestHandler
# server: GET and HEAD (bodies equal what python3's urllib fetches), a
# non-ASCII json= POST, a streamed chunked body, Basic auth, the redirect
# table, chunked answers refused, header and URL injection refused before
# connecting, credentials kept from other origins; HTTPS through s_server
# -WWW with the test CA trusted.
import json
import os
import sys
import time

sys.path.append("../tls")
import _tlspeer as P
import requests

WWW = "/tmp/kelbo-www-" + os.urandom(6).hex()
os.mkdir(WWW)
files = {"small.txt": b"hello world\n", "big.bin": bytes(range(7, 256)) * 1200, "empty": b""}
for name, data in files.items():
    with open(WWW + "/" + name, "wb") as f:
        f.write(data)


def start_peer():
    return P.python_peer("/usr/bin/python3 _http_peer.py PORTFILE %s" % WWW)


def urllib_fetch(url):
    out = WWW + "/fetched"
    os.system("/usr/bin/python3 -c 'import sys, urllib.request; "
              "sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1]).read())' %s > %s" % (url, out))
    with open(out, "rb") as f:
        data = f.read()
    os.remove(out)
    return data


def show(label, f):
    try:
        r = f()
        print(label, r.status_code, r.reason)
        return r
    except Exception as e:
        print(label, type(e).__name__, str(e).rstrip())


# python3 -m http.server
hport = P.free_port()
hs = P.Peer("/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory %s %d" % (WWW, hport))
base = "http://127.0.0.1:%d/" % hport
for _ in range(300):
    try:
        requests.get(base + "small.txt").close()
        break
    except OSError:
        time.sleep(0.03)
for name in files:
    r = requests.get(base + name)
    body = r.content
    print("GET", name, r.status_code, r.headers["Content-Length"], body == files[name],
          body == urllib_fetch(base + name))
r = requests.head(base + "big.bin")
print("HEAD", r.status_code, r.headers["Content-Length"], r.content)
r = requests.get(base + "missing")
print("missing", r.status_code, len(r.text) > 0)
r = requests.get(base + "small.txt", parse_headers=False)
print("no headers", hasattr(r, "headers"), r.text)
r.close()
hs.stop()

peer, port = start_peer()
peer2, port2 = start_peer()
url = "http://127.0.0.1:%d" % port
url2 = "http://127.0.0.1:%d" % port2


def echo(r):
    info = r.json()
    h = info["headers"]
    return info["method"], info["path"], info["length"], info["body"], h.get("host"), h.get("authorization"), \
        h.get("content-type"), h.get("x-test")


r = requests.post(url + "/echo", json={"name": "Grüße €"})
info = r.json()
print("json", echo(r)[:4], json.loads(info["body"]) == {"name": "Grüße €"})
r = requests.post(url + "/echo", data="naïve")
print("str body", echo(r)[2:4])


def gen():
    yield b"chunk one,"
    yield "chunk two"
    yield b""[:0] + b"!"


r = requests.put(url + "/echo", data=gen())
print("streamed", echo(r)[:4])
print("root path", echo(requests.get(url))[1], echo(requests.get(url + "/"))[1])
print("own Host", echo(requests.get(url + "/echo", headers={"Host": "example"}))[4])
show("auth ok", lambda: requests.get(url + "/auth", auth=("user", "pass")))
show("auth bad", lambda: requests.get(url + "/auth", auth=("user", "nope")))
show("chunked answer", lambda: requests.get(url + "/chunked"))

# The redirect table: 301-303 become GET without body, 307/308 keep them.
hdrs = {"X-Test": "kept"}
for code in (301, 302, 303, 307, 308):
    r = requests.post(url + "/redirect/%d?to=/echo" % code, data=b"payload", headers=hdrs)
    print("redirect", code, echo(r)[:4], echo(r)[7])
print("caller headers", hdrs)
r = requests.post(url + "/redirect/307?to=/echo", json={"k": 1})
print("307 json", echo(r)[:4], echo(r)[6])
r = requests.get(url + "/redirect/302?to=echo%3Frel")
print("relative", echo(r)[1])
r = requests.get(url + "/redirect/302?to=" + url + "/echo", auth=("user", "pass"))
print("same origin keeps auth", echo(r)[5])
r = requests.get(url + "/redirect/302?to=" + url2 + "/echo", auth=("user", "pass"))
print("other origin drops auth", echo(r)[5], echo(r)[4] == "127.0.0.1")
show("redirect loop", lambda: requests.get(url + "/loop"))
show("unsupported", lambda: requests.get("ftp://127.0.0.1/x"))
show("timeout kept", lambda: requests.get(url + "/redirect/302?to=/echo", timeout=5))

# Injection: refused before any connection is made (port 9 has no server).
for u in ("http://127.0.0.1:9/a b", "http://127.0.0.1:9/a\r\nX: y", "http://127.0.0.1:9/\x7f"):
    show("bad url %r" % u, lambda: requests.get(u))
for h in ({"X": "a\r\nInjected: 1"}, {"X\n": "a"}, {"X": "a\0"}):
    show("bad header %r" % h, lambda: requests.get("http://127.0.0.1:9/", headers=h))
peer.stop()
peer2.stop()

# HTTPS through s_server -WWW, trusting the test CA only.
os.putenv("SSL_CERT_FILE", P.path("ca.pem"))
speer, sport = P.server("-cert %s -key %s -WWW" % (P.path("server.pem"), P.path("server.key")))
os.system("cp %s/big.bin %s/small.txt ." % (WWW, WWW))
try:
    for name in ("small.txt", "big.bin"):
        r = requests.get("https://localhost:%d/%s" % (sport, name))
        print("https", name, r.status_code, r.content == files[name])
    # A bundle with a broken entry besides the CA still serves.
    bundle = WWW + "/bundle.pem"
    with open(bundle, "wb") as f:
        f.write(b"-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n" + P.data("ca.pem"))
    os.putenv("SSL_CERT_FILE", bundle)
    print("bundle with junk", requests.get("https://127.0.0.1:%d/small.txt" % sport).content == files["small.txt"])
    os.putenv("SSL_CERT_FILE", P.path("other.pem"))
    show("https untrusted", lambda: requests.get("https://localhost:%d/small.txt" % sport))
    os.putenv("SSL_CERT_FILE", "/nonexistent/bundle.pem")
    show("https no bundle", lambda: requests.get("https://localhost:%d/small.txt" % sport))
finally:
    os.unsetenv("SSL_CERT_FILE")
    import tls
    print("system bundle", requests._trusted_context(tls).verify_mode)
    os.remove("big.bin")
    os.remove("small.txt")
    speer.stop()
os.system("rm -rf " + WWW)
