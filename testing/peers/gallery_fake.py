#!/usr/bin/env python3
"""A fake of the gallery service for tests: threaded, over TLS, Digest.

Serves, from a folder the test prepares (--root):
  www/<path>             static files (the configuration plist, the announcement
                         template) with Last-Modified and If-Modified-Since/304;
                         a side-car "<file>.status" holding a number answers
                         that status instead.
  tree/<owner>/<path>    the account's storage; a GET with the query
                         webdav-method=TRUTHGET answers an Atom listing of depth
                         0, 1 or infinity; "<name>.props.json" (for a folder:
                         "<folder>/.props.json") gives an entry's guid, content
                         and props versions, clientid and properties
                         {"namespace": {"local": "text"}}; a side-car
                         "<path>.status" holding a number answers the listing
                         of <path> with that status instead.
The account API under /account/v1/ and the PINs under /pins/ (JSON, see
platform/svkit/doc/Protocol.md) need Digest authentication (qop "auth");
listings with a credential do as well, public ones do not.
/_test/redirect?to=URL answers 302 to URL.
Each request appends one JSON line to <root>/requests.log: method, path,
query, whether an Authorization header came, and If-Modified-Since. No
credential or secret is ever logged. Prints "PORT n" once listening.
"""
import argparse
import email.utils
import hashlib
import json
import os
import secrets
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape, quoteattr

