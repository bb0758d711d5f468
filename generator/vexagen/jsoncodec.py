"""JSON readers and writers of model members (REST-JSON services)."""

from .cpptypes import cpp_type, field, flag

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


def read_element(service, t, view, member, names):
    """C++ expression reading a value of type t from the JsonView expression `view`, or
    (statements, expression) for containers."""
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
        return [], "Vexa::Utils::DateTime(%s.AsString(), %s)" % (view, DATE_TEXT[ts_format(service, member)])
    if k == "enum":
        return [], "%sMapper::Get%sForName(%s.AsString())" % (t.name, t.name, view)
    if k == "struct":
        return [], "%s(%s.AsObject())" % (t.name, view)
    if k == "document":
        return [], "Vexa::Utils::Document(%s)" % view
    if k == "blob":
        return [], "Vexa::Utils::HashingUtils::Base64Decode(%s.AsString())" % view
    if k == "list":
        var = names.new("list")
        stmts = ["%s %s;" % (cpp_type(t), var)]
        stmts += list_loop(service, t, "%s.AsArray()" % view, var, member, names)
        return stmts, "std::move(%s)" % var
    if k == "map":
        var = names.new("map")
        stmts = ["%s %s;" % (cpp_type(t), var)]
        stmts += map_loop(service, t, "%s.AsObject()" % view, var, member, names)
        return stmts, "std::move(%s)" % var
    raise ValueError(t)


def list_loop(service, t, array_expr, target, member, names):
    arr, i = names.new("array"), names.new("i")
    body_stmts, expr = read_element(service, t.element, "%s[%s]" % (arr, i), member, names)
    out = ["Vexa::Utils::Array<Vexa::Utils::Json::JsonView> %s = %s;" % (arr, array_expr),
           "for (size_t %s = 0; %s < %s.GetLength(); ++%s) {" % (i, i, arr, i)]
    out += ["    " + s for s in body_stmts]
    out.append("    %s.push_back(%s);" % (target, expr))
    out.append("}")
    return out


def map_key_expr(t, text):
    if t.key.kind == "enum":
        return "%sMapper::Get%sForName(%s)" % (t.key.name, t.key.name, text)
    return text


def map_loop(service, t, object_expr, target, member, names):
    entries, entry = names.new("entries"), names.new("entry")
    out = ["auto %s = %s.GetAllObjects();" % (entries, object_expr),
           "for (const auto& %s : %s) {" % (entry, entries)]
    if t.element.kind == "struct":
        # A map of structures is read in place: the entry under the key is found or created with
        # every member unset, then the object is read over it.
        out.append("    %s[%s] = %s.second.AsObject();" % (target, map_key_expr(t, "%s.first" % entry), entry))
        out.append("}")
        return out
    body_stmts, expr = read_element(service, t.element, "%s.second" % entry, member, names)
    out += ["    " + s for s in body_stmts]
    out.append("    %s[%s] = %s;" % (target, map_key_expr(t, "%s.first" % entry), expr))
    out.append("}")
    return out


def read_member(service, m, view="jsonValue"):
    """Statements reading member m from the JsonView `view` (key present already checked)."""
    names = Names()
    k, key, f = m.type.kind, '"%s"' % m.key, field(m)
    if k == "string":
        return ["%s = %s.GetString(%s);" % (f, view, key)]
    if k == "integer":
        return ["%s = %s.GetInteger(%s);" % (f, view, key)]
    if k == "long":
        return ["%s = %s.GetInt64(%s);" % (f, view, key)]
    if k == "double":
        return ["%s = %s.GetDouble(%s);" % (f, view, key)]
    if k == "boolean":
        return ["%s = %s.GetBool(%s);" % (f, view, key)]
    if k == "timestamp":
        if ts_format(service, m) == "epoch-seconds":
            return ["%s = %s.GetDouble(%s);" % (f, view, key)]
        if ts_format(service, m) == "rfc822":
            return ["%s = Vexa::Utils::DateTime(%s.GetString(%s), %s);" % (f, view, key, DATE_TEXT["rfc822"])]
        return ["%s = %s.GetString(%s);" % (f, view, key)]
    if k == "enum":
        return ["%s = %sMapper::Get%sForName(%s.GetString(%s));" % (f, m.type.name, m.type.name, view, key)]
    if k == "struct":
        if m.options.get("recursive"):
            return ["%s = std::make_shared<%s>(%s.GetObject(%s));" % (f, m.type.name, view, key)]
        return ["%s = %s.GetObject(%s);" % (f, view, key)]
    if k == "document":
        return ["%s = %s.GetObject(%s);" % (f, view, key)]
    if k == "blob":
        return ["%s = Vexa::Utils::HashingUtils::Base64Decode(%s.GetString(%s));" % (f, view, key)]
    if k == "list":
        return list_loop(service, m.type, "%s.GetArray(%s)" % (view, key), f, m, names)
    if k == "map":
        return map_loop(service, m.type, "%s.GetObject(%s)" % (view, key), f, m, names)
    raise ValueError(m.type)


def reader_block(service, members, view="jsonValue"):
    out = []
    for m in members:
        # A member that works by presence is set whenever its key exists, even holding null.
        test = "KeyExists" if m.options.get("presence") else "ValueExists"
        out.append('if (%s.%s("%s")) {' % (view, test, m.key))
        out += ["    " + s for s in read_member(service, m, view)]
        out.append("    %s = true;" % flag(m))
        out.append("}")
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
        return ["%s.WithString(%s, Vexa::Utils::HashingUtils::Base64Encode(%s));" % (target, key, value)]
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
