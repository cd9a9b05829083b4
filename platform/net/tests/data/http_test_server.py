#!/usr/bin/env python3
"""Local HTTP peer for the network tests: binds 127.0.0.1 on a free port,
prints "PORT <n>" on standard output and serves until killed.

Usage: http_test_server.py [--tls CERT KEY] [--proxy]
With --proxy every request is answered as a forwarding proxy would: the
request line's absolute URL is echoed back with an "X-Proxied: 1" header.
"""
import gzip
import hashlib
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

DIGEST_REALM = "lumtest"
USER, PASSWORD = "alice", "secret"
NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093"
counters = {}
counters_lock = threading.Lock()
peers = set()


def count(name):
    with counters_lock:
        counters[name] = counters.get(name, 0) + 1
        return counters[name]


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def parse_digest(value):
    params = {}
    rest = value[len("Digest "):]
    for part in rest.split(","):
        if "=" in part:
            key, val = part.strip().split("=", 1)
            params[key] = val.strip('"')
    return params


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    proxy_mode = False

    def log_message(self, *args):
        pass

    def send_body(self, code, body, headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(code)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        digest = hashlib.md5()
        left = length
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            digest.update(chunk)
            left -= len(chunk)
        return length - left, digest.hexdigest()

    def do_GET(self):
        self.route()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_MKCOL = do_GET

    def route(self):
        if self.proxy_mode:
            self.read_body()
            return self.send_body(200, "proxied " + self.path, [("X-Proxied", "1")])
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/peer":
            # Counts the client connections (source ports) seen under one name.
            with counters_lock:
                peers.add((query.get("name", ""), self.client_address[1]))
                seen = len([p for p in peers if p[0] == query.get("name", "")])
            return self.send_body(200, "connections=%d" % seen)
        if path == "/hello":
            return self.send_body(200, "hello world", [("Content-Type", "text/plain; charset=utf-8")])
        if path == "/redirect":
            self.read_body()
            return self.send_body(int(query.get("code", "302")), "moved", [("Location", query.get("to", "/hello"))])
        if path.startswith("/chain/"):
            n = int(path.rsplit("/", 1)[1])
            if n == 0:
                return self.send_body(200, "end of chain")
            return self.send_body(302, "x" * 100, [("Location", "/chain/%d" % (n - 1))])
        if path == "/echo":
            length, digest = self.read_body()
            lines = ["method=" + self.command, "length=%d" % length, "md5=" + digest]
            for name in ("Authorization", "Cookie", "Content-Type", "User-Agent"):
                lines.append("%s=%s" % (name.lower(), self.headers.get(name, "")))
            return self.send_body(200, "\n".join(lines))
        if path == "/basic":
            expected = "Basic YWxpY2U6c2VjcmV0"
            if self.headers.get("Authorization") == expected:
                return self.send_body(200, "basic ok")
            return self.send_body(401, "denied", [("WWW-Authenticate", 'Basic realm="%s"' % DIGEST_REALM)])
        if path == "/digest":
            self.read_body()
            auth = self.headers.get("Authorization", "")
            if auth.startswith("Digest "):
                p = parse_digest(auth)
                ha1 = md5("%s:%s:%s" % (p.get("username"), DIGEST_REALM, PASSWORD))
                ha2 = md5("%s:%s" % (self.command, p.get("uri")))
                if p.get("qop") == "auth":
                    expected = md5(":".join([ha1, p.get("nonce", ""), p.get("nc", ""), p.get("cnonce", ""), "auth", ha2]))
                    if p.get("response") == expected and p.get("uri") == self.path:
                        return self.send_body(200, "digest ok")
            challenge = 'Digest realm="%s", qop="auth", nonce="%s", opaque="5ccc069c403ebaf9f0171e9517f40e41"' % (
                DIGEST_REALM, NONCE)
            return self.send_body(401, "denied", [("WWW-Authenticate", challenge)])
        if path == "/plain401":
            return self.send_body(401, "no challenge here")
        if path == "/badchallenge":
            return self.send_body(401, "bad", [("WWW-Authenticate", 'Digest realm="unterminated, nonce=')])
        if path == "/trickle":
            # `burst` bytes every `gap` seconds, `count` bytes in all (gap 0:
            # the header and one burst, then silence until the client goes).
            gap = float(query.get("gap", "1"))
            count = int(query.get("count", "20"))
            burst = int(query.get("burst", "1"))
            self.send_response(200)
            self.send_header("Content-Length", str(count))
            self.end_headers()
            try:
                sent = 0
                while sent < count:
                    n = min(burst, count - sent)
                    self.wfile.write(b"t" * n)
                    self.wfile.flush()
                    sent += n
                    if gap == 0:
                        time.sleep(60)
                        break
                    if sent < count:
                        time.sleep(gap)
            except OSError:
                pass
            self.close_connection = True
            return
        if path == "/slowread":
            # Reads a request body slowly (64 KiB every 0.1 s, at most 60 s),
            # creating the file named by "mark" once the first bytes are in.
            length = int(self.headers.get("Content-Length") or 0)
            got = 0
            try:
                for _ in range(600):
                    if got >= length:
                        break
                    chunk = self.rfile.read(min(1 << 16, length - got))
                    if not chunk:
                        break
                    got += len(chunk)
                    if query.get("mark") and not os.path.exists(query["mark"]):
                        open(query["mark"], "w").close()
                    time.sleep(0.1)
            except OSError:
                pass
            if got < length:
                self.close_connection = True
                return
            return self.send_body(200, "length=%d" % got)
        if path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            try:
                for _ in range(4000):
                    self.wfile.write(b"s" * 1024)
                    self.wfile.flush()
                    time.sleep(0.005)
            except OSError:
                pass
            self.close_connection = True
            return
        if path == "/large":
            n = int(query.get("n", "1000"))
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            block = b"L" * 65536
            while n > 0:
                self.wfile.write(block[: min(n, len(block))])
                n -= min(n, len(block))
            return
        if path == "/gzip":
            return self.send_body(200, gzip.compress(b"compressed " * 100), [("Content-Encoding", "gzip")])
        if path == "/bomb":
            return self.send_body(200, gzip.compress(b"\0" * (8 << 20)), [("Content-Encoding", "gzip")])
        if path == "/malformed":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nNoColonHere\r\n: empty name\r\nContent-Length: 2\r\n\r\nok")
            self.close_connection = True
            return
        if path == "/garbage":
            self.wfile.write(b"\x00\x01\x02 this is not http\r\n\r\n")
            self.close_connection = True
            return
        if path == "/lie":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            return
        if path == "/early-close":
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if path == "/hugeheader":
            self.send_response(200)
            for i in range(2000):
                self.send_header("X-Filler-%d" % i, "f" * 100)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/setcookie":
            return self.send_body(200, "set", [("Set-Cookie", "session=abc123; Path=/"),
                                               ("Set-Cookie", "theme=dark; Path=/"),
                                               ("Set-Cookie", "evil=1; Domain=example.com; Path=/")])
        if path == "/count":
            return self.send_body(200, "count=%d" % count(query.get("name", "default")))
        if path == "/multiresponse":
            return self.send_body(200, "final body")
        return self.send_body(404, "not found")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    args = sys.argv[1:]
    Handler.proxy_mode = "--proxy" in args
    server = Server(("127.0.0.1", 0), Handler)
    if "--tls" in args:
        i = args.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[i + 1], args[i + 2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
