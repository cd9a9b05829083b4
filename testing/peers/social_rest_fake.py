#!/usr/bin/env python3
"""A fake of the social services' REST interfaces for tests: threaded, TLS.

The Facebook half, under /restserver.php (GET with a query, or POST with a
multipart/form-data body), checks every call strictly and then answers the
service's XML documents from a small in-memory model of one account
(albums, photos, tags):
  - every query piece is key=value with only RFC 3986 unreserved characters
    and %XX escapes, no key repeats, and the decoded values are what the
    signature covers (so a value with & = + reaches the model intact);
  - "sig" is md5 of the sorted "k=v" texts (without sig, and for a POST
    without the file's "data" and "filename") followed by the application
    secret for facebook.auth.createToken and facebook.auth.getSession, by the
    session's secret for every other method;
  - "call_id" grows strictly from call to call, "v" is "1.0", "api_key" is
    the application's;
  - a POST body has the layout of the multipart parts (fields, then one file
    part last with Content-Type image/jpg) and is saved under
    <root>/bodies/<n>.bin for comparison with a golden body.
A failed check answers an error document (error_code 104 for a signature,
100 for the rest) and is logged with the reason.
/login.php shows a small HTML login page for an auth_token; /_test/approve?
auth_token=T is what the user's "log in" does: the token then yields a
session (auth.getSession). /photos/<pid>.jpg and /photos/<pid>_s.jpg serve
the uploaded bytes; /_test/redirect?to=URL answers 302; /_test/challenge
answers 401 with a Basic challenge. /_test/script (POST JSON {"method",
"reply" or "reply_hex", "count"}) queues replies that stand in for the model's answer;
/_test/control (POST JSON) sets "slow_upload" (an upload's body is then read
at 64 KiB every 0.1 s, and <root>/upload-started made once the first bytes
are in), "challenge_rest" (every REST call answers 401 with a
Basic challenge), "session_expires" and "clear_scripts" (drops the replies
still queued, so one test's unused script never reaches the next). A scripted reply is sent as it
stands (no XML declaration added), so an empty one is an empty body.
The Flickr half lives in social_rest_fake_flickr.py (its docstring says
what it checks and answers).
Each request appends one JSON line to <root>/requests.log: path, REST method,
the check's outcome and reason, the arguments without secrets (api_key,
session_key, sig, auth_token and secret are never logged), the User-Agent
and whether an Authorization header came. Prints "PORT n" once listening.
"""
import argparse
import hashlib
import json
import os
import re
import secrets
import ssl
import sys
import threading
import time
import urllib.parse

import social_rest_fake_flickr as flickr
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

MAX_BODY = 256 << 20
SESSION_METHODS = ("facebook.auth.createToken", "facebook.auth.getSession")
NOT_LOGGED = ("api_key", "session_key", "sig", "auth_token", "secret", "api_sig", "frob")
UNRESERVED = re.compile(r"^(?:[A-Za-z0-9\-._~]|%[0-9A-Fa-f]{2})*$")
UID = "100001"
USER_NAME = "Ada Lovelace"


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def element(name, value):
    return "<%s>%s</%s>" % (name, escape(str(value)), name)


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        with open(args.secrets_file) as f:
            self.api_key, self.secret = f.read().split("\n")[:2]
        self.last_call_id = None
        self.tokens = {}  # token -> approved?
        self.sessions = {}  # session_key -> secret
        self.session_expires = "0"
        self.slow_upload = False
        self.challenge_rest = False
        self.scripts = {}  # method -> [reply, ...]
        self.bodies = 0
        self.next_id = 1
        self.albums = {}  # aid -> dict
        self.photos = {}  # pid -> dict
        self.clock = 1300000000
        self.flickr = flickr.Model()

    def new_id(self, prefix):
        self.next_id += 1
        return "%s%d" % (prefix, self.next_id)

    def tick(self):
        self.clock += 10
        return self.clock


