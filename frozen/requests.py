# A small HTTP/1.0 client: one request per connection, JSON or streamed
# chunked bodies, Basic authentication, redirects, and a response whose
# body is read from the connection on demand. HTTPS servers are verified
# against the system's certificate bundle (or the file SSL_CERT_FILE names).
import os
import usocket

__version__ = "0.9.0"

CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
_MAX_REDIRECTS = 10
_CHUNK = 16384

_tls_context = None
_tls_context_file = None


def _trusted_context(tls):
    global _tls_context, _tls_context_file
    path = os.getenv("SSL_CERT_FILE") or CA_BUNDLE
    if _tls_context is None or _tls_context_file != path:
        with open(path, "rb") as f:
            cadata = f.read()
        ctx = tls.SSLContext(tls.PROTOCOL_TLS_CLIENT)
        ctx.verify_mode = tls.CERT_REQUIRED
        ctx.load_verify_locations(cadata)
        _tls_context, _tls_context_file = ctx, path
    return _tls_context


class Response:
    def __init__(self, f):
        self.raw = f
        self.encoding = "utf-8"
        self._cached = None
        self._length = None

    def close(self):
        if self.raw:
            self.raw.close()
            self.raw = None
        self._cached = None

    def _read_all(self):
        raw = self.raw
        n = self._length
        if n is not None:
            # The length is known: read exactly that much, so that a peer that
            # closes without a close-notify ends the body normally.
            buf = bytearray(n)
            view = memoryview(buf)
            got = 0
            while got < n:
                k = raw.readinto(view[got:])
                if not k:
                    raise OSError("body cut short: %d of %d bytes" % (got, n))
                got += k
            return bytes(buf)
        parts = []
        while True:
            chunk = raw.read(_CHUNK)
            if not chunk:
                break
            parts.append(chunk)
        return b"".join(parts)

    @property
    def content(self):
        if self._cached is None:
            try:
                self._cached = self._read_all()
            finally:
                self.raw.close()
                self.raw = None
        return self._cached

    @property
    def text(self):
        return str(self.content, self.encoding)

    def json(self):
        import ujson

        return ujson.loads(self.content)


def _check_url(url):
    for c in url:
        if ord(c) < 0x21 or ord(c) == 0x7F:
            raise ValueError("invalid character in URL: %r" % url)


def _check_header(text):
    for c in ("\r", "\n", "\0"):
        if c in text:
            raise ValueError("invalid character in header: %r" % text)


def _split_url(url):
    try:
        proto, dummy, host, path = url.split("/", 3)
    except ValueError:
        proto, dummy, host = url.split("/", 2)
        path = ""
    if proto == "http:":
        port = 80
    elif proto == "https:":
        port = 443
    else:
        raise ValueError("Unsupported protocol: " + proto)
    if ":" in host:
        host, port = host.split(":", 1)
        port = int(port)
    return proto, host, port, path


def _resolve(base, location):
    # A Location may be absolute, relative to the host, or relative to the
    # request's path.
    if "://" in location:
        return location
    proto, host, port, path = _split_url(base)
    origin = base.split("/", 3)
    origin = origin[0] + "//" + origin[2]
    if location.startswith("/"):
        return origin + location
    path = path.split("?", 1)[0]
    cut = path.rfind("/")
    return origin + "/" + (path[:cut + 1] if cut >= 0 else "") + location


