"""The Flickr half of the social REST fake (social_rest_fake.py imports it).

Paths: /flickr/photos/<id>.jpg and <id>_t.jpg (the uploaded bytes, whole
and the first quarter as the thumbnail), /services/rest/ (GET with a query, or POST with a multipart body),
/services/upload/ and /services/replace/ (multipart POST, the photo last),
/services/auth/fresh/ (the authorization page) and /_test/flickr_approve?
frob=F (what the user's "OK, I'll allow it" does: the frob then yields a
token through flickr.auth.getToken).
Every request is checked strictly before the model answers:
  - a query is key=value pieces of RFC 3986 unreserved characters and %XX
    escapes only, no key repeats, values valid UTF-8 (so a value holding
    "&perms=delete" arrives as one value);
  - a multipart body has the boundary "GdSdDiEgRfGfUtGaHaCbFp", fields
    sorted by their "key=value" text, "api_sig" an ordinary field among
    them, REST POSTs a "MIME-version: 1.0" header, an upload or replace one
    photo part (Content-Type image/jpg) after every field, the body closed by
    CRLF "--" boundary "--" CRLF; bodies are saved under <root>/bodies/;
  - api_sig is md5 of the application secret followed by the keys and
    values of all other arguments run together, in the sorted order of their
    "key=value" texts; api_key is the application's; every method but the
    auth ones carries a token the model issued.
A failed check answers <rsp stat="fail"><err code="96" or "100" msg/>.
The model keeps frobs, tokens, photo sets and photos (title, description,
tags, location, visibility, permissions) so reads answer what was written.
/_test/script with "method" set to a method name (or "upload", "replace")
queues replies that stand in for the model's answer.
"""
import hashlib
import json
import os
import re
import secrets
import urllib.parse
from xml.sax.saxutils import escape, quoteattr

BOUNDARY = b"GdSdDiEgRfGfUtGaHaCbFp"
UNRESERVED = re.compile(r"^(?:[A-Za-z0-9\-._~]|%[0-9A-Fa-f]{2})*$")
UNSIGNED_METHODS = ("flickr.auth.getFrob", "flickr.auth.getToken")
NSID = "12037949754@N01"
# Never logged: the application key, the token, the frob and the signature.
NOT_LOGGED = ("api_key", "auth_token", "api_sig", "frob")
USER = {"nsid": NSID, "username": "ada", "fullname": "Ada Lovelace"}


class Fail(Exception):
    def __init__(self, code, msg):
        super().__init__(msg)
        self.code = code
        self.msg = msg


class Model:
    def __init__(self):
        self.frobs = {}   # frob -> approved?
        self.tokens = {}  # token -> user dict
        self.sets = {}    # id -> dict
        self.photos = {}  # id -> dict
        self.next_id = 1000
        self.is_pro = "0"
        self.clock = 1300000000

    def tick(self):
        self.clock += 10
        return str(self.clock)

    def new_id(self):
        self.next_id += 1
        return str(self.next_id)


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def ok(inner=""):
    return '<?xml version="1.0" encoding="utf-8" ?>\n<rsp stat="ok">\n%s\n</rsp>\n' % inner


def fail(code, msg):
    return '<?xml version="1.0" encoding="utf-8" ?>\n<rsp stat="fail">\n<err code="%d" msg=%s />\n</rsp>\n' % (code, quoteattr(msg))


def el(name, text="", **attrs):
    head = name + "".join(" %s=%s" % (k, quoteattr(str(v))) for k, v in attrs.items())
    return "<%s>%s</%s>" % (head, escape(str(text)), name)


def check_signature(state, args):
    if args.get("api_key") != state.api_key:
        raise Fail(100, "Invalid API Key")
    signed = sorted("%s=%s" % (k, v) for k, v in args.items() if k != "api_sig" and not k.startswith("__"))
    base = "".join(piece.replace("=", "", 1) for piece in signed)
    if md5(state.secret + base) != args.get("api_sig"):
        raise Fail(96, "Invalid signature")


def query_arguments(raw):
    args = {}
    for piece in raw.split("&") if raw else []:
        key, sep, value = piece.partition("=")
        if not sep:
            raise Fail(100, "a bare argument")
        if not UNRESERVED.match(key) or not UNRESERVED.match(value):
            raise Fail(100, "argument %r is not escaped" % urllib.parse.unquote(key))
        key = urllib.parse.unquote(key)
        if key in args:
            raise Fail(100, "argument %r repeats" % key)
        try:
            args[key] = urllib.parse.unquote(value, errors="strict")
        except UnicodeDecodeError:
            raise Fail(100, "argument %r is not UTF-8" % key)
    return args


