"""CBOR readers and writers of model members (RPC-v2 CBOR services)."""

from .cpptypes import cpp_type, field, flag
from .jsoncodec import Names, key_dispatch


def enum_from_view(t, view):
    """The enumeration value named by the string view `view`."""
    return "%sMapper::Get%sForName(%s.data(), %s.size())" % (t.name, t.name, view, view)


def read_into(t, target, names, decoder="decoder", fresh=False):
    """(statements, expression): the expression reads one item of type t into the lvalue `target`
    and is true when a value was taken, whole or cut short by a decoder failure (the target then
    holds what was read before it), so that a list element or map value cut short is still stored;
    an item of another kind is skipped whole. `fresh` says that the target is newly made (a list
    element), so a structure is read in place."""
    k = t.kind
    d = "*" + decoder
    simple = {"string": "ReadString", "long": "ReadInt64", "double": "ReadDouble", "boolean": "ReadBool",
              "timestamp": "ReadDateTime"}
    if k in simple:
        return [], "Vexa::Cbor::%s(%s, %s)" % (simple[k], d, target)
    if k == "enum":
        n = names.new("name")
        return (["std::string_view %s;" % n],
                "(Vexa::Cbor::ReadName(%s, %s) && (%s = %s, true))" % (d, n, target, enum_from_view(t, n)))
    if k == "integer":
        return [], "Vexa::Cbor::ReadInt32(%s, %s)" % (d, target)
    if k == "blob":
        # Plain arrays and zeroing buffers each have their reader (no clear copy of a secret).
        return [], "Vexa::Cbor::ReadBytes(%s, %s)" % (d, target)
    if k == "struct":
        return [], "Vexa::Cbor::%s(%s, %s)" % ("ReadNewStructure" if fresh else "ReadStructure", decoder, target)
    if k == "list":
        # Elements are read in place at the end of the list (a definite count reserves room first).
        e = names.new("element")
        pre, expr = read_into(t.element, e, names, decoder, fresh=True)
        body = pre + ["return %s;" % expr]
        return [], "Vexa::Cbor::ReadList(%s, %s, [&](%s& %s) {\n%s\n})" % (
            d, target, cpp_type(t.element), e, "\n".join("    " + b for b in body))
    if k == "map":
        key, value = names.new("key"), names.new("value")
        pre, expr = read_into(t.element, value, names, decoder)
        entry = "std::string(%s)" % key if t.key.kind != "enum" else enum_from_view(t.key, key)
        body = ["%s %s{};" % (cpp_type(t.element), value)] + pre + \
               ["if (%s) %s.insert_or_assign(%s, std::move(%s));" % (expr, target, entry, value)]
        return [], "Vexa::Cbor::ReadMapEntries(%s, [&](std::string_view %s) {\n%s\n})" % (
            d, key, "\n".join("    " + b for b in body))
    raise ValueError(t)


def read_value(t, target, names, decoder="decoder"):
    """Statements reading one item of type t into `target` (unchanged when it cannot be read)."""
    pre, expr = read_into(t, target, names, decoder)
    return pre + (expr + ";").split("\n")


def reader_lambda(shape, class_tag, decoder="decoder"):
    """Statements reading one map into the shape's members: the key, seen where it stands in the
    input, selects the member by its length, then by its bytes."""
    names = Names()
    members = list(shape)
    if not members:
        return ['Vexa::Cbor::ReadMap(*%s, "%s", [&](std::string_view) { return false; });' % (decoder, class_tag)]
    out = ['Vexa::Cbor::ReadMap(*%s, "%s", [&](std::string_view key) {' % (decoder, class_tag),
           "    int index = -1;"]
    out += ["    " + line for line in key_dispatch(members)]
    out.append("    switch (index) {")
    for i, m in enumerate(members):
        body = []
        if m.options.get("recursive"):
            holder = names.new("nested")
            body.append("%s %s;" % (cpp_type(m.type), holder))
            body.append("if (Vexa::Cbor::ReadStructure(%s, %s)) %s = std::make_shared<%s>(std::move(%s));"
                        % (decoder, holder, field(m), cpp_type(m.type), holder))
        else:
            body += read_value(m.type, field(m), names, decoder)
        body.append("%s = true;" % flag(m))
        body.append("return true;")
        out.append("        case %d: {" % i)
        out += ["            " + line for line in body]
        out.append("        }")
    out += ["        default:", "            break;", "    }"]
    out.append("    return false;")
    out.append("});")
    return out


def write_value(t, value, names):
    k = t.kind
    if k == "string":
        return ["Vexa::Cbor::WriteString(encoder, %s);" % value]
    if k == "enum":
        return ["Vexa::Cbor::WriteString(encoder, %sMapper::GetNameFor%s(%s));" % (t.name, t.name, value)]
    if k in ("integer", "long"):
        return ["Vexa::Cbor::WriteInt64(encoder, %s);" % value]
    if k == "double":
        return ["encoder.WriteFloat(%s);" % value]
    if k == "boolean":
        return ["encoder.WriteBool(%s);" % value]
    if k == "timestamp":
        return ["Vexa::Cbor::WriteDateTime(encoder, %s);" % value]
    if k == "blob":
        return ["Vexa::Cbor::WriteBytes(encoder, %s);" % value]
    if k == "struct":
        return ["%s.CborEncode(encoder);" % value]
    if k == "list":
        e = names.new("element")
        out = ["encoder.WriteArrayStart(%s.size());" % value, "for (const auto& %s : %s) {" % (e, value)]
        out += ["    " + s for s in write_value(t.element, e, names)]
        out.append("}")
        return out
    if k == "map":
        e = names.new("entry")
        out = ["encoder.WriteMapStart(%s.size());" % value, "for (const auto& %s : %s) {" % (e, value)]
        if t.key.kind == "enum":
            out.append("    Vexa::Cbor::WriteString(encoder, %sMapper::GetNameFor%s(%s.first));" % (t.key.name, t.key.name, e))
        else:
            out.append("    Vexa::Cbor::WriteString(encoder, %s.first);" % e)
        out += ["    " + s for s in write_value(t.element, "%s.second" % e, names)]
        out.append("}")
        return out
    raise ValueError(t)


def writer_block(members):
    """Statements writing one definite map of the set members, in declaration order."""
    names = Names()
    if not members:
        return ["encoder.WriteMapStart(0);"]
    count = " + ".join("(%s ? 1u : 0u)" % flag(m) for m in members)
    out = ["const std::uint64_t memberCount = %s;" % count, "encoder.WriteMapStart(memberCount);"]
    for m in members:
        out.append("if (%s) {" % flag(m))
        out.append('    encoder.WriteText(Vexa::Kivo::ByteCursorFromArray("%s", %d));' % (m.key, len(m.key.encode())))
        if m.options.get("recursive"):
            out.append("    if (%s) {" % field(m))
            out.append("        %s->CborEncode(encoder);" % field(m))
            out.append("    } else {")
            out.append("        encoder.WriteMapStart(0);")
            out.append("    }")
        else:
            out += ["    " + s for s in write_value(m.type, field(m), names)]
        out.append("}")
    return out
