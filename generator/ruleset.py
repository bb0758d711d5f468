#!/usr/bin/env python3
"""Encoder and decoder of compiled endpoint rule sets (magic "RDPE").

A rule set is written from a readable JSON description:

    {
      "version": "1.1",
      "parameters": [
        {"name": "UseFIPS", "type": "boolean", "default": false, "required": true,
         "builtIn": "VEXA::UseFIPS"},
        {"name": "Region", "type": "string", "builtIn": "VEXA::Region"}
      ],
      "conditions": [
        {"fn": "isSet", "argv": [{"ref": "Region"}]},
        {"fn": "partition", "argv": [{"ref": "Region"}], "assign": "PartitionResult"},
        {"fn": "booleanEquals",
         "argv": [{"fn": "getAttr", "argv": [{"ref": "PartitionResult"}, "supportsFIPS"]}, true]}
      ],
      "results": [
        {"error": "Invalid Configuration: Missing Region"},
        {"url": "https://svc.{Region}.{PartitionResult#dnsSuffix}", "properties": "{...}"},
        {"url": {"ref": "Endpoint"}}
      ],
      "root": "node 1",
      "nodes": [
        {"node": 1, "condition": 0, "then": "node 2", "else": "result 1"}
      ]
    }

Arguments: a JSON string is a string (0x01, may hold {Name} and {Name#attr} templates), true or
false a boolean (0x02), {"ref": name} the value of a parameter or variable (0x04) and
{"fn": name, "argv": [...]} a nested call (0x05). Functions are named (isSet, getAttr,
stringEquals, booleanEquals, isValidHostLabel, partition, parseResourceName) or given by id.
Node references are "node N", "result K", "none" (no result), "true" or "false". The terminal
node 0 is implicit; "nodes" lists nodes 1, 2, ... in order. Results are numbered from 1.

Strings are stored once each, in the order of their first use when the rule set is read from the
front, each followed by "$$".

Usage:
    ruleset.py encode DESCRIPTION.json -o OUT.bin
    ruleset.py cpp DESCRIPTION.json [-o OUT.inc]     C++ array initializer
    ruleset.py decode RULESET.bin                    the JSON description back
    ruleset.py dump RULESET.bin|DESCRIPTION.json     a listing for debugging
"""

import argparse
import json
import os
import struct
import sys

MAGIC = b"RDPE"
RESULT_BASE = 100000000
SEPARATOR = b"$$"

FUNCTIONS = {
    "isSet": (0, 1),
    "getAttr": (2, 2),
    "stringEquals": (4, 2),
    "booleanEquals": (5, 2),
    "isValidHostLabel": (11, 2),
    "partition": (12, 1),
    "parseResourceName": (13, 1),
}
FUNCTION_NAMES = {fid: name for name, (fid, _) in FUNCTIONS.items()}
TYPES = {"string": 1, "boolean": 2}
TYPE_NAMES = {v: k for k, v in TYPES.items()}
REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class RuleSetError(ValueError):
    """A description that cannot be encoded, or bytes that are not a rule set."""


# --------------------------------------------------------------------------------------------
# Encoding


class _Encoder:
    def __init__(self):
        self.table = bytearray()
        self.offsets = {}
        self.body = bytearray()

    def string_ref(self, text):
        data = text.encode("utf-8")
        if not data:
            raise RuleSetError("empty strings cannot be stored (length 0 means no string)")
        if text not in self.offsets:
            self.offsets[text] = len(self.table)
            self.table += data + SEPARATOR
        offset = self.offsets[text]
        if offset > 0xFFFF or len(data) > 0xFFFF:
            raise RuleSetError("string table too large")
        self.body += struct.pack("<HH", offset, len(data))

    def no_string(self):
        self.body += struct.pack("<HH", 0, 0)

    def u8(self, value):
        self.body += struct.pack("<B", value)

    def u16(self, value):
        self.body += struct.pack("<H", value)

    def i32(self, value):
        self.body += struct.pack("<i", value)


