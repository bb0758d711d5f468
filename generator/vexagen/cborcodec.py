"""CBOR readers and writers of model members (RPC-v2 CBOR services)."""

from .cpptypes import cpp_type, field, flag
from .jsoncodec import Names


def read_value(t, target, names, decoder="decoder"):
    """Statements reading one item of type t into the lvalue `target` (left unchanged when the item
    cannot be read)."""
    k = t.kind
    d = "*" + decoder
    if k == "string":
        return ["Vexa::Cbor::ReadString(%s, %s);" % (d, target)]
    if k == "enum":
        n = names.new("name")
        return ["std::string %s;" % n,
                "if (Vexa::Cbor::ReadName(%s, %s)) %s = %sMapper::Get%sForName(%s);" % (d, n, target, t.name, t.name, n)]
    if k == "long":
        return ["Vexa::Cbor::ReadInt64(%s, %s);" % (d, target)]
    if k == "integer":
        n = names.new("number")
        return ["long long %s = 0;" % n,
                "if (Vexa::Cbor::ReadInt64(%s, %s)) %s = static_cast<int>(%s);" % (d, n, target, n)]
    if k == "double":
        return ["Vexa::Cbor::ReadDouble(%s, %s);" % (d, target)]
    if k == "boolean":
        return ["Vexa::Cbor::ReadBool(%s, %s);" % (d, target)]
    if k == "timestamp":
        return ["Vexa::Cbor::ReadDateTime(%s, %s);" % (d, target)]
    if k == "blob":
        n = names.new("bytes")
        return ["std::string %s;" % n,
                "if (Vexa::Cbor::ReadBytes(%s, %s)) {" % (d, n),
                "    %s = %s(reinterpret_cast<const unsigned char*>(%s.data()), %s.size());" % (target, cpp_type(t), n, n),
                "}"]
    if k == "struct":
        return ["Vexa::Cbor::ReadStructure(%s, %s);" % (decoder, target)]
    if k == "list":
        out = ["Vexa::Cbor::ReadArray(%s, [&] {" % d]
        out += ["    " + s for s in read_element(t.element, target, names, decoder)]
        out.append("});")
        return out
    if k == "map":
        key = names.new("key")
        value = names.new("value")
        out = ["Vexa::Cbor::ReadMapEntries(%s, [&](const std::string& %s) {" % (d, key),
               "    %s %s{};" % (cpp_type(t.element), value)]
        body = read_value(t.element, value, names, decoder)
        check = names.new("read")
        # Only values that could be read replace an entry.
        out.append("    const std::size_t %s = %s->GetRemainingLength();" % (check, decoder))
        out += ["    " + s for s in body]
        out.append("    if (Vexa::Cbor::Usable(%s) && %s->GetRemainingLength() != %s) {" % (d, decoder, check))
        if t.key.kind == "enum":
            out.append("        %s[%sMapper::Get%sForName(%s)] = std::move(%s);" % (target, t.key.name, t.key.name, key, value))
        else:
            out.append("        %s[%s] = std::move(%s);" % (target, key, value))
        out.append("    }")
        out.append("});")
        return out
    raise ValueError(t)


def read_element(t, target, names, decoder):
    """Statements reading one list element and appending it when it could be read."""
    k = t.kind
    d = "*" + decoder
    e = names.new("element")
    if k == "string":
        return ["std::string %s;" % e, "if (Vexa::Cbor::ReadString(%s, %s)) %s.push_back(std::move(%s));" % (d, e, target, e)]
    if k == "enum":
        return ["std::string %s;" % e,
                "if (Vexa::Cbor::ReadName(%s, %s)) %s.push_back(%sMapper::Get%sForName(%s));" % (d, e, target, t.name, t.name, e)]
    if k == "struct":
        return ["%s %s;" % (t.name, e), "if (Vexa::Cbor::ReadStructure(%s, %s)) %s.push_back(std::move(%s));" % (decoder, e, target, e)]
    if k == "list":
        out = ["%s %s;" % (cpp_type(t), e)]
        inner = read_value(t, e, names, decoder)
        inner[0] = "if (" + inner[0].rstrip(";")
        inner[-1] = inner[-1].rstrip(";") + ") {"
        out += inner
        out.append("    %s.push_back(std::move(%s));" % (target, e))
        out.append("}")
        return out
    if k in ("long", "integer", "double", "boolean", "timestamp"):
        reader = {"long": "ReadInt64", "double": "ReadDouble", "boolean": "ReadBool", "timestamp": "ReadDateTime"}
        if k == "integer":
            return ["long long %s = 0;" % e,
                    "if (Vexa::Cbor::ReadInt64(%s, %s)) %s.push_back(static_cast<int>(%s));" % (d, e, target, e)]
        return ["%s %s{};" % (cpp_type(t), e),
                "if (Vexa::Cbor::%s(%s, %s)) %s.push_back(%s);" % (reader[k], d, e, target, e)]
    if k == "map":
        out = ["%s %s;" % (cpp_type(t), e)]
        out += read_value(t, e, names, decoder)
        out.append("%s.push_back(std::move(%s));" % (target, e))
        return out
    raise ValueError(t)


def reader_lambda(shape, class_tag, decoder="decoder"):
    """Statements reading one map into the shape's members."""
    names = Names()
    out = ['Vexa::Cbor::ReadMap(*%s, "%s", [&](const std::string& key) {' % (decoder, class_tag)]
    for m in shape:
        out.append('    if (key == "%s") {' % m.key)
        if m.options.get("recursive"):
            holder = names.new("nested")
            out.append("        %s %s;" % (cpp_type(m.type), holder))
            out.append("        if (Vexa::Cbor::ReadStructure(%s, %s)) %s = std::make_shared<%s>(std::move(%s));"
                       % (decoder, holder, field(m), cpp_type(m.type), holder))
        else:
            out += ["        " + s for s in read_value(m.type, field(m), names, decoder)]
        out.append("        %s = true;" % flag(m))
        out.append("        return true;")
        out.append("    }")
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
        return ["encoder.WriteBytes(Vexa::Kivo::ByteCursorFromArray(%s.GetUnderlyingData(), %s.GetLength()));" % (value, value)]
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