def multipart_arguments(handler, state, upload):
    match = re.fullmatch(r"multipart/form-data; boundary=(\S+)", handler.headers.get("Content-Type", ""))
    body = handler.read_body()
    with state.lock:
        state.bodies += 1
        number = state.bodies
    folder = os.path.join(state.args.root, "bodies")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "%d.bin" % number), "wb") as f:
        f.write(body)
    if not match or match.group(1).encode() != BOUNDARY:
        raise Fail(100, "not a multipart body with the kept boundary")
    if not upload and handler.headers.get("MIME-version") != "1.0":
        raise Fail(100, "no MIME-version 1.0")
    delimiter = b"--" + BOUNDARY + b"\r\n"
    closing = b"\r\n--" + BOUNDARY + b"--\r\n"
    if not body.startswith(delimiter) or not body.endswith(closing):
        raise Fail(100, "the body does not start or end with its delimiters")
    parts = body[len(delimiter):-len(closing)].split(b"\r\n" + delimiter)
    args, fields = {}, []
    for index, part in enumerate(parts):
        head, sep, content = part.partition(b"\r\n\r\n")
        lines = head.decode("utf-8", "replace").split("\r\n")
        field = re.fullmatch(r'Content-Disposition: form-data; name="([^"]*)"', lines[0])
        photo = re.fullmatch(r'Content-Disposition: form-data; name="photo"; filename="([^"]*)"', lines[0])
        if not sep:
            raise Fail(100, "a part without headers")
        if photo and upload and index == len(parts) - 1 and lines[1:] == ["Content-Type: image/jpg"]:
            args["__file_name"], args["__file"] = photo.group(1), content
        elif field and len(lines) == 1:
            try:
                args[field.group(1)] = content.decode("utf-8")
            except UnicodeDecodeError:
                raise Fail(100, "a field is not UTF-8")
            fields.append("%s=%s" % (field.group(1), args[field.group(1)]))
        else:
            raise Fail(100, "an unexpected part: %r" % lines)
    if fields != sorted(fields):
        raise Fail(100, "fields are not sorted")
    if upload and "__file" not in args:
        raise Fail(100, "no photo part last")
    return args, number


