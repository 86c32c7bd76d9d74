# pkx over HTTP and HTTPS with an index tree made here: .py and tool-made
# .kbc files, a dependency and a dependency loop; a rerun finds the files in
# place; paths outside the target, bad or mismatched hashes and http URLs
# in a description fetched over HTTPS are refused; repository references.
import hashlib
import binascii
import json
import os
import sys
import time

sys.path.append("../tls")
import _tlspeer as P
import pkx

TMP = "/tmp/kelbo-pkx-" + os.urandom(6).hex()
INDEX = TMP + "/index"
KBC_TOOL = sys.executable.rsplit("/", 1)[0] + "/kelbo-kbc"
KIND = sys.implementation._kbc & 0xFF


def sha(data):
    return str(binascii.hexlify(hashlib.sha256(data).digest()), "ascii")


def mkdirs(path):
    pkx._ensure_path_exists(path + "/x")


def put(path, data):
    mkdirs(path.rsplit("/", 1)[0])
    with open(path, "wb") as f:
        f.write(data)


def put_file(data, short=12, served=None):
    h = sha(data)[:short]
    put("%s/file/%s/%s" % (INDEX, h[:2], h), served if served is not None else data)
    return h


def describe(name, version, desc, kinds=(KIND, "py")):
    for kind in kinds:
        put("%s/package/%s/%s/%s.json" % (INDEX, kind, name, version), json.dumps(desc).encode())


src_a = b"VALUE = 'module a'\n"
src_b = b"def f():\n    return 'module b'\n"
put(TMP + "/b_mod.py", src_b)
os.system("%s -o %s/b_mod.kbc %s/b_mod.py" % (KBC_TOOL, TMP, TMP))
with open(TMP + "/b_mod.kbc", "rb") as f:
    kbc_b = f.read()
describe("a", "1", {"hashes": [["a_mod.py", put_file(src_a)]], "deps": [["b", "latest"]]})
describe("b", "latest", {"hashes": [["pkg/b_mod.kbc", put_file(kbc_b, 20)]], "deps": [["a", "1"]]}, (KIND,))
describe("b", "latest", {"hashes": [["pkg/b_mod.py", put_file(src_b)]]}, ("py",))
describe("evil", "latest", {"hashes": [["../escape.py", put_file(b"x = 1\n")]]})
describe("absolute", "latest", {"hashes": [[TMP + "/abs.py", put_file(b"x = 2\n")]]})
describe("empty", "latest", {"hashes": [["a//b.py", put_file(b"x = 3\n")]]})
describe("badhash", "latest", {"hashes": [["bh.py", ""]]})
describe("nonhex", "latest", {"hashes": [["nh.py", "zz12"]]})
describe("tampered", "latest", {"hashes": [["t.py", put_file(b"good = 1\n", 16, b"evil = 1\n")]]})
describe("insecure", "latest", {"urls": [["u.py", "http://127.0.0.1:9/u.py"]]})
describe("insecuredep", "latest", {"deps": [["http://127.0.0.1:9/d.py", "latest"]]})
describe("missingfile", "latest", {"hashes": [["m.py", "00ff00"]]})


def start(mode, tls):
    cert = " %s %s" % (P.path("server.pem"), P.path("server.key")) if tls else ""
    return P.python_peer("/usr/bin/python3 _index_server.py PORTFILE %s %s%s" % (TMP, mode, cert))


def pkx_cmd(args, port=0):
    def clean(text):
        return text.replace(TMP, "TMP").replace(":%d/" % port, ":PORT/")

    sys.stdout.write("$ pkx " + clean(args) + "\n")
    os.system("%s -m pkx %s > %s/out 2>&1" % (sys.executable, args, TMP))
    with open(TMP + "/out") as f:
        sys.stdout.write(clean(f.read()))


def listing(d):
    out = []
    try:
        for name in sorted(os.listdir(d)):
            if os.stat(d + "/" + name)[0] & 0x4000:
                out += [name + "/" + x for x in listing(d + "/" + name)]
            else:
                out.append(name)
    except OSError:
        pass
    return out


os.putenv("SSL_CERT_FILE", P.path("ca.pem"))
for scheme, mode in (("http", "plain"), ("https", "unwrap"), ("https", "abrupt")):
    peer, port = start(mode, scheme == "https")
    url = "%s://127.0.0.1:%d/index" % (scheme, port)
    lib = "%s/lib-%s-%s" % (TMP, scheme, mode)
    print("==", scheme, mode)
    pkx_cmd("install -t %s -i %s a@1 b" % (lib, url), port)
    print(listing(lib))
    sys.path.insert(0, lib)
    import a_mod
    from pkg import b_mod
    print(a_mod.VALUE, b_mod.f())
    sys.path.pop(0)
    del sys.modules["a_mod"], sys.modules["pkg.b_mod"], sys.modules["pkg"]
    pkx_cmd("install -t %s -i %s a@1" % (lib, url), port)
    if mode == "plain":
        pkx_cmd("install -t %s -i %s --no-kbc b" % (lib + "-py", url), port)
        print(listing(lib + "-py"))
        pkx_cmd("install -t %s -i %s nosuch" % (lib, url), port)
        pkx_cmd("install -t %s -i %s missingfile" % (lib, url), port)
        pkx_cmd("install -t %s -i %s %s/b_mod.py" % (lib + "-file", url, url.rsplit("/", 1)[0]), port)
        print(listing(lib + "-file"))
    if scheme == "https":
        for name in ("evil", "absolute", "empty", "badhash", "nonhex", "tampered", "insecure", "insecuredep"):
            pkx_cmd("install -t %s/t-%s -i %s %s" % (TMP, name, url, name), port)
        everything = listing(TMP)
        print("refused left nothing", listing(TMP + "/t-tampered"), [x for x in everything if x.startswith("t-")],
              [x for x in everything if "abs.py" in x or "escape.py" in x or x.endswith(".pkx-part")])
        # A body cut short stays an error; a whole one is a normal end.
        import requests
        try:
            requests.get(url.rsplit("/", 1)[0] + "/cut").content
        except OSError as e:
            print("cut body", type(e).__name__)
    peer.stop()

print(pkx._rewrite_url("github:org/repo/dir/file.py"))
print(pkx._rewrite_url("github:org/repo", "v2"))
print(pkx._rewrite_url("gitlab:org/repo/file.py", "main"))
print(pkx._rewrite_url("https://example.org/x.py", "v1"))
pkx_cmd("bogus")
pkx_cmd("")
os.system("rm -rf " + TMP)
