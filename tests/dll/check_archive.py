#!/usr/bin/env python3
"""Installs a build tree as the build command does and checks one of the
release archives it writes: the archive holds exactly the expected files,
each the same as the installed one.

An expected entry is a file path inside the archive, or "@" and the path of
an LV2 manifest, which stands for the manifest and every file it names
relative to its own folder (module, description, presets).

usage: check_archive.py CMAKE BUILD-DIR WORK-DIR ARCHIVE FOLDER ENTRY...
  ARCHIVE and FOLDER (the folder the archive's paths start in) are relative
  to the install prefix.
"""
import filecmp
import os
import re
import shutil
import subprocess
import sys


def manifest_files(manifest, root):
    """The manifest and the files it names, as paths inside the archive."""
    folder = os.path.dirname(manifest)
    with open(os.path.join(root, manifest), encoding="utf-8") as file:
        text = file.read()
    names = {os.path.join(folder, name) for name in re.findall(r"<([^<>:#]+)>", text)}
    return names | {manifest}


def main():
    cmake, build, work, archive, folder = sys.argv[1:6]
    entries = sys.argv[6:]
    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "dist")
    subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    root = os.path.join(prefix, folder)

    expected = set()
    for entry in entries:
        expected |= manifest_files(entry[1:], root) if entry.startswith("@") else {entry}
    listing = subprocess.run([cmake, "-E", "tar", "tf", os.path.join(prefix, archive)],
                             check=True, capture_output=True, text=True).stdout.split("\n")
    members = {name for name in listing if name and not name.endswith("/")}

    problems = ["missing: %s" % name for name in sorted(expected - members)]
    problems += ["not expected: %s" % name for name in sorted(members - expected)]
    extracted = os.path.join(work, "extracted")
    os.makedirs(extracted)
    subprocess.run([cmake, "-E", "tar", "xf", os.path.join(prefix, archive)], check=True,
                   cwd=extracted)
    for name in sorted(members & expected):
        if not filecmp.cmp(os.path.join(extracted, name), os.path.join(root, name),
                           shallow=False):
            problems.append("differs from the installed file: %s" % name)
    for problem in problems:
        print("%s: %s" % (archive, problem))
    if problems:
        return 1
    print("%s: %s" % (archive, ", ".join(sorted(members))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
