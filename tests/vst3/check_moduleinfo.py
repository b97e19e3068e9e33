#!/usr/bin/env python3
"""Checks that a bundle's moduleinfo.json is a document hosts can read: in
Contents/Resources, where they look (not in Contents), valid JSON with the
keys and value types hosts look for, and no class without a vendor (hosts
give such a class the factory's). What the values say is compared with the
loaded module by the VST3 test host.

usage: check_moduleinfo.py BUNDLE-DIR MODULE-NAME
"""
import json
import os
import re
import sys

FACTORY_FLAGS = ("Unicode", "Classes Discardable", "Component Non Discardable")
CLASS_TEXTS = ("Category", "Name", "Vendor", "Version", "SDKVersion")


def problems(info, module_name):
    if not isinstance(info, dict):
        yield "not an object"
        return
    if info.get("Name") != module_name:
        yield "Name is not %r" % module_name
    if not isinstance(info.get("Version"), str):
        yield "Version is not a text"
    factory = info.get("Factory Info")
    if not isinstance(factory, dict):
        yield "no Factory Info"
    else:
        for key in ("Vendor", "URL", "E-Mail"):
            if not isinstance(factory.get(key), str):
                yield "Factory Info %s is not a text" % key
        flags = factory.get("Flags")
        if not isinstance(flags, dict) or any(
                not isinstance(flags.get(key), bool) for key in FACTORY_FLAGS):
            yield "Factory Info Flags are not the three booleans"
    classes = info.get("Classes")
    if not isinstance(classes, list) or not classes:
        yield "no Classes"
        return
    cids = set()
    for k, entry in enumerate(classes):
        if not isinstance(entry, dict):
            yield "class %d is not an object" % k
            continue
        cid = entry.get("CID")
        if not isinstance(cid, str) or not re.fullmatch(r"[0-9A-F]{32}", cid):
            yield "class %d CID is not 32 upper-case hex digits" % k
        cids.add(cid)
        for key in CLASS_TEXTS:
            if not isinstance(entry.get(key), str):
                yield "class %d %s is not a text" % (k, key)
        if entry.get("Vendor") == "":
            yield "class %d Vendor is empty" % k
        subs = entry.get("Sub Categories")
        if not isinstance(subs, list) or any(not isinstance(s, str) or not s or "|" in s
                                             for s in subs):
            yield "class %d Sub Categories is not a list of parts" % k
        for key in ("Class Flags", "Cardinality"):
            value = entry.get(key)
            if not isinstance(value, int) or isinstance(value, bool) or value < 0:
                yield "class %d %s is not a number" % (k, key)
        if not isinstance(entry.get("Snapshots"), list):
            yield "class %d Snapshots is not a list" % k
    if len(cids) != len(classes):
        yield "two classes share a CID"


def main():
    bundle, module_name = sys.argv[1], sys.argv[2]
    stray = os.path.join(bundle, "Contents", "moduleinfo.json")
    if os.path.exists(stray):
        print("%s: hosts never read it there" % stray)
        return 1
    path = os.path.join(bundle, "Contents", "Resources", "moduleinfo.json")
    with open(path, encoding="utf-8") as file:
        try:
            info = json.load(file)
        except ValueError as error:
            print("%s: not JSON: %s" % (path, error))
            return 1
    found = list(problems(info, module_name))
    for problem in found:
        print("%s: %s" % (path, problem))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
