"""JSON writers of model members that write straight into one Vexa::Utils::Json::JsonWriter
(REST-JSON services): a request's payload and every structure in it go through the same writer,
with no value tree in between. The text is the one Jsonize() and JsonValue's writers give."""

from .cpptypes import field, flag, wiped_text
from .jsoncodec import DATE_TEXT, Names, ts_format

WRITER = "Vexa::Utils::Json::JsonWriter"
INCLUDE = "#include <vexa/core/utils/json/JsonWriter.h>"


def with_forward(lines):
    """The forward declarations of a structure's header, the writer's beside JsonValue and JsonView."""
    at = lines.index("class JsonView;") + 1
    return lines[:at] + ["class JsonWriter;"] + lines[at:]


def declaration():
    return "void JsonizeInto(%s& writer) const;" % WRITER


def write_value(service, t, value, member, names):
    """Statements writing value (a C++ expression of type t) as the writer's next value."""
    k = t.kind
    if k == "string":
        return ["writer.String(%s);" % value]
    if k == "integer":
        return ["writer.Int(%s);" % value]
    if k == "long":
        return ["writer.Int64(%s);" % value]
    if k == "double":
        return ["writer.Double(%s);" % value]
    if k == "boolean":
        return ["writer.Bool(%s);" % value]
    if k == "timestamp":
        if ts_format(service, member) == "epoch-seconds":
            return ["writer.Double(%s.SecondsWithMSPrecision());" % value]
        return ["writer.String(%s.ToGmtString(%s));" % (value, DATE_TEXT[ts_format(service, member)])]
    if k == "enum":
        return ["writer.String(%sMapper::GetNameFor%s(%s));" % (t.name, t.name, value)]
    if k == "struct":
        return ["%s.JsonizeInto(writer);" % value]
    if k == "document":
        # Inside a list or a map a null document stands as null.
        return ["writer.Value(%s.View());" % value]
    if k == "blob":
        return ["writer.String(%s);" % wiped_text(member, "Vexa::Utils::HashingUtils::Base64Encode(%s)" % value)]
    if k == "list":
        item = names.new("item")
        out = ["writer.StartArray();",
               "for (const auto& %s : %s) {" % (item, value)]
        out += ["    " + s for s in write_value(service, t.element, item, member, names)]
        out += ["}", "writer.EndArray();"]
        return out
    if k == "map":
        entry = names.new("entry")
        out = ["writer.StartObject();"]
        if t.key.kind == "enum":
            # Keys are written by name, and two keys can share one (see NamedEntries).
            out.append("for (const auto& %s : %s::NamedEntries(%s, &%sMapper::GetNameFor%s)) {"
                       % (entry, WRITER, value, t.key.name, t.key.name))
            element = "(*%s.second)" % entry
        else:
            out.append("for (const auto& %s : %s) {" % (entry, value))
            element = "%s.second" % entry
        out.append("    writer.Key(%s.first);" % entry)
        out += ["    " + s for s in write_value(service, t.element, element, member, names)]
        out += ["}", "writer.EndObject();"]
        return out
    raise ValueError(t)


def write_member(service, m):
    """Statements writing member m (its flag already checked) as a key and its value."""
    names = Names()
    k, f = m.type.kind, field(m)
    key = 'writer.Key("%s");' % m.key
    if m.options.get("recursive"):
        # A held member that is set but empty is left out.
        if k == "struct":
            return ["if (%s) {" % f, "    " + key, "    %s->JsonizeInto(writer);" % f, "}"]
        value = "(*%s)" % f
    else:
        value = f
    if k == "document":
        # A null document is left out.
        return ["if (!%s.View().IsNull()) {" % value,
                "    " + key,
                "    writer.Value(%s.View());" % value,
                "}"]
    return [key] + write_value(service, m.type, value, m, names)


def writer_block(service, members):
    out = []
    for m in members:
        out.append("if (%s) {" % flag(m))
        out += ["    " + s for s in write_member(service, m)]
        out.append("}")
    return out


def structure_definition(service, shape):
    """The body of Shape::JsonizeInto: the structure as one object."""
    out = ["void %s::JsonizeInto(%s& writer) const {" % (shape.name, WRITER),
           "    // Nothing is written, nor anything nested, once the writer has given up.",
           "    if (!writer.StartObject()) return;"]
    out += ["    " + s for s in writer_block(service, shape.members)]
    out += ["    writer.EndObject();", "}"]
    return out


def payload_statements(service, members):
    """The body of SerializePayload: the body members as one object, as readable text."""
    out = ["%s writer;" % WRITER, "writer.StartObject();"]
    out += writer_block(service, members)
    out += ["writer.EndObject();", "return writer.Text();"]
    return out
