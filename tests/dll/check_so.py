#!/usr/bin/env python3
"""Checks a Linux shared object's dynamic section and symbol table.

The module may need only the C library and the maths library (the C++
runtime and libgcc are linked in statically), must not carry a search path
or text relocations, and must export exactly the names given. The newest
C library symbol version it needs sets the oldest distribution that can
load it: at most 2.17, which every distribution of the last ten years has.

usage: check_so.py READELF SO EXPORT [EXPORT...]
"""
import re
import subprocess
import sys

ALLOWED_NEEDED = {"libc.so.6", "libm.so.6"}
NEWEST_GLIBC = (2, 17)


def readelf(tool, *args):
    return subprocess.run([tool, "--wide", *args], check=True, capture_output=True,
                          text=True).stdout


def main():
    tool, so, expected = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    dynamic = readelf(tool, "--dynamic", so)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    tags = set(re.findall(r"^\s*0x[0-9a-f]+\s+\((\w+)\)", dynamic, re.M))

    exports = set()
    versions = set()
    for line in readelf(tool, "--dyn-syms", so).splitlines():
        # Num: Value Size Type Bind Vis Ndx Name
        fields = line.split()
        if len(fields) < 8 or not fields[0].rstrip(":").isdigit():
            continue
        bind, ndx, name = fields[4], fields[6], fields[7]
        if ndx == "UND":
            versions.update(re.findall(r"@GLIBC_([0-9.]+)", name))
        elif bind in ("GLOBAL", "WEAK", "UNIQUE"):
            exports.add(name.split("@")[0])

    problems = []
    if not needed:
        problems.append("no dynamic section with NEEDED entries found")
    extra = [name for name in needed if name not in ALLOWED_NEEDED]
    if extra:
        problems.append("needs %s" % ", ".join(extra))
    for tag in ("RPATH", "RUNPATH", "TEXTREL"):
        if tag in tags:
            problems.append("has %s" % tag)
    if exports != expected:
        problems.append("exports %s, expected %s" % (sorted(exports), sorted(expected)))
    def key(version):
        return tuple(int(part) for part in version.split("."))
    newest = max(versions, key=key, default=None)
    if newest and key(newest) > NEWEST_GLIBC:
        problems.append("needs GLIBC_%s, newer than %d.%d" % ((newest,) + NEWEST_GLIBC))
    for problem in problems:
        print("%s: %s" % (so, problem))
    if problems:
        return 1
    print("%s: needs %s; exports %s; newest GLIBC version needed: %s"
          % (so, ", ".join(needed), ", ".join(sorted(exports)), newest))
    return 0


if __name__ == "__main__":
    sys.exit(main())
