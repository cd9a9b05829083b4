#!/usr/bin/env python3
"""Local page server for the web view tests: binds 127.0.0.1 on a free port,
prints "PORT <n>" on standard output and serves the files of pages/ under
/pages/, plus a few routes, until killed."""
import http.server
import os
import socketserver
import sys
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, content_type="text/html; charset=utf-8", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path.startswith("/pages/"):
            name = os.path.basename(path)
            full = os.path.join(ROOT, name)
            if not os.path.isfile(full):
                return self.send_body(404, "<html><body><p id='message'>missing</p></body></html>")
            kind = "application/javascript" if name.endswith(".js") else "text/html; charset=utf-8"
            headers = [("Set-Cookie", "server=1; Path=/; HttpOnly"), ("Set-Cookie", "visible=2; Path=/")]
            with open(full, "rb") as f:
                return self.send_body(200, f.read(), kind, headers)
        if path == "/redirect":
            return self.send_body(302, "moved", headers=[("Location", "/pages/second.html")])
        if path == "/slow":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            try:
                for _ in range(600):
                    self.wfile.write(b" " * 16)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            self.close_connection = True
            return
        return self.send_body(404, "<html><body>not found</body></html>")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