def request(method, url, data=None, json=None, headers=None, stream=None, auth=None, timeout=None,
            parse_headers=True, _redirects=0):
    # The caller's dict is never written to.
    headers = dict(headers) if headers else {}
    _check_url(url)
    for k in headers:
        _check_header(k)
        _check_header(headers[k])
    redirect = None
    chunked_data = data and getattr(data, "__next__", None) and not getattr(data, "__len__", None)

    if auth is not None:
        import ubinascii

        username, password = auth
        formatted = b"{}:{}".format(username, password)
        formatted = str(ubinascii.b2a_base64(formatted)[:-1], "ascii")
        headers["Authorization"] = "Basic {}".format(formatted)

    proto, host, port, path = _split_url(url)
    _check_header(host)
    orig_data = data

    if json is not None:
        assert data is None
        import ujson

        data = ujson.dumps(json)
    if isinstance(data, str):
        data = data.encode()

    ai = usocket.getaddrinfo(host, port, 0, usocket.SOCK_STREAM)
    ai = ai[0]

    resp_d = None
    if parse_headers is not False:
        resp_d = {}

    s = usocket.socket(ai[0], usocket.SOCK_STREAM, ai[2])

    if timeout is not None:
        s.settimeout(timeout)

    try:
        s.connect(ai[-1])
        if proto == "https:":
            # The handshake's small records must not wait for delayed
            # acknowledgements (IPPROTO_TCP, TCP_NODELAY).
            s.setsockopt(6, 1, 1)
            import tls

            s = _trusted_context(tls).wrap_socket(s, server_hostname=host)
        s.write(b"%s /%s HTTP/1.0\r\n" % (method, path))

        if "Host" not in headers:
            s.write(b"Host: %s\r\n" % host)
        for k in headers:
            s.write(k)
            s.write(b": ")
            s.write(headers[k])
            s.write(b"\r\n")
        if json is not None:
            s.write(b"Content-Type: application/json\r\n")
        if data:
            if chunked_data:
                s.write(b"Transfer-Encoding: chunked\r\n")
            else:
                s.write(b"Content-Length: %d\r\n" % len(data))
        s.write(b"Connection: close\r\n\r\n")
        if data:
            if chunked_data:
                for chunk in data:
                    if isinstance(chunk, str):
                        chunk = chunk.encode()
                    s.write(b"%x\r\n" % len(chunk))
                    s.write(chunk)
                    s.write(b"\r\n")
                s.write("0\r\n\r\n")
            else:
                s.write(data)

        line = s.readline()
        line = line.split(None, 2)
        if len(line) < 2:
            # Invalid response
            raise ValueError("HTTP error: BadStatusLine:\n%s" % line)

        status = int(line[1])
        reason = ""
        if len(line) > 2:
            reason = str(line[2].rstrip(), "utf-8")
        length = None
        while True:
            line = s.readline()
            if not line or line == b"\r\n":
                break
            if line.startswith(b"Transfer-Encoding:"):
                if b"chunked" in line:
                    raise ValueError("Unsupported " + str(line, "utf-8"))
            elif line.startswith(b"Location:") and not 200 <= status <= 299:
                if status in [301, 302, 303, 307, 308]:
                    redirect = str(line[10:-2], "utf-8")
                else:
                    raise NotImplementedError("Redirect %d not yet supported" % status)
            elif line[:15].lower() == b"content-length:":
                try:
                    length = int(line[15:])
                except ValueError:
                    length = None
            if parse_headers is False:
                pass
            elif parse_headers is True:
                l = str(line, "utf-8")
                k, v = l.split(":", 1)
                resp_d[k] = v.strip()
            else:
                parse_headers(line, resp_d)
    except BaseException:
        s.close()
        raise

    if redirect:
        s.close()
        if _redirects >= _MAX_REDIRECTS:
            raise ValueError("too many redirects")
        target = _resolve(url, redirect)
        # Credentials go only to the same scheme, host and port.
        t_proto, t_host, t_port, _ = _split_url(target)
        if (t_proto, t_host, t_port) != (proto, host, port):
            for k in list(headers):
                if k.lower() == "authorization":
                    del headers[k]
        if status in [301, 302, 303]:
            return request("GET", target, None, None, headers, stream, timeout=timeout,
                           _redirects=_redirects + 1)
        return request(method, target, orig_data, json, headers, stream, timeout=timeout,
                       _redirects=_redirects + 1)
    resp = Response(s)
    resp.status_code = status
    resp.reason = reason
    resp._length = 0 if method == "HEAD" else length
    if resp_d is not None:
        resp.headers = resp_d
    return resp


def head(url, **kw):
    return request("HEAD", url, **kw)


def get(url, **kw):
    return request("GET", url, **kw)


def post(url, **kw):
    return request("POST", url, **kw)


def put(url, **kw):
    return request("PUT", url, **kw)


def patch(url, **kw):
    return request("PATCH", url, **kw)


def delete(url, **kw):
    return request("DELETE", url, **kw)
