# What must not go wrong around the library: exceptions from the wrapped
# stream and Ctrl-C in a blocking read come out after the library returns
# (the connection stays usable after Ctrl-C); unclosed connections are freed
# by the collector whichever of connection and context goes first.
import os
import sys
import tls
import _tlspeer as P
from _streams import Raising, Silent, client


ctx = client()
for exc in (KeyError("in readinto"), KeyboardInterrupt()):
    try:
        ctx.wrap_socket(Raising(exc))
    except BaseException as e:
        print("stream raised", type(e).__name__)
# A stream that gives nothing: the first read asks to be called again.
s = ctx.wrap_socket(Silent(), do_handshake_on_connect=False)
print("silent read", s.read(10), s.write(b"x"))
s.close()
s.close()


# Unclosed connections, counted in a child whose freed memory is given back
# at once (also under the address sanitizer).
os.system("ASAN_OPTIONS=$ASAN_OPTIONS:quarantine_size_mb=0 %s _rss.py" % sys.executable)

# Ctrl-C while blocked in a read: KeyboardInterrupt, and the connection goes on.
peer, port = P.server("-cert %s -key %s -rev" % (P.path("server.pem"), P.path("server.key")))
ctx = client(tls.CERT_REQUIRED)
ctx.load_verify_locations(P.data("ca.pem"))
s = ctx.wrap_socket(P.connect(port), server_hostname="localhost")
os.system("(sleep 0.3; kill -INT $PPID) &")
try:
    s.read(10)
except KeyboardInterrupt:
    print("KeyboardInterrupt in read")
s.write(b"after\n")
print("still usable", s.readline())
s.close()
peer.stop()
