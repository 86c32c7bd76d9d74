# The python3 side of requests_http.py: a small HTTP server on 127.0.0.1
# (port 0) that writes its port to PORTFILE and answers:
#   /, .../echo    JSON of the method, path, headers and body (a chunked
#                  request body is decoded)
#   /redirect/N?to=URL   status N with Location URL
#   /loop          redirects to itself
#   /chunked       a chunked answer
#   /auth          200 with Basic user:pass, else 401
#   /www/NAME      the file NAME of the directory given
# It serves until killed.
import http.server
import json
import os
import sys
import urllib.parse

portfile, root = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def body(self):
        if self.headers.get("Transfer-Encoding") == "chunked":
            out = b""
            while True:
                n = int(self.rfile.readline().strip(), 16)
                chunk = self.rfile.read(n)
                self.rfile.readline()
                if n == 0:
                    return out, "chunked"
                out += chunk
        n = int(self.headers.get("Content-Length", 0))
        return self.rfile.read(n), n

    def send(self, status, data, extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def answer(self):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query)
        if url.path == "/" or url.path.endswith("/echo"):
            body, length = self.body()
            info = {"method": self.command, "path": self.path, "length": length,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": body.decode("utf-8", "replace")}
            self.send(200, json.dumps(info, sort_keys=True).encode())
        elif url.path.startswith("/redirect/"):
            self.body()
            self.send(int(url.path[10:]), b"moved", [("Location", q["to"][0])])
        elif url.path == "/loop":
            self.send(302, b"", [("Location", "/loop")])
        elif url.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\n0\r\n\r\n")
        elif url.path == "/auth":
            if self.headers.get("Authorization") == "Basic dXNlcjpwYXNz":
                self.send(200, b"welcome")
            else:
                self.send(401, b"who are you")
        elif url.path.startswith("/www/"):
            with open(os.path.join(root, url.path[5:]), "rb") as f:
                self.send(200, f.read())
        else:
            self.send(404, b"not here")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = answer


srv = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
os.rename(portfile + ".tmp", portfile)
srv.serve_forever()
