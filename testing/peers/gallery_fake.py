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
WebDAV over tree/ (Digest): PROPFIND (depth 0 or 1), PROPPATCH (dead
properties kept in the JSON side-cars), MKCOL, GET, PUT (whole, or one
"Content-Range: bytes s-e/*" range written in place, no holes), DELETE,
MOVE (absolute Destination, Overwrite), LOCK and UNLOCK (exclusive write
tokens; writes without the token answer 423), and the service's OVERLAY
(members, properties and access list of a collection laid onto the
Destination, then the source removed; a destination member whose side-car
says "readonly" fails and the reply is 207 naming it) and ACL (kept under
"acl" in the side-car); a DELETE of a resource whose side-car says
"readonly" answers 403. --delay-ms N delays every listing reply;
--range-delay-ms N delays each ranged PUT that does not start at 0. For a
listing of <path>, a side-car "<path>.body" is answered with 200 and its
text, and "<path>.redirect" with 302 to the URL it holds.
Each request's method, path and Content-Range are also appended to
<root>/arrivals.log as it arrives, before any answer.
/_test/redirect?to=URL answers 302 to URL.
Each request appends one JSON line to <root>/requests.log: method, path,
query, whether an Authorization header came, If-Modified-Since, the
Content-Range and Destination headers, and the monotonic times at which it
arrived and was answered (the answer's line is written when it is sent). No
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
import time
import uuid
import shutil
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape, quoteattr

ATOM = "http://www.w3.org/2005/Atom"
NIMBREL = "urn:nimbrel:property"
PIXORA = "urn:pixora:property"
MAX_BODY = 1 << 20
MAX_PUT = 64 << 20
LOG_LOCK = threading.Lock()
DAV = "DAV:"
DAV_METHODS = ("PROPFIND", "PROPPATCH", "MKCOL", "PUT", "DELETE", "MOVE", "LOCK", "UNLOCK", "OVERLAY", "ACL")


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.nonces = set()
        self.users = {}  # secondary user name -> password
        self.pins = {}  # pin -> {"path", "resourceType", "active"}
        self.locks = {}  # local path -> lock token


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "GalleryFake/1"

    def log_message(self, *unused):
        pass

    # --- plumbing -----------------------------------------------------------
    def record(self):
        parsed = urllib.parse.urlsplit(self.path)
        self.line = {"method": self.command, "path": parsed.path, "query": parsed.query,
                     "authorization": "Authorization" in self.headers,
                     "if_modified_since": self.headers.get("If-Modified-Since"),
                     "content_range": self.headers.get("Content-Range"),
                     "destination": self.headers.get("Destination"),
                     "arrived": time.monotonic()}
        with LOG_LOCK, open(os.path.join(STATE.args.root, "arrivals.log"), "a") as log:
            log.write(json.dumps({"method": self.command, "path": parsed.path,
                                  "content_range": self.headers.get("Content-Range")}) + "\n")

    def write_record(self, status):
        line = getattr(self, "line", None)
        if line is None:
            return
        self.line = None
        line["status"] = status
        line["answered"] = time.monotonic()
        # A lock of its own: answers are often sent with STATE.lock held.
        with LOG_LOCK, open(os.path.join(STATE.args.root, "requests.log"), "a") as log:
            log.write(json.dumps(line) + "\n")

    def read_body(self):
        # Read before any answer (a 401 too), so the connection stays in step.
        length = int(self.headers.get("Content-Length") or 0)
        limit = MAX_PUT if self.command == "PUT" else MAX_BODY
        if length < 0 or length > limit:
            self.close_connection = True
            self.request_body = None
            return False
        self.request_body = self.rfile.read(length)
        return True

    def body(self):
        return self.request_body

    def answer(self, status, body=b"", content_type="application/json", headers=()):
        self.write_record(status)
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

    def do_PROPFIND(self):
        self.route()

    def do_PROPPATCH(self):
        self.route()

    def do_MKCOL(self):
        self.route()

    def do_MOVE(self):
        self.route()

    def do_LOCK(self):
        self.route()

    def do_UNLOCK(self):
        self.route()

    def do_OVERLAY(self):
        self.route()

    def do_ACL(self):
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
            if self.command in DAV_METHODS or (self.command in ("GET", "HEAD") and self.in_tree(path)):
                return self.dav(path)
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
        if STATE.args.delay_ms:
            time.sleep(STATE.args.delay_ms / 1000.0)
        if "Authorization" in self.headers or STATE.args.listing_needs_auth:
            if not self.authorised():
                return
        depth = query.get("depth", ["0"])[0]
        if depth not in ("0", "1", "infinity"):
            return self.json(400, {"error": "depth"})
        tree = os.path.join(STATE.args.root, "tree")
        local = safe_join(tree, path)
        if not local or not (os.path.exists(local) or any(
                os.path.isfile(local.rstrip(os.sep) + suffix) for suffix in (".status", ".body", ".redirect"))):
            return self.answer(404, b"Not Found", "text/plain")
        status_file = local.rstrip(os.sep) + ".status"
        if os.path.isfile(status_file):
            with open(status_file) as f:
                return self.answer(int(f.read().strip()), b"server trouble", "text/plain")
        if os.path.isfile(local.rstrip(os.sep) + ".body"):
            with open(local.rstrip(os.sep) + ".body", "rb") as f:
                return self.answer(200, f.read(), "text/plain")
        if os.path.isfile(local.rstrip(os.sep) + ".redirect"):
            with open(local.rstrip(os.sep) + ".redirect") as f:
                return self.answer(302, b"", headers=[("Location", f.read().strip())])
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

    # --- WebDAV over tree/ ------------------------------------------------------
    def in_tree(self, path):
        local = safe_join(os.path.join(STATE.args.root, "tree"), path)
        return bool(local) and local != os.path.join(STATE.args.root, "tree") and os.path.exists(local)

    def dav(self, path):
        if not self.authorised():
            return
        tree = os.path.join(STATE.args.root, "tree")
        local = safe_join(tree, path)
        if not local or os.path.normpath(local) == os.path.normpath(tree):
            return self.answer(403, b"", "text/plain")
        local = local.rstrip(os.sep)
        handler = getattr(self, "dav_" + self.command.lower())
        return handler(tree, local)

    def lock_refuses(self, local):
        with STATE.lock:
            token = STATE.locks.get(local)
        if token is None:
            return False
        return f"<{token}>" not in (self.headers.get("If") or "")

    def destination(self, tree):
        target = self.headers.get("Destination") or ""
        parsed = urllib.parse.urlsplit(target)
        if not parsed.scheme or not parsed.path:
            return None
        local = safe_join(tree, parsed.path)
        return local.rstrip(os.sep) if local else None

    def dav_get(self, tree, local):
        if not os.path.isfile(local):
            return self.answer(404, b"Not Found", "text/plain")
        with open(local, "rb") as f:
            data = f.read()
        self.answer(200, data, "application/octet-stream")

    dav_head = dav_get

    def dav_propfind(self, tree, local):
        if not os.path.exists(local) or is_sidecar(local):
            return self.answer(404, b"", "text/plain")
        depth = self.headers.get("Depth", "1")
        members = [local]
        if depth == "1" and os.path.isdir(local):
            members += [os.path.join(local, n) for n in sorted(os.listdir(local)) if not is_sidecar(n)]
        out = ['<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">']
        for member in members:
            href = "/" + "/".join(urllib.parse.quote(p) for p in os.path.relpath(member, tree).split(os.sep))
            props = ["<D:resourcetype>%s</D:resourcetype>" % ("<D:collection/>" if os.path.isdir(member) else "")]
            if os.path.isfile(member):
                props.append("<D:getcontentlength>%d</D:getcontentlength>" % os.path.getsize(member))
            for namespace, values in read_sidecar(member).get("properties", {}).items():
                for name, text in values.items():
                    props.append(f"<p:{name} xmlns:p={quoteattr(namespace)}>{escape(str(text))}</p:{name}>")
            out.append(f"<D:response><D:href>{escape(href)}</D:href><D:propstat><D:prop>{''.join(props)}</D:prop>"
                       "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>")
        out.append("</D:multistatus>\n")
        self.answer(207, "".join(out).encode(), "text/xml; charset=utf-8")

    def dav_proppatch(self, tree, local):
        if not os.path.exists(local):
            return self.answer(404, b"", "text/plain")
        if self.lock_refuses(local):
            return self.answer(423, b"", "text/plain")
        root = parse_xml(self.body())
        if root is None or root.tag != "{DAV:}propertyupdate":
            return self.answer(400, b"", "text/plain")
        meta = read_sidecar(local)
        properties = meta.setdefault("properties", {})
        names = []
        for update in root:
            for prop in update.findall("{DAV:}prop"):
                for element in prop:
                    namespace, name = split_tag(element.tag)
                    names.append((namespace, name))
                    if update.tag == "{DAV:}set":
                        properties.setdefault(namespace, {})[name] = element.text or ""
                    elif update.tag == "{DAV:}remove":
                        properties.get(namespace, {}).pop(name, None)
        write_sidecar(local, meta)
        href = escape(urllib.parse.urlsplit(self.path).path)
        props = "".join(f"<p:{n} xmlns:p={quoteattr(ns)}/>" for ns, n in names)
        body = (f'<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:"><D:response><D:href>{href}</D:href>'
                f"<D:propstat><D:prop>{props}</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                "</D:multistatus>\n")
        self.answer(207, body.encode(), "text/xml; charset=utf-8")

    def dav_mkcol(self, tree, local):
        if os.path.exists(local):
            return self.answer(405, b"", "text/plain")
        if not os.path.isdir(os.path.dirname(local)):
            return self.answer(409, b"", "text/plain")
        os.mkdir(local)
        self.answer(201, b"", "text/plain")

    def dav_put(self, tree, local):
        if os.path.isdir(local):
            return self.answer(405, b"", "text/plain")
        if not os.path.isdir(os.path.dirname(local)):
            return self.answer(409, b"", "text/plain")
        if self.lock_refuses(local):
            return self.answer(423, b"", "text/plain")
        existed = os.path.exists(local)
        data = self.body() or b""
        spec = self.headers.get("Content-Range")
        if spec:
            start, end = parse_range(spec)
            if start and STATE.args.range_delay_ms:
                time.sleep(STATE.args.range_delay_ms / 1000.0)
            size = os.path.getsize(local) if existed else 0
            if start is None or end - start + 1 != len(data) or start > size:
                return self.answer(416, b"", "text/plain")
            with open(local, "r+b" if existed else "wb") as f:
                f.seek(start)
                f.write(data)
        else:
            with open(local, "wb") as f:
                f.write(data)
        self.answer(204 if existed else 201, b"", "text/plain")

    def dav_delete(self, tree, local):
        if not os.path.exists(local):
            return self.answer(404, b"", "text/plain")
        if self.lock_refuses(local):
            return self.answer(423, b"", "text/plain")
        if read_sidecar(local).get("readonly"):
            return self.answer(403, b"", "text/plain")
        remove_resource(local)
        with STATE.lock:
            STATE.locks.pop(local, None)
        self.answer(204, b"", "text/plain")

    def dav_move(self, tree, local):
        target = self.destination(tree)
        if not target or os.path.normpath(target) == os.path.normpath(tree):
            return self.answer(400, b"", "text/plain")
        if not os.path.exists(local):
            return self.answer(404, b"", "text/plain")
        if not os.path.isdir(os.path.dirname(target)):
            return self.answer(409, b"", "text/plain")
        existed = os.path.exists(target)
        if existed and self.headers.get("Overwrite", "T") == "F":
            return self.answer(412, b"", "text/plain")
        if existed:
            remove_resource(target)
        os.rename(local, target)
        if os.path.isfile(local + ".props.json"):
            os.rename(local + ".props.json", target + ".props.json")
        self.answer(204 if existed else 201, b"", "text/plain")

    def dav_lock(self, tree, local):
        if not os.path.exists(local):
            open(local, "wb").close()
        with STATE.lock:
            if local in STATE.locks:
                return self.answer(423, b"", "text/plain")
            token = "opaquelocktoken:" + str(uuid.uuid4())
            STATE.locks[local] = token
        body = ('<?xml version="1.0" encoding="utf-8"?>\n<D:prop xmlns:D="DAV:"><D:lockdiscovery><D:activelock>'
                f"<D:locktoken><D:href>{token}</D:href></D:locktoken></D:activelock></D:lockdiscovery></D:prop>\n")
        self.answer(200, body.encode(), "text/xml; charset=utf-8", headers=[("Lock-Token", f"<{token}>")])

    def dav_unlock(self, tree, local):
        given = (self.headers.get("Lock-Token") or "").strip().strip("<>")
        with STATE.lock:
            if STATE.locks.get(local) != given:
                return self.answer(409, b"", "text/plain")
            del STATE.locks[local]
        self.answer(204, b"", "text/plain")

    def dav_acl(self, tree, local):
        if not os.path.exists(local):
            return self.answer(404, b"", "text/plain")
        root = parse_xml(self.body())
        if root is None or root.tag != "{DAV:}acl":
            return self.answer(400, b"", "text/plain")
        aces = []
        for ace in root.findall("{DAV:}ace"):
            principal = ace.find("{DAV:}principal")
            if principal is None or len(principal) != 1:
                return self.answer(400, b"", "text/plain")
            who = principal[0]
            name = who.text if who.tag == "{DAV:}href" else split_tag(who.tag)[1]
            for kind in ("grant", "deny"):
                element = ace.find("{DAV:}" + kind)
                if element is not None:
                    rights = [split_tag(p[0].tag)[1] for p in element.findall("{DAV:}privilege") if len(p)]
                    aces.append({"principal": name, kind: rights})
        meta = read_sidecar(local)
        meta["acl"] = aces
        write_sidecar(local, meta)
        self.answer(200, b"", "text/plain")

    def dav_overlay(self, tree, local):
        target = self.destination(tree)
        if not target or os.path.normpath(target) == os.path.normpath(tree):
            return self.answer(400, b"", "text/plain")
        if not os.path.isdir(local):
            return self.answer(404, b"", "text/plain")
        os.makedirs(target, exist_ok=True)
        failed = []
        overlay_tree(local, target, failed)
        if failed:
            out = ['<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">']
            for member in failed:
                href = "/" + "/".join(urllib.parse.quote(p) for p in os.path.relpath(member, tree).split(os.sep))
                out.append(f"<D:response><D:href>{escape(href)}</D:href><D:status>HTTP/1.1 403 Forbidden</D:status></D:response>")
            out.append("</D:multistatus>\n")
            return self.answer(207, "".join(out).encode(), "text/xml; charset=utf-8")
        remove_resource(local)
        self.answer(204, b"", "text/plain")


def safe_join(base, path):
    parts = [urllib.parse.unquote(p) for p in path.split("/") if p]
    if any(p in (".", "..") or "/" in p or "\0" in p for p in parts):
        return None
    return os.path.join(base, *parts) if parts else base


def is_sidecar(name):
    base = os.path.basename(name)
    return base == ".props.json" or base.endswith((".props.json", ".status"))


def sidecar_path(local):
    return os.path.join(local, ".props.json") if os.path.isdir(local) else local + ".props.json"


def read_sidecar(local):
    path = sidecar_path(local)
    if os.path.isfile(path):
        with open(path) as f:
            return json.load(f)
    return {}


def write_sidecar(local, meta):
    with open(sidecar_path(local), "w") as f:
        json.dump(meta, f)


def remove_resource(local):
    if os.path.isdir(local):
        shutil.rmtree(local)
    else:
        os.remove(local)
        if os.path.isfile(local + ".props.json"):
            os.remove(local + ".props.json")


def overlay_tree(source, target, failed):
    """Lays source's members, properties and access list onto target."""
    meta, onto = read_sidecar(source), read_sidecar(target)
    for namespace, values in meta.get("properties", {}).items():
        onto.setdefault("properties", {}).setdefault(namespace, {}).update(values)
    if "acl" in meta:
        onto["acl"] = meta["acl"]
    if meta:
        write_sidecar(target, onto)
    for name in sorted(os.listdir(source)):
        if is_sidecar(name):
            continue
        member, destination = os.path.join(source, name), os.path.join(target, name)
        if read_sidecar(destination).get("readonly") if os.path.exists(destination) else False:
            failed.append(destination)
            continue
        if os.path.isdir(member):
            if os.path.isfile(destination):
                remove_resource(destination)
            os.makedirs(destination, exist_ok=True)
            overlay_tree(member, destination, failed)
        else:
            if os.path.isdir(destination):
                shutil.rmtree(destination)
            shutil.copyfile(member, destination)
            side = read_sidecar(member)
            if side:
                onto_member = read_sidecar(destination)
                for namespace, values in side.get("properties", {}).items():
                    onto_member.setdefault("properties", {}).setdefault(namespace, {}).update(values)
                if "acl" in side:
                    onto_member["acl"] = side["acl"]
                write_sidecar(destination, onto_member)


def parse_range(spec):
    # "bytes s-e/*" or "bytes s-e/total"
    try:
        unit, rest = spec.strip().split(" ", 1)
        span = rest.split("/", 1)[0]
        start, end = (int(v) for v in span.split("-", 1))
        if unit != "bytes" or start < 0 or end < start:
            return None, None
        return start, end
    except ValueError:
        return None, None


def parse_xml(body):
    import xml.etree.ElementTree as ElementTree
    if not body or b"<!DOCTYPE" in body or b"<!ENTITY" in body:
        return None
    try:
        return ElementTree.fromstring(body)
    except ElementTree.ParseError:
        return None


def split_tag(tag):
    if tag.startswith("{"):
        namespace, name = tag[1:].split("}", 1)
        return namespace, name
    return "", tag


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
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--range-delay-ms", type=int, default=0)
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
