"""JSON readers and writers of model members (REST-JSON services)."""

from .cpptypes import cpp_type, field, flag, wiped_text

DATE_ISO = "Vexa::Utils::DateFormat::ISO_8601"
DATE_TEXT = {"iso8601": DATE_ISO, "rfc822": "Vexa::Utils::DateFormat::RFC822"}


class Names:
    """Fresh local variable names for nested loops."""

    def __init__(self):
        self.n = 0

    def new(self, stem):
        self.n += 1
        return "%s%d" % (stem, self.n)


def ts_format(service, member):
    return (member.timestamp_format if member is not None and member.timestamp_format
            else service.timestamp_format)


def text_of(view, names):
    """(statements, variable): the bytes of the string value `view` as a std::string_view, read in place."""
    var = names.new("text")
    return ["const std::string_view %s = %s.AsStringView();" % (var, view)], var


def read_element(service, t, view, member, names):
    """(statements, expression) reading a value of type t from the JsonView expression `view`."""
    k = t.kind
    if k == "string":
        return [], "%s.AsString()" % view
    if k == "integer":
        return [], "%s.AsInteger()" % view
    if k == "long":
        return [], "%s.AsInt64()" % view
    if k == "double":
        return [], "%s.AsDouble()" % view
    if k == "boolean":
        return [], "%s.AsBool()" % view
    if k == "timestamp":
        if ts_format(service, member) == "epoch-seconds":
            return [], "Vexa::Utils::DateTime(%s.AsDouble())" % view
        stmts, text = text_of(view, names)
        return stmts, "Vexa::Utils::DateTime(%s.data(), %s.size(), %s)" % (
            text, text, DATE_TEXT[ts_format(service, member)])
    if k == "enum":
        stmts, text = text_of(view, names)
        return stmts, "%sMapper::Get%sForName(%s.data(), %s.size())" % (t.name, t.name, text, text)
    if k == "struct":
        return [], "%s(%s)" % (t.name, view)
    if k == "document":
        return [], "Vexa::Utils::Document(%s)" % view
    if k == "blob":
        return [], "Vexa::Utils::HashingUtils::Base64Decode(%s.AsString())" % view
    if k == "list":
        var = names.new("list")
        stmts = ["%s %s;" % (cpp_type(t), var)]
        stmts += list_loop(service, t, view, var, member, names, fresh=True)
        return stmts, "std::move(%s)" % var
    if k == "map":
        var = names.new("map")
        stmts = ["%s %s;" % (cpp_type(t), var)]
        stmts += map_loop(service, t, view, var, member, names)
        return stmts, "std::move(%s)" % var
    raise ValueError(t)


def list_loop(service, t, view, target, member, names, fresh=False):
    """Appends every element of the array `view` to `target` (nothing for another kind of value);
    `fresh`: the target is a new, empty list."""
    elements, element = names.new("elements"), names.new("element")
    room = "%s.size()" % elements if fresh else "%s.size() + %s.size()" % (target, elements)
    out = ["const Vexa::Utils::Json::JsonElements %s = %s.Elements();" % (elements, view),
           "%s.reserve(%s);" % (target, room),
           "for (const Vexa::Utils::Json::JsonView %s : %s) {" % (element, elements)]
    if t.element.kind == "struct":
        out.append("    %s.emplace_back(%s);" % (target, element))
    else:
        body_stmts, expr = read_element(service, t.element, element, member, names)
        out += ["    " + s for s in body_stmts]
        out.append("    %s.push_back(%s);" % (target, expr))
    out.append("}")
    return out


def map_key_expr(t, text):
    if t.key.kind == "enum":
        return "%sMapper::Get%sForName(%s)" % (t.key.name, t.key.name, text)
    return text


