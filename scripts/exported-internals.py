#!/usr/bin/env python3
"""Lists the symbols a library exports that belong to its internals rather than to its installed
headers, one demangled name a line (exit status 1 when there is any).

A symbol is internal when a namespace or class enclosing it is not named in any installed header
(a helper namespace of one source file, a class of the implementation, a third-party library's
templates instantiated inside), or when it lies inside a detail namespace (Detail, <Name>Detail) or
a class's Impl and the headers do not name it there (<scope>::<name>, as an inline function of a
header calling into such a namespace does).

Usage: exported-internals.py <installed include dir> <library>...
"""
import os
import re
import subprocess
import sys

WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def leading_names(symbol):
    """The source names of the qualified name a mangled symbol starts with (its own name, with the
    namespaces and classes enclosing it), or [] when it has none (a plain C name, std::...)."""
    if not symbol.startswith("_Z"):
        return []
    i = 2
    for special in ("TV", "TI", "TS", "GVZ", "Z"):  # vtable, type information, guard, local static
        if symbol.startswith(special, i):
            i += len(special)
            break
    else:
        thunk = re.match(r"T[hv]n?\d+_(n\d+_)?", symbol[i:])
        if thunk:
            i += thunk.end()
    if symbol.startswith("N", i):
        i += 1
        while i < len(symbol) and symbol[i] in "rVKRO":
            i += 1
    if symbol.startswith("St", i):
        return []
    names = []
    while True:
        length = re.match(r"\d+", symbol[i:])
        if not length:
            return names
        i += length.end()
        n = int(length.group(0))
        names.append(symbol[i:i + n])
        i += n


def is_detail(name):
    return name == "Impl" or name.endswith("Detail")


def main():
    include, libraries = sys.argv[1], sys.argv[2:]
    text = []
    for root, _, files in os.walk(include):
        for f in files:
            with open(os.path.join(root, f), errors="replace") as header:
                text.append(header.read())
    text = "\n".join(text)
    words = set(WORD.findall(text))
    found = False
    for library in libraries:
        listing = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                                 text=True).stdout
        internal = []
        for line in listing.splitlines():
            symbol = line.split()[-1]
            names = leading_names(symbol)
            if not names:
                continue
            unnamed = any(name not in words for name in names[:-1])
            hidden_detail = any(is_detail(name) for name in names) and \
                "%s::%s" % (names[-2], names[-1]) not in text if len(names) > 1 else False
            if unnamed or hidden_detail:
                internal.append(symbol)
        if internal:
            found = True
            demangled = subprocess.run(["c++filt"], input="\n".join(internal), check=True, capture_output=True,
                                       text=True).stdout.splitlines()
            for name in sorted(set(demangled)):
                print("%s: %s" % (os.path.basename(library), name))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
