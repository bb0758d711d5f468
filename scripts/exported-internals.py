#!/usr/bin/env python3
"""Lists the symbols a library exports that belong to its internals rather than to its installed
headers, one demangled name a line (exit status 1 when there is any).

A symbol is internal when a namespace or class enclosing it is not named in any installed header
(a helper namespace of one source file, a class of the implementation, a third-party library's
templates instantiated inside), or when it lies inside a detail namespace (Detail, <Name>Detail) or
a class's Impl and the headers do not name it there (<scope>::<name>, as an inline function of a
header calling into such a namespace does).

A function at namespace scope is internal as well when no installed header declares it with its
parameters: its name is declared nowhere, or only overloads of it whose parameters differ (a helper
declared in a private header beside a public overload of the same name). Parameters are compared by
their kind (the type's last name, pointer and reference marks); a header's type that may be an alias
matches any type of the same marks.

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


FUNDAMENTAL = {"void", "bool", "char", "wchar_t", "char16_t", "char32_t", "short", "int", "long", "float",
               "double", "signed", "unsigned", "long long", "unsigned char", "signed char", "unsigned short",
               "unsigned int", "unsigned long", "unsigned long long", "long double"}
# What the standard library's names are in a demangled signature.
STANDARD = {"string": "basic_string", "ostringstream": "basic_ostringstream", "istringstream": "basic_istringstream",
            "stringstream": "basic_stringstream", "ostream": "basic_ostream", "istream": "basic_istream",
            "iostream": "basic_iostream", "string_view": "basic_string_view",
            "size_t": "unsigned long", "uint64_t": "unsigned long", "int64_t": "long", "uint32_t": "unsigned int",
            "int32_t": "int", "uint16_t": "unsigned short", "int16_t": "short", "uint8_t": "unsigned char",
            "int8_t": "signed char", "ptrdiff_t": "long", "ssize_t": "long", "time_t": "long"}
KNOWN = FUNDAMENTAL | set(STANDARD.values())
NOT_A_DECLARATION = {"return", "new", "delete", "else", "throw", "case", "sizeof", "co_return", "co_await"}


def split_top(text, separator=","):
    """Splits at separators outside (), <> and []."""
    parts, depth, current = [], 0, ""
    for c in text:
        if c in "(<[":
            depth += 1
        elif c in ")>]":
            depth -= 1
        if c == separator and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return [p.strip() for p in parts if p.strip()]


def kind(parameter, named):
    """(type's last name, pointer and reference marks) of a parameter; the name None when the
    parameter is not a plain type (a function pointer, a pack)."""
    if "(" in parameter or "..." in parameter:
        return (None, "")
    if named:
        parameter = split_top(parameter, "=")[0] if "=" in parameter else parameter
    marks = "".join(c for c in parameter if c in "*&")
    words = re.sub(r"<.*>", "", parameter)
    words = [w for w in re.findall(r"[A-Za-z_][A-Za-z0-9_:]*", words) if w not in ("const", "volatile", "struct",
                                                                                   "class", "enum", "typename")]
    if named and len(words) > 1 and words[-1] not in FUNDAMENTAL:
        words = words[:-1]  # the parameter's own name
    if not words:
        return (None, marks)
    if all(w in FUNDAMENTAL for w in words):
        return (" ".join(words).replace("signed char", "signed char"), marks)
    name = words[-1].split("::")[-1]
    return (STANDARD.get(name, name), marks)


def parameters_match(declared, demangled):
    if declared in (["void"], []):
        declared = []
    if len(declared) != len(demangled):
        return False
    for d, m in zip(declared, demangled):
        d_name, d_marks = kind(d, True)
        m_name, m_marks = kind(m, False)
        if d_name is None or m_name is None:
            continue
        if d_marks != m_marks:
            return False
        if d_name in KNOWN and d_name != m_name:
            return False
    return True


CALL = re.compile(r"(?<![A-Za-z0-9_.>:])([A-Za-z_][A-Za-z0-9_]*)\s*\(")
PREVIOUS = re.compile(r"([A-Za-z0-9_]+|[*&>])$")


class Headers:
    """The installed headers' text, with where each name is followed by "(" found in one pass."""

    def __init__(self, text):
        self.text = text
        self.calls = {}
        for match in CALL.finditer(text):
            self.calls.setdefault(match.group(1), []).append((match.start(), match.end()))
        self.found = {}

    def declarations(self, name):
        """The parameter lists of what looks like a declaration of `name` in the headers' text."""
        if name not in self.found:
            self.found[name] = [self.parameters(start, end) for start, end in self.calls.get(name, [])
                                if self.declares(start)]
        return self.found[name]

    def declares(self, start):
        """Whether the word or mark before a name at `start` makes it a declaration (a type, not a
        keyword such as return)."""
        text = self.text
        while start > 0 and text[start - 1].isspace():
            start -= 1
        previous = PREVIOUS.search(text[max(0, start - 64):start])
        return previous is not None and previous.group(1) not in NOT_A_DECLARATION

    def parameters(self, start, end):
        text = self.text
        depth, i = 1, end
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        return split_top(text[end:i - 1])


def undeclared_function(demangled, namespaces, headers):
    """True for a function at namespace scope that no header declares with these parameters."""
    open_paren = demangled.find("(")
    if open_paren < 0 or demangled.endswith("]") or "<" in demangled[:open_paren]:
        return False  # data, a template's instance
    qualified = re.sub(r"\[abi:[^\]]*\]", "", demangled[:open_paren])
    parts = qualified.split("::")
    if len(parts) < 2 or parts[-1].startswith("operator") or parts[-1].startswith("~"):
        return False
    if any(scope not in namespaces for scope in parts[:-1]):
        return False  # a member of a class: its class's header declares it
    depth, end = 0, open_paren
    for end in range(open_paren, len(demangled)):
        depth += {"(": 1, ")": -1}.get(demangled[end], 0)
        if depth == 0:
            break
    parameters = split_top(demangled[open_paren + 1:end])
    return not any(parameters_match(declared, parameters) for declared in headers.declarations(parts[-1]))


def main():
    include, libraries = sys.argv[1], sys.argv[2:]
    text = []
    for root, _, files in os.walk(include):
        for f in files:
            with open(os.path.join(root, f), errors="replace") as header:
                text.append(header.read())
    text = "\n".join(text)
    words = set(WORD.findall(text))
    namespaces = set(re.findall(r"\bnamespace\s+([A-Za-z_][A-Za-z0-9_]*)\s*\{", text))
    headers = Headers(text)
    found = False
    for library in libraries:
        listing = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                                 text=True).stdout
        internal = []
        functions = []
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
            else:
                functions.append(symbol)
        if functions:
            demangled = subprocess.run(["c++filt"], input="\n".join(functions), check=True, capture_output=True,
                                       text=True).stdout.splitlines()
            internal += [symbol for symbol, name in zip(functions, demangled)
                         if undeclared_function(name, namespaces, headers)]
        if internal:
            found = True
            demangled = subprocess.run(["c++filt"], input="\n".join(internal), check=True, capture_output=True,
                                       text=True).stdout.splitlines()
            for name in sorted(set(demangled)):
                print("%s: %s" % (os.path.basename(library), name))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