def map_loop(service, t, view, target, member, names):
    """Inserts or overwrites every member of the object `view` in `target`, by key (the first of
    duplicated keys is read)."""
    entries, entry = names.new("entries"), names.new("entry")
    out = ["auto %s = %s.GetAllObjects();" % (entries, view),
           "for (const auto& %s : %s) {" % (entry, entries)]
    if t.element.kind == "struct":
        # A map of structures is read in place: the entry under the key is found or created with
        # every member unset, then the object is read over it.
        out.append("    %s[%s] = %s.second;" % (target, map_key_expr(t, "%s.first" % entry), entry))
        out.append("}")
        return out
    body_stmts, expr = read_element(service, t.element, "%s.second" % entry, member, names)
    out += ["    " + s for s in body_stmts]
    out.append("    %s[%s] = %s;" % (target, map_key_expr(t, "%s.first" % entry), expr))
    out.append("}")
    return out


def read_member(service, m, view, names):
    """Statements reading member m from the JsonView `view` of its value."""
    k, f = m.type.kind, field(m)
    if k in ("string", "integer", "long", "double", "boolean", "document"):
        stmts, expr = read_element(service, m.type, view, m, names)
        return stmts + ["%s = %s;" % (f, expr)]
    if k == "timestamp":
        if ts_format(service, m) == "epoch-seconds":
            return ["%s = %s.AsDouble();" % (f, view)]
        stmts, text = text_of(view, names)
        # The service's own form is read in any of the text forms, the others in theirs.
        form = DATE_TEXT["rfc822"] if ts_format(service, m) == "rfc822" else "Vexa::Utils::DateFormat::AutoDetect"
        return stmts + ["%s = Vexa::Utils::DateTime(%s.data(), %s.size(), %s);" % (f, text, text, form)]
    if k == "enum":
        stmts, expr = read_element(service, m.type, view, m, names)
        return stmts + ["%s = %s;" % (f, expr)]
    if k == "struct":
        if m.options.get("recursive"):
            return ["%s = std::make_shared<%s>(%s);" % (f, m.type.name, view)]
        # Read in place, over what the member holds.
        return ["%s = %s;" % (f, view)]
    if k == "blob":
        return ["%s = Vexa::Utils::HashingUtils::Base64Decode(%s);" % (f, wiped_text(m, "%s.AsString()" % view))]
    if k == "list":
        return list_loop(service, m.type, view, f, m, names)
    if k == "map":
        return map_loop(service, m.type, view, f, m, names)
    raise ValueError(m.type)


def c_bytes(data):
    """A C++ string literal of the bytes `data`."""
    out = []
    for i, b in enumerate(data):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7f and not (c == "?" and i + 1 < len(data) and data[i + 1] == ord("?")):
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"%s"' % "".join(out)


def c_char(b):
    c = chr(b)
    if c.isalnum() and b < 0x80 or c in "-_.:/@$ ":
        return "'%s'" % c
    return "0x%02x" % b


def key_match(entries, key="key"):
    """Statements setting `index` to the index of the entry whose key equals the std::string_view
    `key`, for entries (key bytes, index) of one length: a switch on the byte that tells most of
    them apart, down to one candidate, which is then compared whole."""
    if len(entries) == 1:
        data, index = entries[0]
        if not data:
            return ["index = %d;" % index]
        return ["if (std::memcmp(%s.data(), %s, %d) == 0) index = %d;" % (key, c_bytes(data), len(data), index)]
    length = len(entries[0][0])
    position = max(range(length), key=lambda p: (len({d[p] for d, _ in entries}), -p))
    groups = {}
    for data, index in entries:
        groups.setdefault(data[position], []).append((data, index))
    out = ["switch (static_cast<unsigned char>(%s[%d])) {" % (key, position)]
    for byte in sorted(groups):
        out.append("    case %s:" % c_char(byte))
        out += ["        " + s for s in key_match(groups[byte], key)]
        out.append("        break;")
    out.append("}")
    return out