class Refused(Exception):
    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code
        self.reason = reason


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "SocialRestFake/1"

    def log_message(self, *unused):
        pass

    def record(self, **fields):
        line = {"path": urllib.parse.urlsplit(self.path).path, "http": self.command,
                "user_agent": self.headers.get("User-Agent", ""),
                "authorization": "Authorization" in self.headers}
        line.update(fields)
        with STATE.lock, open(os.path.join(STATE.args.root, "requests.log"), "a") as log:
            log.write(json.dumps(line) + "\n")

    def send_text(self, status, text, content_type="text/xml; charset=utf-8", headers=()):
        self.send_bytes(status, text.encode("utf-8"), content_type, headers)

    def send_bytes(self, status, body, content_type="text/xml; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise Refused(100, "body too large")
        if not (STATE.slow_upload and self.command == "POST"):
            return self.rfile.read(length)
        chunks = []
        got = 0
        started = os.path.join(STATE.args.root, "upload-started")
        while got < length:
            chunk = self.rfile.read(min(1 << 16, length - got))
            if not chunk:
                break
            chunks.append(chunk)
            got += len(chunk)
            if not os.path.exists(started):
                open(started, "w").close()
            time.sleep(0.1)
        return b"".join(chunks)

    def do_GET(self):
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_POST = do_GET

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/restserver.php":
            return self.rest(url.query)
        if url.path.startswith(("/services/", "/flickr/")) or url.path == "/_test/flickr_approve":
            return flickr.route(self, STATE, url, query)
        if url.path == "/login.php":
            self.record(token_known=query.get("auth_token") in STATE.tokens,
                        flags=sorted(k for k in url.query.split("&") if "=" not in k))
            return self.send_text(200, "<html><body><form action='/_test/approve'>"
                                  "<input name='auth_token' type='hidden' value='%s'/>"
                                  "<input type='submit' value='Log in'/></form></body></html>"
                                  % escape(query.get("auth_token", "")), "text/html; charset=utf-8")
        if url.path == "/_test/approve":
            with STATE.lock:
                known = query.get("auth_token") in STATE.tokens
                if known:
                    STATE.tokens[query["auth_token"]] = True
            self.record(approved=known)
            return self.send_text(200 if known else 404, "approved" if known else "unknown token", "text/plain")
        if url.path.startswith("/photos/"):
            self.record()
            name = url.path[len("/photos/"):]
            pid = name.split("_")[0].split(".")[0]
            photo = STATE.photos.get(pid)
            if not photo:
                return self.send_text(404, "no photo", "text/plain")
            data = photo["bytes"][: max(1, len(photo["bytes"]) // 4)] if "_s." in name else photo["bytes"]
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if url.path == "/_test/redirect":
            self.record()
            return self.send_text(302, "moved", "text/plain", [("Location", query.get("to", "/"))])
        if url.path == "/_test/challenge":
            self.record()
            return self.send_text(401, "who are you", "text/plain", [("WWW-Authenticate", 'Basic realm="fake"')])
        if url.path == "/_test/script" and self.command == "POST":
            order = json.loads(self.read_body() or b"{}")
            with STATE.lock:
                reply = bytes.fromhex(order["reply_hex"]) if "reply_hex" in order else order["reply"].encode("utf-8")
                STATE.scripts.setdefault(order["method"], []).extend([reply] * int(order.get("count", 1)))
            return self.send_text(200, "ok", "text/plain")
        if url.path == "/_test/control" and self.command == "POST":
            order = json.loads(self.read_body() or b"{}")
            with STATE.lock:
                STATE.slow_upload = bool(order.get("slow_upload", STATE.slow_upload))
                STATE.challenge_rest = bool(order.get("challenge_rest", STATE.challenge_rest))
                STATE.session_expires = str(order.get("session_expires", STATE.session_expires))
                if order.get("clear_scripts"):
                    STATE.scripts.clear()
            return self.send_text(200, "ok", "text/plain")
        self.record()
        return self.send_text(404, "not found", "text/plain")

    # --- the REST interface ---------------------------------------------------
    def rest(self, raw_query):
        if STATE.challenge_rest:
            self.record(challenged=True)
            if self.command == "POST":
                self.read_body()
            return self.send_text(401, "who are you", "text/plain", [("WWW-Authenticate", 'Basic realm="fake"')])
        method = None
        body_number = None
        args = {}
        try:
            if self.command == "GET":
                args = self.query_arguments(raw_query)
            else:
                args, body_number = self.multipart_arguments()
            method = args.get("method")
            self.check_call(args)
            scripted = self.scripted(method)
            if scripted is not None:
                self.record(method=method, body=body_number, keys=sorted(k for k in args if not k.startswith("__")), ok=True, scripted=True,
                            args={k: v for k, v in args.items() if k not in NOT_LOGGED and not k.startswith("__")})
                return self.send_bytes(200, scripted)
            reply = self.answer(method, args)
            outcome = {"ok": True}
        except Refused as refusal:
            reply = error_document(refusal.code, refusal.reason, args)
            outcome = {"ok": False, "reason": refusal.reason}
        self.record(method=method, body=body_number, keys=sorted(k for k in args if not k.startswith("__")),
                    args={k: v for k, v in args.items() if k not in NOT_LOGGED and not k.startswith("__")}, **outcome)
        return self.send_text(200, '<?xml version="1.0" encoding="UTF-8"?>\n' + reply)

    def query_arguments(self, raw_query):
        args = {}
        for piece in raw_query.split("&"):
            key, sep, value = piece.partition("=")
            if not sep:
                raise Refused(100, "a bare argument in a call")
            if not UNRESERVED.match(key) or not UNRESERVED.match(value):
                raise Refused(100, "argument %r is not escaped" % urllib.parse.unquote(key))
            key = urllib.parse.unquote(key, errors="strict")
            if key in args:
                raise Refused(100, "argument %r repeats" % key)
            try:
                args[key] = urllib.parse.unquote(value, errors="strict")
            except UnicodeDecodeError:
                raise Refused(100, "argument %r is not UTF-8" % key)
        return args

    def multipart_arguments(self):
        content_type = self.headers.get("Content-Type", "")
        match = re.fullmatch(r"multipart/form-data; boundary=(\S+)", content_type)
        if not match:
            self.read_body()
            raise Refused(100, "not a multipart body: %r" % content_type)
        if self.headers.get("MIME-version") != "1.0":
            self.read_body()
            raise Refused(100, "no MIME-version 1.0")
        body = self.read_body()
        with STATE.lock:
            STATE.bodies += 1
            number = STATE.bodies
        folder = os.path.join(STATE.args.root, "bodies")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "%d.bin" % number), "wb") as f:
            f.write(body)
        boundary = match.group(1).encode()
        delimiter = b"--" + boundary + b"\r\n"
        if not body.startswith(delimiter) or not body.endswith(b"--" + boundary + b"--\r\n"):
            raise Refused(100, "the body does not start or end with its delimiters")
        inner = body[len(delimiter): -len(b"--" + boundary + b"--\r\n")]
        parts = inner.split(b"\r\n" + delimiter) if inner else []
        if parts and not parts[-1].endswith(b"\r\n"):
            raise Refused(100, "the last part does not end with CRLF")
        if parts:
            parts[-1] = parts[-1][:-2]
        args = {}
        names = []
        for index, part in enumerate(parts):
            head, sep, content = part.partition(b"\r\n\r\n")
            if not sep:
                raise Refused(100, "a part without headers")
            lines = head.decode("utf-8").split("\r\n")
            field = re.fullmatch(r'Content-Disposition: form-data; name="([^"]*)"', lines[0])
            upload = re.fullmatch(r'Content-Disposition: form-data; filename="([^"]*)"', lines[0])
            if field and len(lines) == 1:
                names.append(field.group(1))
                args[field.group(1)] = content.decode("utf-8")
            elif upload and lines[1:] == ["Content-Type: image/jpg"] and index == len(parts) - 1:
                args["__file_name"] = upload.group(1)
                args["__file"] = content
            else:
                raise Refused(100, "an unexpected part: %r" % lines)
        if names != sorted(names):
            raise Refused(100, "fields are not sorted")
        return args, number

    def check_call(self, args):
        if args.get("api_key") != STATE.api_key:
            raise Refused(101, "unknown api_key")
        if args.get("v") != "1.0":
            raise Refused(100, "v is not 1.0")
        method = args.get("method", "")
        if method in SESSION_METHODS:
            secret = STATE.secret
        else:
            secret = STATE.sessions.get(args.get("session_key"))
            if secret is None:
                raise Refused(102, "no such session")
        signed = sorted("%s=%s" % (k, v) for k, v in args.items()
                        if k != "sig" and not k.startswith("__"))
        if md5("".join(signed) + secret) != args.get("sig"):
            raise Refused(104, "the signature does not match")
        try:
            call_id = float(args.get("call_id", ""))
        except ValueError:
            raise Refused(100, "call_id is not a number")
        with STATE.lock:
            if STATE.last_call_id is not None and call_id <= STATE.last_call_id:
                raise Refused(100, "call_id does not grow")
            STATE.last_call_id = call_id

    def scripted(self, method):
        with STATE.lock:
            queue = STATE.scripts.get(method)
            return queue.pop(0) if queue else None

    # --- the model ---------------------------------------------------------
    def answer(self, method, a):
        with STATE.lock:
            return self.answer_locked(method, a)

    def answer_locked(self, method, a):
        S = STATE
        origin = "https://%s:%d" % (S.args.bind, S.args.port)
        name = method.replace("facebook.", "").replace(".", "_") + "_response"
        if method == "facebook.auth.createToken":
            token = secrets.token_hex(8)
            S.tokens[token] = False
            return element(name, token)
        if method == "facebook.auth.getSession":
            if not S.tokens.get(a.get("auth_token")):
                raise Refused(100, "the token is not approved")
            key, secret = secrets.token_hex(8), secrets.token_hex(8)
            S.sessions[key] = secret
            return "<%s>%s%s%s%s</%s>" % (name, element("session_key", key), element("uid", UID),
                                          element("expires", S.session_expires), element("secret", secret), name)
        if method == "facebook.users.getLoggedInUser":
            return element(name, UID)
        if method == "facebook.users.getInfo":
            return '<%s list="true"><user>%s%s</user></%s>' % (name, element("uid", UID), element("name", USER_NAME), name)
        if method == "facebook.users.hasAppPermission":
            return element(name, "1")
        if method == "facebook.users.getByEmail":
            emails = json.loads(a.get("emails", "[]"))
            known = [e for e in emails if e == "grace@example.org"]
            return "<%s>%s</%s>" % (name, "".join("<email_user_map>%s</email_user_map>" % element("uid", "200002")
                                                  for _ in known), name)
        if method == "facebook.photos.createAlbum":
            aid = S.new_id("a")
            album = {"aid": aid, "name": a.get("name", ""), "description": a.get("description", ""),
                     "location": a.get("location", ""), "visible": a.get("visible", "everyone"),
                     "link": origin + "/album.php?aid=" + aid, "created": S.tick(), "photos": []}
            S.albums[aid] = album
            return "<%s>%s</%s>" % (name, album_fields(album), name)
        if method == "facebook.photos.getAlbums":
            aids = [x for x in a.get("aids", "").split(",") if x]
            albums = [S.albums[x] for x in aids if x in S.albums] if aids else list(S.albums.values())
            return '<%s list="true">%s</%s>' % (name, "".join("<album>%s</album>" % album_fields(x) for x in albums), name)
        if method == "facebook.photos.editAlbum":
            album = self.album(a)
            for key in ("name", "description", "location", "visible"):
                if key in a:
                    album[key] = a[key]
            return element(name, "1")
        if method == "facebook.photos.deleteAlbum":
            album = self.album(a)
            for pid in album["photos"]:
                S.photos.pop(pid, None)
            del S.albums[album["aid"]]
            return element(name, "1")
        if method == "facebook.photos.reorderAlbum":
            album = self.album(a)
            pids = [x for x in a.get("pids", "").split(",") if x]
            if sorted(pids) != sorted(album["photos"]):
                raise Refused(100, "reorder with other photos")
            album["photos"] = pids
            return element(name, "1")
        if method in ("facebook.photos.upload", "facebook.photos.editPhoto"):
            if method == "facebook.photos.upload":
                album = self.album(a)
                if "__file" not in a:
                    raise Refused(100, "an upload without a file")
                pid = S.new_id("p")
                photo = {"pid": pid, "aid": album["aid"], "caption": "", "created": S.tick(), "tags": [], "bytes": b""}
                S.photos[pid] = photo
                album["photos"].append(pid)
            else:
                photo = self.photo(a)
            if "caption" in a:
                photo["caption"] = a["caption"]
            if "__file" in a:
                photo["bytes"] = a["__file"]
                photo["file_name"] = a["__file_name"]
                photo["created"] = S.tick()
            return "<%s>%s</%s>" % (name, photo_fields(photo, origin), name)
        if method == "facebook.photos.get":
            if "pids" in a:
                photos = [S.photos[x] for x in a["pids"].split(",") if x in S.photos]
            else:
                photos = [S.photos[x] for x in self.album(a)["photos"]]
            return '<%s list="true">%s</%s>' % (name, "".join("<photo>%s</photo>" % photo_fields(p, origin) for p in photos), name)
        if method == "facebook.photos.deletePhoto":
            photo = self.photo(a)
            S.albums[photo["aid"]]["photos"].remove(photo["pid"])
            del S.photos[photo["pid"]]
            return element(name, "1")
        if method == "facebook.photos.getTags":
            out = []
            for pid in a.get("pids", "").split(","):
                for tag in S.photos.get(pid, {}).get("tags", []):
                    out.append("<photo_tag>%s</photo_tag>" % "".join(element(k, tag[k]) for k in
                                                                     ("pid", "subject", "text", "xcoord", "ycoord", "created")))
            return '<%s list="true">%s</%s>' % (name, "".join(out), name)
        if method in ("facebook.photos.addTag", "facebook.photos.editTag", "facebook.photos.deleteTag"):
            photo = self.photo(a)
            try:
                tags = json.loads(a.get("tags", ""))
            except ValueError:
                raise Refused(100, "tags are not JSON")
            for tag in tags:
                subject, text = str(tag.get("tag_uid", "")), str(tag.get("tag_text", ""))
                same = [t for t in photo["tags"] if (subject and t["subject"] == subject) or (not subject and text and t["text"] == text)]
                if method == "facebook.photos.deleteTag":
                    photo["tags"] = [t for t in photo["tags"] if t not in same]
                    continue
                if method == "facebook.photos.editTag":
                    if not same:
                        raise Refused(100, "no such tag")
                    target = same[0]
                else:
                    target = {"pid": photo["pid"], "subject": subject, "text": "" if subject else text, "created": S.tick()}
                    photo["tags"].append(target)
                target["xcoord"] = str(tag.get("x", "0"))
                target["ycoord"] = str(tag.get("y", "0"))
            return element(name, "1")
        raise Refused(3, "unknown method")

    def album(self, a):
        album = STATE.albums.get(a.get("aid"))
        if album is None:
            raise Refused(120, "no such album")
        return album

    def photo(self, a):
        photo = STATE.photos.get(a.get("pid"))
        if photo is None:
            raise Refused(121, "no such photo")
        return photo


def album_fields(album):
    return "".join(element(k, album[k]) for k in ("aid", "name", "description", "location", "link", "visible", "created")) + \
        element("cover_pid", album["photos"][0] if album["photos"] else "") + element("size", len(album["photos"]))


def photo_fields(photo, origin):
    pid = photo["pid"]
    return (element("pid", pid) + element("aid", photo["aid"]) + element("owner", UID)
            + element("src", origin + "/photos/%s_s.jpg" % pid) + element("src_big", origin + "/photos/%s.jpg" % pid)
            + element("src_small", origin + "/photos/%s_s.jpg" % pid)
            + element("link", origin + "/photo.php?pid=" + pid) + element("caption", photo["caption"])
            + element("created", photo["created"]))


def error_document(code, reason, args):
    shown = "".join("<arg>%s%s</arg>" % (element("key", k), element("value", v))
                    for k, v in sorted(args.items()) if k not in NOT_LOGGED and not k.startswith("__"))
    return ('<error_response>%s%s<request_args list="true">%s</request_args></error_response>'
            % (element("error_code", code), element("error_msg", reason), shown))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--secrets-file", required=True, help="api key and application secret, one a line")
    parser.add_argument("--bind", default="127.0.0.1")
    args = parser.parse_args()
    global STATE
    STATE = State(args)
    server = ThreadingHTTPServer((args.bind, 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    args.port = server.server_address[1]
    print("PORT %d" % args.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
