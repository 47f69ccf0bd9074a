#!/usr/bin/python3
"""bridge-copyright.py COPYRIGHT BRIDGE_DIR: the copyright file of
tolvar-opcua-bridge on standard output, in the machine-readable format: the
project's own file COPYRIGHT, then for each licence of the bridge's modules
(as installed in BRIDGE_DIR, /usr/lib/tolvar/opcua-bridge under the package
root) one Files paragraph naming its modules with their copyright holders,
and one License paragraph with the licence's text as a module ships it.

A module whose package.json names no licence, or a licence that no module
ships the text of, stops the build: KNOWN below says it, from the module's
own files, or the file would be wrong."""

import json
import os
import re
import sys

INSTALLED = "usr/lib/tolvar/opcua-bridge"

# What a module's package.json leaves out, read from its other files.
KNOWN = {
    # README.md: "free to use under the terms of the MIT license"; index.js:
    # "Copyright (c) 2012 Mathieu Turcotte".
    "precond": {"license": "MIT", "holders": ["2012 Mathieu Turcotte"]},
}

# The MIT licence's text, for a module that names it and ships none (its
# copyright line is in the Files paragraph).
MIT = """Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE."""

# Licences Debian keeps the text of: referred to, not copied.
COMMON = {
    "Apache-2.0": "the Apache License, Version 2.0",
    "MPL-2.0": "the Mozilla Public License, Version 2.0",
    "CC0-1.0": "the Creative Commons CC0 1.0 Universal licence",
}

LICENSE_FILE = re.compile(r"^(licen[cs]e|copying)(\.(md|txt|markdown))?$", re.I)
# "Copyright (c) 2014-2024 Etienne Rossignon", "Copyright 2019 Google LLC",
# "(c) Sindre Sorhus", "© 2020 ...": a sign or a year after the word.
COPYRIGHT_LINE = re.compile(r"^\s*(?:copyright\s*(?:\(c\)|©)|copyright\s+(?=[0-9])|(?:\(c\)|©)\s*(?=[0-9]))\s*(.+?)\s*$",
                            re.I)


def modules(root):
    """(path from root, package.json) of every module under root/node_modules,
    scoped ones (@scope/name) and a module's own modules among them."""
    found = []
    for folder, dirs, files in os.walk(os.path.join(root, "node_modules")):
        dirs.sort()
        parent = os.path.dirname(folder)
        scoped = os.path.basename(parent).startswith("@") and os.path.basename(os.path.dirname(parent)) == "node_modules"
        if "package.json" in files and (os.path.basename(parent) == "node_modules" or scoped):
            with open(os.path.join(folder, "package.json"), encoding="utf-8") as f:
                found.append((os.path.relpath(folder, root), json.load(f)))
    return found


def licence_of(package):
    known = KNOWN.get(package.get("name"), {})
    value = package.get("license") or known.get("license")
    if isinstance(value, dict):
        value = value.get("type")
    if not value and isinstance(package.get("licenses"), list):
        value = " or ".join(entry.get("type", "") for entry in package["licenses"])
    return value.strip("()") if value else None


def licence_text(folder):
    for name in sorted(os.listdir(folder)):
        if LICENSE_FILE.match(name) and os.path.isfile(os.path.join(folder, name)):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                return f.read()
    return None


def holders(package, text):
    known = KNOWN.get(package.get("name"), {})
    if known.get("holders"):
        return known["holders"]
    found = []
    for line in (text or "").splitlines():
        m = COPYRIGHT_LINE.match(line)
        # A year alone names nobody: the holder is on another line.
        if m and re.search(r"[A-Za-z]", m.group(1)):
            found.append(re.sub(r"^(?:\(c\)|©)\s*", "", m.group(1)))
    if found:
        return found
    author = package.get("author")
    if isinstance(author, dict):
        author = author.get("name")
    return [author] if author else ["the authors of %s" % package["name"]]


def generic(text):
    """A licence's text without the lines that name one module's holders."""
    lines = [line.rstrip() for line in text.strip("\n").splitlines() if not COPYRIGHT_LINE.match(line)]
    while lines and not lines[0].strip():
        lines.pop(0)
    return "\n".join(lines)


def indented(text):
    return "\n".join(" " + (line if line.strip() else ".") for line in text.splitlines())


def main():
    own, root = sys.argv[1], sys.argv[2]
    by_licence = {}
    texts = {}
    for path, package in modules(root):
        licence = licence_of(package)
        if not licence:
            sys.exit("bridge-copyright: %s names no licence; say it in KNOWN" % path)
        text = licence_text(os.path.join(root, path))
        by_licence.setdefault(licence, []).append((path, holders(package, text)))
        if text and licence not in texts:
            texts[licence] = generic(text)
    with open(own, encoding="utf-8") as f:
        out = [f.read().rstrip("\n")]
    for licence in sorted(by_licence):
        entries = by_licence[licence]
        files = "\n ".join("%s/%s/*" % (INSTALLED, path) for path, _ in entries)
        seen = []
        for _, names in entries:
            for name in names:
                if name not in seen:
                    seen.append(name)
        out.append("Files: %s\nCopyright: %s\nLicense: %s" % (files, "\n ".join(seen), licence))
    for licence in sorted(by_licence):
        if licence in COMMON:
            out.append("License: %s\n On Debian systems, the full text of %s is in\n /usr/share/common-licenses/%s."
                       % (licence, COMMON[licence], licence))
            continue
        text = texts.get(licence) or (MIT if licence == "MIT" else None)
        if not text:
            sys.exit("bridge-copyright: no module ships the text of %s" % licence)
        out.append("License: %s\n%s" % (licence, indented(text)))
    print("\n\n".join(out))


if __name__ == "__main__":
    main()
