# The python3 side of the pkx tests: serves directory ROOT on 127.0.0.1
# (port 0, written to PORTFILE), over TLS with CERT and KEY when given.
# Mode "unwrap" ends every TLS connection with a close-notify; "abrupt"
# closes without one. /cut answers a Content-Length larger than its body.
import http.server
import os
import ssl
import sys

portfile, root, mode = sys.argv[1], sys.argv[2], sys.argv[3]
cert = sys.argv[4:6]


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def __init__(self, *a, **kw):
        super().__init__(*a, directory=root, **kw)

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"only ten!!")
            return
        super().do_GET()

    def finish(self):
        super().finish()
        if mode == "unwrap" and isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.unwrap()
            except (OSError, ValueError):
                pass


srv = http.server.HTTPServer(("127.0.0.1", 0), Handler)
if cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert[0], cert[1])
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
os.rename(portfile + ".tmp", portfile)
srv.serve_forever()