def key_dispatch(members, key="key"):
    """Statements setting `index` to the position in `members` of the member whose key equals
    `key` (left unchanged for an unknown key): a switch on the length, then on telling bytes."""
    by_length = {}
    for i, m in enumerate(members):
        data = m.key.encode("utf-8")
        by_length.setdefault(len(data), []).append((data, i))
    out = ["switch (%s.size()) {" % key]
    for length in sorted(by_length):
        out.append("    case %d:" % length)
        out += ["        " + s for s in key_match(by_length[length], key)]
        out.append("        break;")
    out.append("}")
    return out


def reader_block(service, members, view="jsonValue"):
    """Statements reading `members` from the object `view` in one pass over its members. As with a
    lookup by key, a key given twice is read from its first occurrence only; a member whose value
    is null is left unset, except a member that works by presence, which is set whenever its key
    exists, even holding null."""
    if not members:
        return []
    names = Names()
    out = ["bool seen[%d] = {};" % len(members),
           "for (const Vexa::Utils::Json::JsonMember& member : %s.Members()) {" % view,
           "    const std::string_view key = member.key;",
           "    int index = -1;"]
    out += ["    " + s for s in key_dispatch(members)]
    out += ["    if (index < 0 || seen[index]) continue;",
            "    seen[index] = true;",
            "    const Vexa::Utils::Json::JsonView value = member.value;",
            "    switch (index) {"]
    for i, m in enumerate(members):
        out.append("        case %d: {  // %s" % (i, c_bytes(m.key.encode("utf-8"))))
        body = read_member(service, m, "value", names) + ["%s = true;" % flag(m)]
        if m.options.get("presence"):
            out += ["            " + s for s in body]
        else:
            out.append("            if (!value.IsNull()) {")
            out += ["                " + s for s in body]
            out.append("            }")
        out.append("            break;")
        out.append("        }")
    out += ["        default:",
            "            break;",
            "    }",
            "}"]
    return out


def write_element(service, t, value, target, member, names):
    """Statements storing value (C++ expr of type t) into the JsonValue lvalue `target`."""
    k = t.kind
    if k == "string":
        return ["%s.AsString(%s);" % (target, value)]
    if k == "integer":
        return ["%s.AsInteger(%s);" % (target, value)]
    if k == "long":
        return ["%s.AsInt64(%s);" % (target, value)]
    if k == "double":
        return ["%s.AsDouble(%s);" % (target, value)]
    if k == "boolean":
        return ["%s.AsBool(%s);" % (target, value)]
    if k == "timestamp":
        if ts_format(service, member) == "epoch-seconds":
            return ["%s.AsDouble(%s.SecondsWithMSPrecision());" % (target, value)]
        return ["%s.AsString(%s.ToGmtString(%s));" % (target, value, DATE_TEXT[ts_format(service, member)])]
    if k == "enum":
        return ["%s.AsString(%sMapper::GetNameFor%s(%s));" % (target, t.name, t.name, value)]
    if k == "struct":
        # Move-assigned: the element's tree is taken over, not copied.
        return ["%s = %s.Jsonize();" % (target, value)]
    if k == "document":
        return ["%s = Vexa::Utils::Json::JsonValue(%s.View());" % (target, value)]
    if k == "blob":
        return ["%s.AsString(Vexa::Utils::HashingUtils::Base64Encode(%s));" % (target, value)]
    if k == "list":
        arr = names.new("array")
        out = array_build(service, t, value, arr, member, names)
        out.append("%s.AsArray(std::move(%s));" % (target, arr))
        return out
    if k == "map":
        obj = names.new("object")
        out = object_build(service, t, value, obj, member, names)
        out.append("%s.AsObject(std::move(%s));" % (target, obj))
        return out
    raise ValueError(t)