def route(handler, state, url, query):
    if url.path.startswith("/flickr/photos/"):
        handler.record(flickr="image")
        name = url.path[len("/flickr/photos/"):]
        with state.lock:
            photo = state.flickr.photos.get(name.split("_")[0].split(".")[0])
            data = photo and (photo["bytes"][: max(1, len(photo["bytes"]) // 4)] if "_t." in name else photo["bytes"])
        if not photo:
            return handler.send_text(404, "no photo", "text/plain")
        return handler.send_bytes(200, data, "image/jpeg")
    if url.path == "/_test/flickr_approve":
        with state.lock:
            known = query.get("frob") in state.flickr.frobs
            if known:
                state.flickr.frobs[query["frob"]] = True
        handler.record(approved=known)
        return handler.send_text(200 if known else 404, "approved" if known else "unknown frob", "text/plain")
    if url.path == "/services/auth/fresh/":
        try:
            args = query_arguments(url.query)
            check_signature(state, args)
            if set(args) != {"api_key", "perms", "frob", "api_sig"} or args["perms"] != "delete":
                raise Fail(100, "the page wants api_key, perms=delete, frob and api_sig")
            handler.record(flickr="auth", ok=True, frob_known=args["frob"] in state.flickr.frobs)
            return handler.send_text(200, "<html><body>Allow?</body></html>", "text/html; charset=utf-8")
        except Fail as refusal:
            handler.record(flickr="auth", ok=False, reason=refusal.msg)
            return handler.send_text(400, refusal.msg, "text/plain")
    kind = {"/services/rest/": "rest", "/services/upload/": "upload", "/services/replace/": "replace"}.get(url.path)
    if kind is None:
        handler.record()
        return handler.send_text(404, "not found", "text/plain")
    args, number, method = {}, None, None
    try:
        if handler.command == "GET" and kind == "rest":
            args = query_arguments(url.query)
        elif handler.command == "POST" and (kind != "rest" or not url.query):
            args, number = multipart_arguments(handler, state, kind != "rest")
        else:
            raise Fail(100, "a %s to %s" % (handler.command, url.path))
        method = args.get("method") if kind == "rest" else kind
        check_signature(state, args)
        with state.lock:
            queue = state.scripts.get(method)
            scripted = queue.pop(0) if queue else None
        if scripted is not None:
            record(handler, kind, method, number, args, ok=True, scripted=True)
            return handler.send_bytes(200, scripted)
        with state.lock:
            reply = answer(state, state.flickr, method, args)
        record(handler, kind, method, number, args, ok=True)
    except Fail as refusal:
        reply = fail(refusal.code, refusal.msg)
        record(handler, kind, method, number, args, ok=refusal.code not in (96, 100), code=refusal.code, reason=refusal.msg)
    return handler.send_text(200, reply)


def record(handler, kind, method, number, args, **outcome):
    handler.record(flickr=kind, method=method, body=number, keys=sorted(k for k in args if not k.startswith("__")),
                   args={k: v for k, v in args.items() if k not in NOT_LOGGED and not k.startswith("__")}, **outcome)


def split_tags(text):
    return [a or b for a, b in re.findall(r'"([^"]*)"|(\S+)', text) if a or b]


def photo_info(state, photo):
    origin = "https://%s:%d" % (state.args.bind, state.args.port)
    location = el("location", "", latitude=photo["lat"], longitude=photo["lon"], accuracy=photo["accuracy"]) if photo["lat"] else ""
    tags = "".join(el("tag", t, raw=t) for t in photo["tags"])
    return el("photo", "", id=photo["id"]).replace("></photo>", ">%s%s%s%s%s%s%s%s</photo>" % (
        el("dates", "", posted=photo["posted"], lastupdate=photo["lastupdate"], taken="2010-03-04 05:06:07"),
        el("title", photo["title"]), el("description", photo["description"]),
        el("visibility", "", ispublic=photo["ispublic"], isfriend=photo["isfriend"], isfamily=photo["isfamily"]),
        el("permissions", "", permcomment=photo["permcomment"], permaddmeta=photo["permaddmeta"]),
        "<tags>%s</tags>" % tags, location,
        "<urls>%s</urls>" % el("url", origin + "/photos/%s.jpg" % photo["id"], type="photopage")))


def answer(state, m, method, a):
    if method == "flickr.auth.getFrob":
        frob = secrets.token_hex(8)
        m.frobs[frob] = False
        return ok(el("frob", frob))
    if method == "flickr.auth.getToken":
        if not m.frobs.get(a.get("frob")):
            raise Fail(108, "Invalid frob")
        token = secrets.token_hex(8)
        m.tokens[token] = USER
        return ok("<auth>%s%s%s</auth>" % (el("token", token), el("perms", "delete"), el("user", "", **USER)))
    user = m.tokens.get(a.get("auth_token"))
    if user is None:
        raise Fail(98, "Invalid auth token")
    if method == "flickr.auth.checkToken":
        return ok("<auth>%s%s%s</auth>" % (el("token", a["auth_token"]), el("perms", "delete"), el("user", "", **user)))
    if method == "flickr.people.getInfo":
        return ok(el("person", "", nsid=a.get("user_id", ""), ispro=m.is_pro))
    if method == "flickr.photosets.getList":
        return ok('<photosets cancreate="1">%s</photosets>' % "".join(
            el("photoset", "", id=s["id"], primary=s["primary"], photos=len(s["photos"])) for s in m.sets.values()))
    if method in ("upload", "replace"):
        if method == "replace":
            photo = get_photo(m, a)
            photo["bytes"] = a["__file"]
            photo["posted"] = photo["lastupdate"] = m.tick()
            return ok(el("photoid", photo["id"], secret="s", originalsecret="o"))
        pid = m.new_id()
        m.photos[pid] = {"id": pid, "title": a.get("title", ""), "description": a.get("description", ""), "tags": [],
                         "ispublic": a.get("is_public", "1"), "isfriend": a.get("is_friend", "0"),
                         "isfamily": a.get("is_family", "0"), "permcomment": "3", "permaddmeta": "2",
                         "lat": "", "lon": "", "accuracy": "", "bytes": a["__file"], "file_name": a["__file_name"], "posted": m.tick()}
        m.photos[pid]["lastupdate"] = m.photos[pid]["posted"]
        return ok(el("photoid", pid))
    if method == "flickr.photosets.create":
        primary = get_photo(m, a, "primary_photo_id")
        sid = m.new_id()
        m.sets[sid] = {"id": sid, "title": a.get("title", ""), "description": a.get("description", ""),
                       "primary": primary["id"], "photos": [primary["id"]]}
        return ok(el("photoset", "", id=sid, url="https://example.invalid/sets/" + sid))
    if method.startswith("flickr.photosets."):
        photoset = m.sets.get(a.get("photoset_id"))
        if photoset is None:
            raise Fail(1, "Photoset not found")
        if method == "flickr.photosets.addPhoto":
            photo = get_photo(m, a)
            if photo["id"] in photoset["photos"]:
                raise Fail(3, "Photo already in set")
            photoset["photos"].append(photo["id"])
            return ok()
        if method == "flickr.photosets.editMeta":
            photoset["title"], photoset["description"] = a.get("title", ""), a.get("description", "")
            return ok()
        if method == "flickr.photosets.editPhotos":
            ids = [x for x in a.get("photo_ids", "").split(",") if x]
            if a.get("primary_photo_id") not in ids or any(x not in m.photos for x in ids):
                raise Fail(2, "Primary photo not in list")
            photoset["photos"], photoset["primary"] = ids, a["primary_photo_id"]
            return ok()
        if method == "flickr.photosets.delete":
            del m.sets[photoset["id"]]
            return ok()
        if method == "flickr.photosets.getInfo":
            return ok(el("photoset", "", id=photoset["id"], owner=NSID, primary=photoset["primary"],
                         photos=len(photoset["photos"])).replace("></photoset>", ">%s%s</photoset>" % (
                             el("title", photoset["title"]), el("description", photoset["description"]))))
        if method == "flickr.photosets.getPhotos":
            return ok('<photoset id=%s primary=%s>%s</photoset>' % (quoteattr(photoset["id"]), quoteattr(photoset["primary"]), "".join(
                el("photo", "", id=p, title=m.photos[p]["title"], isprimary=int(p == photoset["primary"]))
                for p in photoset["photos"] if p in m.photos)))
    if method.startswith("flickr.photos."):
        photo = get_photo(m, a)
        if re.match(r"flickr\.photos\.(set|geo\.)", method):
            photo["lastupdate"] = m.tick()
        if method == "flickr.photos.getInfo":
            return ok(photo_info(state, photo))
        if method == "flickr.photos.getSizes":
            origin = "https://%s:%d" % (state.args.bind, state.args.port)
            return ok("<sizes>%s%s</sizes>" % (
                el("size", "", label="Thumbnail", width="100", height="75", source=origin + "/flickr/photos/%s_t.jpg" % photo["id"]),
                el("size", "", label="Original", width="4000", height="3000", source=origin + "/flickr/photos/%s.jpg" % photo["id"])))
        if method == "flickr.photos.delete":
            del m.photos[photo["id"]]
            for photoset in m.sets.values():
                if photo["id"] in photoset["photos"]:
                    photoset["photos"].remove(photo["id"])
            return ok()
        if method == "flickr.photos.setMeta":
            photo["title"], photo["description"] = a.get("title", ""), a.get("description", "")
            return ok()
        if method == "flickr.photos.getPerms":
            return ok(el("perms", "", id=photo["id"], ispublic=photo["ispublic"], isfriend=photo["isfriend"],
                         isfamily=photo["isfamily"], permcomment=photo["permcomment"], permaddmeta=photo["permaddmeta"]))
        if method == "flickr.photos.setPerms":
            for key, field in (("is_public", "ispublic"), ("is_friend", "isfriend"), ("is_family", "isfamily"),
                               ("perm_comment", "permcomment"), ("perm_addmeta", "permaddmeta")):
                if key not in a:
                    raise Fail(100, "setPerms without " + key)
                photo[field] = a[key]
            return ok()
        if method == "flickr.photos.setTags":
            photo["tags"] = split_tags(a.get("tags", ""))
            return ok()
        if method == "flickr.photos.geo.setLocation":
            photo["lat"], photo["lon"], photo["accuracy"] = a.get("lat", ""), a.get("lon", ""), a.get("accuracy", "16")
            return ok()
        if method == "flickr.photos.geo.removeLocation":
            if not photo["lat"]:
                raise Fail(2, "Photo has no location information")
            photo["lat"] = photo["lon"] = photo["accuracy"] = ""
            return ok()
    raise Fail(112, "Method not found")


def get_photo(m, a, key="photo_id"):
    photo = m.photos.get(a.get(key))
    if photo is None:
        raise Fail(1, "Photo not found")
    return photo