def _function(fn):
    if isinstance(fn, int):
        return fn, None
    if fn not in FUNCTIONS:
        raise RuleSetError("unknown function %r" % fn)
    return FUNCTIONS[fn]


def _call(enc, names, fn, argv):
    fid, arity = _function(fn)
    if arity is not None and len(argv) != arity:
        raise RuleSetError("%s takes %d arguments, not %d" % (fn, arity, len(argv)))
    enc.u8(fid)
    enc.u16(len(argv))
    for arg in argv:
        _expression(enc, names, arg)


def _expression(enc, names, arg):
    if isinstance(arg, bool):
        enc.u8(0x02)
        enc.u8(1 if arg else 0)
    elif isinstance(arg, str):
        enc.u8(0x01)
        enc.string_ref(arg)
    elif isinstance(arg, dict) and "ref" in arg:
        if arg["ref"] not in names:
            raise RuleSetError("reference to unknown name %r" % arg["ref"])
        enc.u8(0x04)
        enc.string_ref(arg["ref"])
    elif isinstance(arg, dict) and "fn" in arg:
        enc.u8(0x05)
        _call(enc, names, arg["fn"], arg.get("argv", []))
    else:
        raise RuleSetError("not an argument: %r" % (arg,))


def _node_ref(ref, node_count, result_count):
    if isinstance(ref, int):
        return ref
    if ref == "true":
        return 1
    if ref == "false":
        return -1
    if ref == "none":
        return RESULT_BASE
    kind, _, number = ref.partition(" ")
    if kind == "node" and number.isdigit() and 1 <= int(number) < node_count:
        return int(number) + 1
    if kind == "result" and number.isdigit() and 1 <= int(number) <= result_count:
        return RESULT_BASE + int(number)
    raise RuleSetError("bad node reference %r" % ref)


def encode(description):
    """Returns the compiled bytes of a rule-set description (a dict as documented above)."""
    enc = _Encoder()
    enc.string_ref(description.get("version", "1.1"))

    parameters = description["parameters"]
    names = {p["name"] for p in parameters}
    names |= {c["assign"] for c in description["conditions"] if "assign" in c}

    enc.u16(len(parameters))
    for p in parameters:
        enc.u8(TYPES[p["type"]])
        enc.string_ref(p["name"])
        if "default" in p:
            if p["type"] != "boolean":
                raise RuleSetError("only boolean parameters have defaults: %s" % p["name"])
            enc.u8(1)
            enc.u8(1 if p["default"] else 0)
        else:
            enc.u8(0)
        enc.u8(1 if p.get("required", False) else 0)
        if "builtIn" in p:
            enc.u8(1)
            enc.string_ref(p["builtIn"])
        else:
            enc.u8(0)

    conditions = description["conditions"]
    enc.u16(len(conditions))
    for c in conditions:
        enc.u8(0x10)
        _call(enc, names, c["fn"], c["argv"])
        if "assign" in c:
            enc.u8(1)
            enc.string_ref(c["assign"])
        else:
            enc.u8(0)

    results = description["results"]
    enc.u16(len(results))
    for r in results:
        if "error" in r:
            enc.u8(0x21)
            enc.u8(0x01)
            enc.string_ref(r["error"])
            continue
        enc.u8(0x20)
        url = r["url"]
        if not isinstance(url, str) and not (isinstance(url, dict) and "ref" in url):
            raise RuleSetError("an endpoint URL is a template or a reference: %r" % (url,))
        _expression(enc, names, url)
        if r.get("properties"):
            enc.string_ref(r["properties"])
        else:
            enc.no_string()
        enc.u16(0)

    nodes = description["nodes"]
    node_count = len(nodes) + 1
    enc.i32(_node_ref(description.get("root", "node 1"), node_count, len(results)))
    enc.i32(node_count)
    enc.u16(12 * node_count)
    enc.u16(1)
    enc.i32(-1)
    enc.i32(1)
    enc.i32(-1)
    for number, n in enumerate(nodes, start=1):
        if n.get("node", number) != number:
            raise RuleSetError("node %d is listed as node %r" % (number, n["node"]))
        if not 0 <= n["condition"] < len(conditions):
            raise RuleSetError("node %d tests unknown condition %r" % (number, n["condition"]))
        enc.i32(n["condition"])
        enc.i32(_node_ref(n["then"], node_count, len(results)))
        enc.i32(_node_ref(n["else"], node_count, len(results)))

    return MAGIC + struct.pack("<I", len(enc.table)) + bytes(enc.table) + bytes(enc.body)


