#!/usr/bin/env python3
# Writes attributed-string.archive, a keyed archive laid out by hand in the
# platform's form (independently of the library's own archiver): the root is
# an NSArray of three attributed strings.
#   0: NSMutableAttributedString "Hello, wörld 😀!" whose text is an
#      NSMutableString class dictionary ("NS.string"), with three runs over two
#      distinct attribute dictionaries: (5, 0) (8, 1) (3, 0) in UTF-16 units;
#   1: NSAttributedString "plain" with one run, "NSAttributes" a dictionary;
#   2: NSAttributedString of 200 "x" with runs (130, 0) (70, 1): the first
#      run length takes two varint bytes.
# Attribute values are plain strings and numbers.
# Run: python3 make_attributed_string.py (writes beside this script).

import os
import plistlib
from plistlib import UID

objects = ["$null"]
classes = {}


def append(entry):
    objects.append(entry)
    return UID(len(objects) - 1)


def class_entry(name, superclasses):
    if name not in classes:
        classes[name] = append({"$classname": name, "$classes": [name] + superclasses + ["NSObject"]})
    return classes[name]


def reserve():
    objects.append(None)
    return len(objects) - 1


def dictionary(entries):
    index = reserve()
    entry = {"NS.keys": [append(k) for k in entries], "NS.objects": [append(v) for v in entries.values()]}
    entry["$class"] = class_entry("NSDictionary", [])
    objects[index] = entry
    return UID(index)


def array(uids):
    index = reserve()
    objects[index] = {"NS.objects": uids, "$class": class_entry("NSArray", [])}
    return UID(index)


def varints(pairs):
    out = bytearray()
    for pair in pairs:
        for value in pair:
            while value >= 0x80:
                out.append((value & 0x7F) | 0x80)
                value >>= 7
            out.append(value)
    return bytes(out)


def attributed(text, attributes, info, mutable):
    index = reserve()
    entry = {}
    if mutable:
        text_index = reserve()
        objects[text_index] = {"NS.string": text, "$class": class_entry("NSMutableString", ["NSString"])}
        entry["NSString"] = UID(text_index)
    else:
        entry["NSString"] = append(text)
    entry["NSAttributes"] = attributes
    if info is not None:
        entry["NSAttributeInfo"] = append(varints(info))
    if mutable:
        entry["$class"] = class_entry("NSMutableAttributedString", ["NSAttributedString"])
    else:
        entry["$class"] = class_entry("NSAttributedString", [])
    objects[index] = entry
    return UID(index)


root = reserve()
styled = attributed(
    "Hello, w\u00f6rld \U0001F600!",
    array([dictionary({"NSFont": "Helvetica-Bold", "size": 12}), dictionary({})]),
    [(5, 0), (8, 1), (3, 0)],
    True,
)
plain = attributed("plain", dictionary({"NSFont": "Courier", "weight": 2.5}), None, False)
long_runs = attributed("x" * 200, array([dictionary({"k": 1}), dictionary({"k": 2})]), [(130, 0), (70, 1)], False)
objects[root] = {"NS.objects": [styled, plain, long_runs], "$class": class_entry("NSArray", [])}

archive = {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": UID(root)}, "$objects": objects}
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "attributed-string.archive")
with open(path, "wb") as fp:
    plistlib.dump(archive, fp, fmt=plistlib.FMT_BINARY, sort_keys=False)