def array_build(service, t, value, arr, member, names):
    i = names.new("i")
    out = ["Vexa::Utils::Array<Vexa::Utils::Json::JsonValue> %s(%s.size());" % (arr, value),
           "for (size_t %s = 0; %s < %s.size(); ++%s) {" % (i, i, value, i)]
    out += ["    " + s for s in write_element(service, t.element, "%s[%s]" % (value, i),
                                              "%s[%s]" % (arr, i), member, names)]
    out.append("}")
    return out


def map_key_text(t, expr):
    if t.key.kind == "enum":
        return "%sMapper::GetNameFor%s(%s)" % (t.key.name, t.key.name, expr)
    return expr


def object_build(service, t, value, obj, member, names):
    entry, item = names.new("entry"), names.new("item")
    if t.element.kind == "string":
        return ["Vexa::Utils::Json::JsonValue %s;" % obj,
                "for (const auto& %s : %s) {" % (entry, value),
                "    %s.WithString(%s, %s.second);" % (obj, map_key_text(t, "%s.first" % entry), entry),
                "}"]
    out = ["Vexa::Utils::Json::JsonValue %s;" % obj,
           "for (const auto& %s : %s) {" % (entry, value),
           "    Vexa::Utils::Json::JsonValue %s;" % item]
    out += ["    " + s for s in write_element(service, t.element, "%s.second" % entry, item, member, names)]
    out.append("    %s.WithObject(%s, std::move(%s));" % (obj, map_key_text(t, "%s.first" % entry), item))
    out.append("}")
    return out


def write_member(service, m, target="payload"):
    names = Names()
    k, key, f = m.type.kind, '"%s"' % m.key, field(m)
    value = "(*%s)" % f if m.options.get("recursive") else f
    if k == "string":
        return ["%s.WithString(%s, %s);" % (target, key, value)]
    if k == "integer":
        return ["%s.WithInteger(%s, %s);" % (target, key, value)]
    if k == "long":
        return ["%s.WithInt64(%s, %s);" % (target, key, value)]
    if k == "double":
        return ["%s.WithDouble(%s, %s);" % (target, key, value)]
    if k == "boolean":
        return ["%s.WithBool(%s, %s);" % (target, key, value)]
    if k == "timestamp":
        if ts_format(service, m) == "epoch-seconds":
            return ["%s.WithDouble(%s, %s.SecondsWithMSPrecision());" % (target, key, value)]
        return ["%s.WithString(%s, %s.ToGmtString(%s));" % (target, key, value, DATE_TEXT[ts_format(service, m)])]
    if k == "enum":
        return ["%s.WithString(%s, %sMapper::GetNameFor%s(%s));" % (target, key, m.type.name, m.type.name, value)]
    if k == "struct":
        if m.options.get("recursive"):
            return ["if (%s) {" % f, "    %s.WithObject(%s, %s->Jsonize());" % (target, key, f), "}"]
        return ["%s.WithObject(%s, %s.Jsonize());" % (target, key, value)]
    if k == "document":
        return ["if (!%s.View().IsNull()) {" % value,
                "    %s.WithObject(%s, Vexa::Utils::Json::JsonValue(%s.View()));" % (target, key, value),
                "}"]
    if k == "blob":
        return ["%s.WithString(%s, %s);" % (target, key, wiped_text(m, "Vexa::Utils::HashingUtils::Base64Encode(%s)" % value))]
    if k == "list":
        arr = names.new("array")
        out = array_build(service, m.type, value, arr, m, names)
        out.append("%s.WithArray(%s, std::move(%s));" % (target, key, arr))
        return out
    if k == "map":
        obj = names.new("object")
        out = object_build(service, m.type, value, obj, m, names)
        out.append("%s.WithObject(%s, std::move(%s));" % (target, key, obj))
        return out
    raise ValueError(m.type)


def writer_block(service, members, target="payload"):
    out = []
    for m in members:
        out.append("if (%s) {" % flag(m))
        out += ["    " + s for s in write_member(service, m, target)]
        out.append("}")
    return out