# --------------------------------------------------------------------------------------------
# Decoding


class _Decoder:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        if data[:4] != MAGIC:
            raise RuleSetError("bad magic")
        self.pos = 4
        (size,) = self.unpack("<I")
        self.table = data[self.pos:self.pos + size]
        if len(self.table) != size:
            raise RuleSetError("string table runs past the end")
        self.pos += size

    def unpack(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise RuleSetError("truncated at byte %d" % self.pos)
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values

    def u8(self):
        return self.unpack("<B")[0]

    def u16(self):
        return self.unpack("<H")[0]

    def i32(self):
        return self.unpack("<i")[0]

    def string(self):
        offset, length = self.unpack("<HH")
        if length == 0:
            return None
        end = offset + length
        if self.table[end:end + 2] != SEPARATOR:
            raise RuleSetError("string reference (%d, %d) is not followed by $$" % (offset, length))
        return self.table[offset:end].decode("utf-8")

    def expression(self):
        kind = self.u8()
        if kind == 0x01:
            return self.string()
        if kind == 0x02:
            return self.u8() == 1
        if kind == 0x04:
            return {"ref": self.string()}
        if kind == 0x05:
            return self.call()
        raise RuleSetError("unknown expression kind 0x%02x" % kind)

    def call(self):
        fid = self.u8()
        argv = [self.expression() for _ in range(self.u16())]
        return {"fn": FUNCTION_NAMES.get(fid, fid), "argv": argv}


def _describe_ref(ref, node_count):
    if ref == 1:
        return "true"
    if ref == -1:
        return "false"
    if ref == RESULT_BASE:
        return "none"
    if ref > RESULT_BASE:
        return "result %d" % (ref - RESULT_BASE)
    if 2 <= ref <= node_count:
        return "node %d" % (ref - 1)
    return ref


def decode(data):
    """Returns the description of compiled rule-set bytes (the inverse of encode)."""
    dec = _Decoder(bytes(data))
    description = {"version": dec.string(), "parameters": [], "conditions": [], "results": []}

    for _ in range(dec.u16()):
        ptype = dec.u8()
        p = {"name": dec.string(), "type": TYPE_NAMES.get(ptype, ptype)}
        if dec.u8():
            p["default"] = dec.u8() == 1
        p["required"] = dec.u8() == 1
        if dec.u8():
            p["builtIn"] = dec.string()
        description["parameters"].append(p)

    for _ in range(dec.u16()):
        if dec.u8() != 0x10:
            raise RuleSetError("condition marker missing at byte %d" % (dec.pos - 1))
        c = dec.call()
        if dec.u8():
            c["assign"] = dec.string()
        description["conditions"].append(c)

    for _ in range(dec.u16()):
        kind = dec.u8()
        if kind == 0x21:
            description["results"].append({"error": dec.expression()})
        elif kind == 0x20:
            r = {"url": dec.expression()}
            properties = dec.string()
            if properties is not None:
                r["properties"] = properties
            if dec.u16() != 0:
                raise RuleSetError("header entries are not supported")
            description["results"].append(r)
        else:
            raise RuleSetError("unknown result kind 0x%02x" % kind)

    root = dec.i32()
    node_count = dec.i32()
    if dec.u16() != 12 * node_count or dec.u16() != 1:
        raise RuleSetError("bad node array header")
    if [dec.i32() for _ in range(3)] != [-1, 1, -1]:
        raise RuleSetError("node 0 is not the terminal node")
    description["root"] = _describe_ref(root, node_count)
    description["nodes"] = []
    for number in range(1, node_count):
        condition, then, other = dec.i32(), dec.i32(), dec.i32()
        description["nodes"].append({"node": number, "condition": condition,
                                     "then": _describe_ref(then, node_count),
                                     "else": _describe_ref(other, node_count)})
    if dec.pos != len(dec.data):
        raise RuleSetError("%d bytes after the last node" % (len(dec.data) - dec.pos))
    return description


# --------------------------------------------------------------------------------------------
# Output forms


def string_table(data):
    """The (offset, text) entries of the string table of compiled bytes, in stored order."""
    (size,) = struct.unpack_from("<I", data, 4)
    table = bytes(data[8:8 + size])
    entries, offset = [], 0
    while offset < len(table):
        end = table.index(SEPARATOR, offset)
        entries.append((offset, table[offset:end].decode("utf-8")))
        offset = end + len(SEPARATOR)
    return entries


def _format_arg(arg):
    if isinstance(arg, dict) and "ref" in arg:
        return arg["ref"]
    if isinstance(arg, dict):
        return "%s(%s)" % (arg["fn"], ", ".join(_format_arg(a) for a in arg["argv"]))
    return json.dumps(arg)


def dump(data):
    """A readable listing of compiled bytes."""
    d = decode(data)
    lines = ["rule set: %d bytes, version %s" % (len(data), d["version"]), "strings:"]
    lines += ["  %5d  %s" % entry for entry in string_table(data)]
    lines.append("parameters:")
    for p in d["parameters"]:
        extras = []
        if "default" in p:
            extras.append("default %s" % json.dumps(p["default"]))
        if p["required"]:
            extras.append("required")
        if "builtIn" in p:
            extras.append("built-in %s" % p["builtIn"])
        lines.append("  %s: %s%s" % (p["name"], p["type"], "".join(", " + e for e in extras)))
    lines.append("conditions:")
    for i, c in enumerate(d["conditions"]):
        assign = " -> %s" % c["assign"] if "assign" in c else ""
        lines.append("  %d: %s%s" % (i, _format_arg(c), assign))
    lines.append("results:")
    for k, r in enumerate(d["results"], start=1):
        if "error" in r:
            lines.append("  %d: error %s" % (k, json.dumps(r["error"])))
        else:
            props = " properties %s" % r["properties"] if "properties" in r else ""
            lines.append("  %d: endpoint %s%s" % (k, _format_arg(r["url"]), props))
    lines.append("diagram: root %s" % d["root"])
    for n in d["nodes"]:
        lines.append("  node %d: condition %d ? %s : %s" % (n["node"], n["condition"], n["then"], n["else"]))
    return "\n".join(lines) + "\n"


def to_cpp(data, source=None, per_line=16):
    """The bytes as the body of a C++ array initializer, one comment line naming the source."""
    lines = []
    if source:
        lines.append("// Generated by generator/ruleset.py from %s; do not edit." % source)
    for start in range(0, len(data), per_line):
        lines.append(" ".join("0x%02x," % b for b in data[start:start + per_line]))
    return "\n".join(lines) + "\n"


def _load(path):
    with open(path, "rb") as handle:
        raw = handle.read()
    if raw[:4] == MAGIC:
        return raw
    return encode(json.loads(raw.decode("utf-8")))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("command", choices=["encode", "cpp", "decode", "dump"])
    parser.add_argument("input", help="a JSON description or compiled bytes")
    parser.add_argument("-o", "--output", help="output file (default: standard output)")
    args = parser.parse_args(argv)

    try:
        data = _load(args.input)
        if args.command == "encode":
            out = data
        elif args.command == "cpp":
            source = os.path.relpath(os.path.abspath(args.input), REPO_ROOT)
            out = to_cpp(data, source=source).encode()
        elif args.command == "decode":
            out = (json.dumps(decode(data), indent=2) + "\n").encode()
        else:
            out = dump(data).encode()
    except (RuleSetError, KeyError, ValueError) as error:
        print("ruleset: %s: %s" % (args.input, error), file=sys.stderr)
        return 1

    if args.output:
        with open(args.output, "wb") as handle:
            handle.write(out)
    else:
        sys.stdout.buffer.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