ATOM = "http://www.w3.org/2005/Atom"
NIMBREL = "urn:nimbrel:property"
PIXORA = "urn:pixora:property"
MAX_BODY = 1 << 20


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.nonces = set()
        self.users = {}  # secondary user name -> password
        self.pins = {}  # pin -> {"path", "resourceType", "active"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "GalleryFake/1"

    def log_message(self, *unused):
        pass

    # --- plumbing -----------------------------------------------------------
    def record(self):
        parsed = urllib.parse.urlsplit(self.path)
        line = {"method": self.command, "path": parsed.path, "query": parsed.query,
                "authorization": "Authorization" in self.headers,
                "if_modified_since": self.headers.get("If-Modified-Since")}
        with STATE.lock, open(os.path.join(STATE.args.root, "requests.log"), "a") as log:
            log.write(json.dumps(line) + "\n")

    def read_body(self):
        # Read before any answer (a 401 too), so the connection stays in step.
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            self.close_connection = True
            self.request_body = None
            return False
        self.request_body = self.rfile.read(length)
        return True

    def body(self):
        return self.request_body

    def answer(self, status, body=b"", content_type="application/json", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Content-Length", "0")
        self.end_headers()
        if status not in (204, 304) and self.command != "HEAD":
            self.wfile.write(body)

    def json(self, status, value):
        self.answer(status, json.dumps(value).encode())

    def authorised(self):
        header = self.headers.get("Authorization", "")
        if header.startswith("Digest "):
            fields = {}
            for part in urllib.request.parse_http_list(header[7:]):
                if "=" in part:
                    k, v = part.split("=", 1)
                    fields[k.strip()] = v.strip().strip('"')
            args = STATE.args
            with STATE.lock:
                known = fields.get("nonce") in STATE.nonces
            if known and fields.get("username") == args.user and fields.get("realm") == args.realm:
                ha1 = md5(f"{args.user}:{args.realm}:{args.password}")
                ha2 = md5(f"{self.command}:{fields.get('uri', '')}")
                expected = md5(f"{ha1}:{fields['nonce']}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:"
                               f"{fields.get('qop', '')}:{ha2}")
                if secrets.compare_digest(expected, fields.get("response", "")):
                    return True
        nonce = secrets.token_hex(16)
        with STATE.lock:
            STATE.nonces.add(nonce)
        challenge = f'Digest realm="{STATE.args.realm}", qop="auth", nonce="{nonce}", algorithm=MD5'
        self.answer(401, b'{"error":"unauthorised"}', headers=[("WWW-Authenticate", challenge)])
        return False

    # --- routes ---------------------------------------------------------------
    def do_GET(self):
        self.route()

    def do_HEAD(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_PUT(self):
        self.route()

    def do_DELETE(self):
        self.route()

    def route(self):
        self.record()
        if not self.read_body():
            return self.json(413, {"error": "too large"})
        parsed = urllib.parse.urlsplit(self.path)
        path = "/" + parsed.path.lstrip("/")
        query = urllib.parse.parse_qs(parsed.query)
        try:
            if path == "/_test/redirect":
                return self.answer(302, b"", headers=[("Location", query.get("to", ["/"])[0])])
            if path.startswith("/account/v1/"):
                return self.account(path[len("/account/v1/"):])
            if path == "/pins" or path.startswith("/pins/"):
                return self.pins(path[len("/pins"):].strip("/"), query)
            if query.get("webdav-method") == ["TRUTHGET"]:
                return self.listing(path, query, parsed.query)
            return self.static(path)
        except (ValueError, KeyError, TypeError):
            return self.json(400, {"error": "bad request"})

    def static(self, path):
        if self.command not in ("GET", "HEAD"):
            return self.json(405, {"error": "method"})
        local = safe_join(os.path.join(STATE.args.root, "www"), path)
        if not local or not os.path.isfile(local):
            return self.answer(404, b"Not Found", "text/plain")
        status_file = local + ".status"
        if os.path.isfile(status_file):
            with open(status_file) as f:
                return self.answer(int(f.read().strip()), b"server trouble", "text/plain")
        mtime = int(os.path.getmtime(local))
        since = self.headers.get("If-Modified-Since")
        if since:
            parsed = email.utils.parsedate_to_datetime(since)
            if parsed is not None and int(parsed.timestamp()) >= mtime:
                return self.answer(304)
        with open(local, "rb") as f:
            data = f.read()
        kind = "text/html" if local.endswith(".html") else "application/xml"
        self.answer(200, data, kind, headers=[("Last-Modified", email.utils.formatdate(mtime, usegmt=True))])

    def account(self, rest):
        if not self.authorised():
            return
        parts = [urllib.parse.unquote(p) for p in rest.split("/") if p]
        if parts == ["info"] and self.command == "GET":
            return self.json(200, {"firstname": "Alice", "lastname": "Liddell"})
        if parts == ["users"] and self.command == "GET":
            with STATE.lock:
                return self.json(200, {"users": sorted(STATE.users)})
        if parts == ["users"] and self.command == "POST":
            request = json.loads(self.body() or b"{}")
            name, password = str(request["name"]), str(request["password"])
            with STATE.lock:
                if name in STATE.users:
                    return self.json(409, {"error": "exists"})
                STATE.users[name] = password
            return self.json(201, {"name": name})
        if len(parts) == 3 and parts[0] == "users" and parts[2] == "password" and self.command == "PUT":
            request = json.loads(self.body() or b"{}")
            with STATE.lock:
                if parts[1] not in STATE.users:
                    return self.json(404, {"error": "no such user"})
                STATE.users[parts[1]] = str(request["password"])
            return self.answer(204)
        if len(parts) == 2 and parts[0] == "users" and self.command == "DELETE":
            with STATE.lock:
                if STATE.users.pop(parts[1], None) is None:
                    return self.json(404, {"error": "no such user"})
            return self.answer(204)
        return self.json(404, {"error": "no such call"})

    def pins(self, rest, query):
        if not self.authorised():
            return
        parts = [p for p in rest.split("/") if p]
        if not parts and self.command == "POST":
            request = json.loads(self.body() or b"{}")
            pin = secrets.token_hex(4).upper()
            record = {"path": str(request["path"]), "resourceType": str(request.get("resourceType", "")),
                      "active": False, "pin": pin, "address": f"{pin.lower()}@pins.gallery.test"}
            with STATE.lock:
                STATE.pins[pin] = record
            return self.json(201, record)
        if not parts and self.command == "GET":
            wanted = query.get("path", [])
            with STATE.lock:
                found = {p: next((r for r in STATE.pins.values() if r["path"] == p), None) for p in wanted}
            return self.json(200, {"pins": found})
        if len(parts) == 2 and parts[1] in ("activate", "deactivate") and self.command == "POST":
            with STATE.lock:
                if parts[0] not in STATE.pins:
                    return self.json(404, {"error": "no such pin"})
                STATE.pins[parts[0]]["active"] = parts[1] == "activate"
            return self.answer(204)
        if len(parts) == 1 and self.command == "DELETE":
            with STATE.lock:
                if STATE.pins.pop(parts[0], None) is None:
                    return self.json(404, {"error": "no such pin"})
            return self.answer(204)
        return self.json(404, {"error": "no such call"})

    def listing(self, path, query, raw_query):
        if self.command != "GET":
            return self.json(405, {"error": "method"})
        if "Authorization" in self.headers or STATE.args.listing_needs_auth:
            if not self.authorised():
                return
        depth = query.get("depth", ["0"])[0]
        if depth not in ("0", "1", "infinity"):
            return self.json(400, {"error": "depth"})
        tree = os.path.join(STATE.args.root, "tree")
        local = safe_join(tree, path)
        if not local or not os.path.exists(local):
            return self.answer(404, b"Not Found", "text/plain")
        status_file = local.rstrip(os.sep) + ".status"
        if os.path.isfile(status_file):
            with open(status_file) as f:
                return self.answer(int(f.read().strip()), b"server trouble", "text/plain")
        entries = [local]
        if os.path.isdir(local) and depth != "0":
            for dirpath, dirnames, filenames in os.walk(local):
                dirnames.sort()
                for name in sorted(dirnames) + sorted(f for f in filenames if not f.endswith((".props.json", ".status"))):
                    if name == ".props.json":
                        continue
                    entries.append(os.path.join(dirpath, name))
                if depth == "1":
                    break
        entries.sort()
        origin = f"https://{self.headers.get('Host', '127.0.0.1')}"
        out = [f'<?xml version="1.0" encoding="UTF-8"?>\n<feed xmlns="{ATOM}" xmlns:nimbrel="{NIMBREL}" '
               f'xmlns:pixora="{PIXORA}">\n<title>listing</title>\n']
        for entry in entries:
            out.append(entry_xml(tree, entry, origin))
        out.append("</feed>\n")
        self.answer(200, "".join(out).encode(), "application/atom+xml")


def safe_join(base, path):
    parts = [urllib.parse.unquote(p) for p in path.split("/") if p]
    if any(p in (".", "..") or "/" in p or "\0" in p for p in parts):
        return None
    return os.path.join(base, *parts) if parts else base


def entry_xml(tree, local, origin):
    relative = os.path.relpath(local, tree)
    href = origin + "/" + "/".join(urllib.parse.quote(p) for p in relative.split(os.sep))
    side = os.path.join(local, ".props.json") if os.path.isdir(local) else local + ".props.json"
    meta = {}
    if os.path.isfile(side):
        with open(side) as f:
            meta = json.load(f)
    lines = ["<entry>\n", f"<id>urn:uuid:{escape(str(meta.get('guid', relative)))}</id>\n",
             f"<link rel=\"self\" href={quoteattr(href)}/>\n",
             f"<nimbrel:version content={quoteattr(str(meta.get('content', 1)))} "
             f"props={quoteattr(str(meta.get('props', 1)))}/>\n",
             f"<nimbrel:iscollection>{1 if os.path.isdir(local) else 0}</nimbrel:iscollection>\n"]
    if "clientid" in meta:
        lines.append(f"<nimbrel:clientid>{escape(str(meta['clientid']))}</nimbrel:clientid>\n")
    prefixes = {NIMBREL: "nimbrel", PIXORA: "pixora"}
    for namespace, values in meta.get("properties", {}).items():
        for name, text in values.items():
            if namespace in prefixes:
                lines.append(f"<{prefixes[namespace]}:{name}>{escape(str(text))}</{prefixes[namespace]}:{name}>\n")
            else:
                lines.append(f"<u:{name} xmlns:u={quoteattr(namespace)}>{escape(str(text))}</u:{name}>\n")
    lines.append("</entry>\n")
    return "".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--realm", default="gallery")
    parser.add_argument("--user", default="alice")
    parser.add_argument("--password-file", required=True, help="file holding the account password")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--listing-needs-auth", action="store_true")
    args = parser.parse_args()
    with open(args.password_file) as f:
        args.password = f.read().strip()
    global STATE
    STATE = State(args)
    server = ThreadingHTTPServer((args.bind, 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


import urllib.request  # noqa: E402 (parse_http_list)

if __name__ == "__main__":
    sys.exit(main())
