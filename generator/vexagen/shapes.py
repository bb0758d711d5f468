"""Model classes: structures, requests and results, with their JSON codecs."""

from .cpptypes import (accessors, cpp_type, default_init, field, flag, header_deps, member_cpp_type, move_check,
                       recursive_getter_bodies)
from . import cborcodec, jsoncodec, jsonwriter, selfnesting, streaming
from .client import context_params_declaration, context_params_definition, idempotency_tokens
from .resultbase import RESULT_EXTRA, read_request_id, result_fields
from .writer import Source


class Layout:
    """Where a service's files go and how they name each other."""

    def __init__(self, service, root=None):
        self.s = service
        self.ns = "Vexa::%s" % service.namespace
        self.inc = "vexa/%s" % service.include_dir
        self.root = root or service.directory

    def header(self, name):
        return "%s/include/%s/%s.h" % (self.root, self.inc, name)

    def model_header(self, name):
        return "%s/include/%s/model/%s.h" % (self.root, self.inc, name)

    def include(self, name):
        return "<%s/%s.h>" % (self.inc, name)

    def model_include(self, name):
        return "<%s/model/%s.h>" % (self.inc, name)

    def source(self, folder, name):
        return "%s/source/%s/%s.cpp" % (self.root, folder, name)

    def open_ns(self, src, inner=None):
        src.line("namespace Vexa {")
        src.line("namespace %s {" % self.s.namespace)
        if inner:
            src.line("namespace %s {" % inner)
        src.line()

    def close_ns(self, src, inner=None):
        src.line()
        if inner:
            src.line("}  // namespace %s" % inner)
        src.line("}  // namespace %s" % self.s.namespace)
        src.line("}  // namespace Vexa")


def cycle_partners(service):
    """For each structure, the other structures it reaches and that reach it back (its strongly
    connected component without itself): their headers cannot include each other."""
    refs = {st.name: {t.name for m in st.members for t in m.type.walk() if t.kind == "struct"}
            for st in service.structures}

    def reach(start):
        seen, todo = set(), [start]
        while todo:
            for n in refs[todo.pop()]:
                if n not in seen:
                    seen.add(n)
                    todo.append(n)
        return seen

    reached = {n: reach(n) for n in refs}
    return {n: {o for o in reached[n] if o != n and n in reached[o]} for n in refs}


def deferred_structures(layout, shape):
    """Structures of the same cycle that this structure's header declares instead of including
    first: those it holds only through a list, a map or a shared pointer. Their headers are
    included at the end, once this class is complete."""
    if shape.kind != "structure":
        return []
    if not hasattr(layout, "_partners"):
        layout._partners = cycle_partners(layout.s)
    partners = layout._partners.get(shape.name, set())
    by_value = {m.type.name for m in shape.members if m.type.kind == "struct" and not m.options.get("recursive")}
    return sorted(partners - by_value)


def include_lines(layout, shape, std_extra=()):
    deps = set()
    for m in shape.members:
        header_deps(m.type, deps)
        if m.options.get("recursive"):
            deps.add(("std", "memory"))
        if m.options.get("sensitive") and m.type.kind == "string":
            deps.add(("core", "vexa/runtime/SensitiveString.h"))
    deferred = set(deferred_structures(layout, shape))
    out = []
    for kind, what in sorted(deps):
        if kind == "core":
            out.append("#include <%s>" % what)
    for kind, what in sorted(deps):
        if kind == "model" and what != shape.name and what not in deferred:
            out.append("#include %s" % layout.model_include(what))
    std = sorted({what for kind, what in deps if kind == "std"} | {"utility"} | set(std_extra))
    out.append("")
    out += ["#include <%s>" % h for h in std]
    return out


FWD = {
    "rest-json": ["namespace Vexa {",
                  "template <typename PAYLOAD_TYPE>",
                  "class StreliaWebServiceResult;",
                  "namespace Utils {",
                  "namespace Json {",
                  "class JsonValue;",
                  "class JsonView;",
                  "}  // namespace Json",
                  "}  // namespace Utils",
                  "}  // namespace Vexa"],
    "rpc-v2-cbor": ["namespace Vexa {",
                    "template <typename PAYLOAD_TYPE>",
                    "class StreliaWebServiceResult;",
                    "namespace Utils {",
                    "namespace Cbor {",
                    "class CborValue;",
                    "}  // namespace Cbor",
                    "}  // namespace Utils",
                    "namespace Kivo {",
                    "namespace Cbor {",
                    "class CborDecoder;",
                    "class CborEncoder;",
                    "}  // namespace Cbor",
                    "}  // namespace Kivo",
                    "}  // namespace Vexa"],
}

PAYLOAD = {"rest-json": "Vexa::Utils::Json::JsonValue", "rpc-v2-cbor": "Vexa::Utils::Cbor::CborValue"}
DECODER_ARG = "const std::shared_ptr<Vexa::Kivo::Cbor::CborDecoder>& decoder"


def member_fields(src, members):
    for m in members:
        src.line("%s %s%s;" % (member_cpp_type(m), field(m), default_init(m)))
    for m in members:
        src.line("bool %s = false;" % flag(m))


def blob_includes(shape):
    """What a JSON source needs for its blobs: base64, and the wiping text of a sensitive one's."""
    if not any(t.kind == "blob" for m in shape.members for t in m.type.walk()):
        return []
    out = ["#include <vexa/core/utils/HashingUtils.h>"]
    if any(m.type.kind == "blob" and m.options.get("sensitive") for m in shape.members):
        out.append("#include <vexa/runtime/SensitiveString.h>")
    return out


def open_model_ns(h, layout, shape):
    """The model namespace, with the declarations of the structures included at the end."""
    layout.open_ns(h, "Model")
    deferred = deferred_structures(layout, shape)
    for name in deferred:
        h.line("class %s;" % name)
    if deferred:
        h.line()


def finish_class(h, layout, shape, files, extra_public="", fields=member_fields):
    """Accessors, any further public members, the private fields; then the header is complete."""
    for m in shape.members:
        h.line()
        h.lines_("\n".join(accessors(m, shape.name)))
    if extra_public:
        h.line()
        h.lines_(extra_public)
    if shape.members or extra_public:
        h.line()
        h.access("private")
        fields(h, shape.members)
    h.close("};")
    layout.close_ns(h, "Model")
    deferred = deferred_structures(layout, shape)
    if deferred:
        h.line()
        h.line("// Structures of the same cycle, complete once this class is.")
        for name in deferred:
            h.line("#include %s" % layout.model_include(name))
    files.add(layout.model_header(shape.name), h.text())


def start_source(layout, shape, includes):
    """A model source: its own header, then `includes` (lines), then the namespaces."""
    c = Source()
    c.line("#include %s" % layout.model_include(shape.name))
    c.line()
    for line in includes:
        c.line(line)
    if includes:
        c.line()
    layout.open_ns(c, "Model")
    getters = recursive_getter_bodies(shape)
    if getters:
        c.lines_("\n".join(getters))
        c.line()
    return c


def emit_structure(layout, shape, files):
    s = layout.s
    cbor = s.protocol == "rpc-v2-cbor"
    h = Source()
    h.line("#pragma once")
    h.line()
    h.lines_("\n".join(include_lines(layout, shape, ["memory"] if cbor else [])))
    h.line()
    h.lines_("\n".join(FWD[s.protocol] if cbor else jsonwriter.with_forward(FWD[s.protocol])))
    h.line()
    open_model_ns(h, layout, shape)
    h.open("class %s" % shape.name)
    h.access("public")
    h.line("%s() = default;" % shape.name)
    h.lines_("\n".join(selfnesting.declarations(shape)))
    if cbor:
        h.line("%s(%s);" % (shape.name, DECODER_ARG))
        h.line("%s& operator=(%s);" % (shape.name, DECODER_ARG))
        h.line("void CborEncode(Vexa::Kivo::Cbor::CborEncoder& encoder) const;")
    else:
        h.line("%s(Vexa::Utils::Json::JsonView jsonValue);" % shape.name)
        h.line("%s& operator=(Vexa::Utils::Json::JsonView jsonValue);" % shape.name)
        h.line("Vexa::Utils::Json::JsonValue Jsonize() const;")
        h.line(jsonwriter.declaration())
    finish_class(h, layout, shape, files)

    if cbor:
        includes = ["#include <vexa/runtime/CborShapeCodec.h>"]
    else:
        includes = ["#include <vexa/core/utils/json/JsonSerializer.h>", jsonwriter.INCLUDE]
        includes += blob_includes(shape)
    std_includes = {"type_traits"}
    if shape.members and not cbor:
        std_includes.add("cstring")  # the reader matches keys with memcmp
    if selfnesting.nested_members(shape):
        std_includes |= {"cstddef", "deque", "utility", "vector"}
    includes += [""] + ["#include <%s>" % name for name in sorted(std_includes)]
    c = start_source(layout, shape, includes)
    c.lines_("\n".join(move_check(shape.name)))
    c.line()
    nesting = selfnesting.definitions(shape)
    if nesting:
        c.lines_("\n".join(nesting))
        c.line()
    if cbor:
        c.line("%s::%s(%s) {" % (shape.name, shape.name, DECODER_ARG))
        c.line("    *this = decoder;")
        c.line("}")
        c.line()
        c.open("%s& %s::operator=(%s)" % (shape.name, shape.name, DECODER_ARG))
        c.line("if (!decoder) return *this;")
        c.lines_("\n".join(cborcodec.reader_lambda(shape.members, shape.name)))
        c.line("return *this;")
        c.close()
        c.line()
        c.open("void %s::CborEncode(Vexa::Kivo::Cbor::CborEncoder& encoder) const" % shape.name)
        c.lines_("\n".join(cborcodec.writer_block(shape.members)))
        c.close()
    else:
        c.line("%s::%s(Vexa::Utils::Json::JsonView jsonValue) {" % (shape.name, shape.name))
        c.line("    *this = jsonValue;")
        c.line("}")
        c.line()
        c.open("%s& %s::operator=(Vexa::Utils::Json::JsonView jsonValue)" % (shape.name, shape.name))
        c.lines_("\n".join(jsoncodec.reader_block(s, shape.members)))
        c.line("return *this;")
        c.close()
        c.line()
        c.open("Vexa::Utils::Json::JsonValue %s::Jsonize() const" % shape.name)
        c.line("Vexa::Utils::Json::JsonValue payload;")
        c.lines_("\n".join(jsoncodec.writer_block(s, shape.members)))
        c.line("return payload;")
        c.close()
        c.line()
        c.lines_("\n".join(jsonwriter.structure_definition(s, shape)))
    layout.close_ns(c, "Model")
    files.add(layout.source("model", shape.name), c.text())


DATE_FORMATS = {"iso8601": "Vexa::Utils::DateFormat::ISO_8601", "rfc822": "Vexa::Utils::DateFormat::RFC822"}


def text_format(service, m):
    """The timestamp form of a query or header member: its own, else RFC 822 for a header (the HTTP
    date form) and the service's form for the query."""
    if m.timestamp_format:
        return m.timestamp_format
    return "rfc822" if m.location == "header" else service.timestamp_format


def text_expr(t, fmt, value):
    """A C++ std::string expression: the text of a scalar or enumeration value in a query or header."""
    k = t.kind
    if k == "string":
        return value
    if k in ("integer", "long"):
        return "std::to_string(%s)" % value
    if k == "double":
        return "Vexa::Utils::StringUtils::ToString(%s)" % value
    if k == "boolean":
        return 'std::string(%s ? "true" : "false")' % value
    if k == "timestamp":
        if fmt == "epoch-seconds":
            return "Vexa::Utils::StringUtils::ToString(%s.SecondsWithMSPrecision())" % value
        return "%s.ToGmtString(%s)" % (value, DATE_FORMATS[fmt])
    if k == "enum":
        return "%sMapper::GetNameFor%s(%s)" % (t.name, t.name, value)
    raise ValueError(t)


def header_read(t, fmt, text, target, fl):
    """Statements converting a response header's text into the member; a text that does not
    convert leaves the member unset."""
    k = t.kind
    if k == "string":
        return ["%s = %s;" % (target, text), "%s = true;" % fl]
    if k == "enum":
        return ["%s = %sMapper::Get%sForName(%s);" % (target, t.name, t.name, text), "%s = true;" % fl]
    if k in ("integer", "long", "double"):
        conv = {"integer": "ConvertToInt32", "long": "ConvertToInt64", "double": "ConvertToDouble"}[k]
        return ["const auto number = Vexa::Utils::StringUtils::%s(%s);" % (conv, text),
                "if (number) {",
                "    %s = *number;" % target,
                "    %s = true;" % fl,
                "}"]
    if k == "boolean":
        return ['if (Vexa::Utils::StringUtils::CaselessCompare(%s, "true") ||' % text,
                '    Vexa::Utils::StringUtils::CaselessCompare(%s, "false")) {' % text,
                '    %s = Vexa::Utils::StringUtils::CaselessCompare(%s, "true");' % (target, text),
                "    %s = true;" % fl,
                "}"]
    if k == "timestamp":
        if fmt == "epoch-seconds":
            return ["const auto seconds = Vexa::Utils::StringUtils::ConvertToDouble(%s);" % text,
                    "if (seconds) {",
                    "    %s = Vexa::Utils::DateTime(*seconds);" % target,
                    "    %s = true;" % fl,
                    "}"]
        return ["const Vexa::Utils::DateTime time(%s, %s);" % (text, DATE_FORMATS[fmt]),
                "if (time.WasParseSuccessful()) {",
                "    %s = time;" % target,
                "    %s = true;" % fl,
                "}"]
    raise ValueError(t)


def token_constructor(c, shape, tokens):
    """A new request holds a fresh random token in each idempotency-token member, so that every
    attempt of a call, and every call made with this request or a copy of it, carries the same one;
    a value the caller sets replaces it. Should no random source give bytes, the member stays unset
    and the operation refuses the request (see client.token_checks)."""
    c.open("%s::%s()" % (shape.name, shape.name))
    for m in tokens:
        c.line("%s = Vexa::Utils::UUID::RandomUUID(%s);" % (flag(m), field(m)))
    c.close()
    c.line()


def emit_request(layout, op, files):
    s, shape = layout.s, op.request
    # A streamed request's body is the caller's stream: no payload, no API-version header.
    base = "Vexa::StreliaStreamingWebServiceRequest" if op.streaming else "%sRequest" % s.id
    h = Source()
    h.line("#pragma once")
    h.line()
    if op.streaming:
        h.line("#include <vexa/core/http/HttpTypes.h>")
        h.line("#include <vexa/runtime/StreliaWebServiceRequest.h>")
    else:
        h.line("#include %s" % layout.include(base))
    h.lines_("\n".join(include_lines(layout, shape)))
    h.line()
    if shape.query_members():
        h.lines_("namespace Vexa {\nnamespace Http {\nclass URI;\n}  // namespace Http\n}  // namespace Vexa")
        h.line()
    layout.open_ns(h, "Model")
    h.open("class %s : public %s" % (shape.name, base))
    h.access("public")
    tokens = idempotency_tokens(shape)
    if tokens:
        h.line("// Sets %s to a fresh random token: every attempt of a call with this request, and every" %
               " and ".join(m.name for m in tokens))
        h.line("// call with it or a copy of it, carries the same one. A value set later replaces it.")
    h.line("%s()%s;" % (shape.name, "" if tokens else " = default"))
    h.line()
    h.line('inline const char* GetServiceRequestName() const override { return "%s"; }' % op.name)
    if not op.streaming:
        h.line("std::string SerializePayload() const override;")
    h.lines_(context_params_declaration(shape))
    if shape.query_members():
        h.line("void AddQueryStringParameters(Vexa::Http::URI& uri) const override;")
    if shape.header_members():
        h.line("Vexa::Http::HeaderValueCollection GetRequestSpecificHeaders() const override;")
    finish_class(h, layout, shape, files)

    body = shape.body_members()
    cbor = s.protocol == "rpc-v2-cbor"
    includes = []
    if cbor:
        includes.append("#include <vexa/runtime/CborShapeCodec.h>")
    elif body:
        includes.append(jsonwriter.INCLUDE)
        includes += blob_includes(shape)
    if shape.query_members():
        includes.append("#include <vexa/core/http/URI.h>")
    if shape.query_members() or shape.header_members():
        includes.append("#include <vexa/core/utils/StringUtils.h>")
    if tokens:
        includes.append("#include <vexa/core/utils/UUID.h>")
    c = start_source(layout, shape, includes)
    if tokens:
        token_constructor(c, shape, tokens)
    context_params_definition(c, shape)
    if op.streaming:
        # No payload: the functions below bring their own leading blank line.
        if c.lines and c.lines[-1] == "":
            c.lines.pop()
    elif cbor:
        c.open("std::string %s::SerializePayload() const" % shape.name)
        c.line("Vexa::Kivo::Cbor::CborEncoder encoder(Vexa::Kivo::ApiAllocator());")
        c.lines_("\n".join(cborcodec.writer_block(body)))
        c.line("return Vexa::Cbor::EncodedBytes(encoder);")
    elif body:
        c.open("std::string %s::SerializePayload() const" % shape.name)
        c.lines_("\n".join(jsonwriter.payload_statements(s, body)))
    else:
        c.open("std::string %s::SerializePayload() const" % shape.name)
        c.line("return {};")
    if not op.streaming:
        c.close()
    if shape.query_members():
        c.line()
        c.open("void %s::AddQueryStringParameters(Vexa::Http::URI& uri) const" % shape.name)
        for m in shape.query_members():
            fmt = text_format(s, m)
            c.open("if (%s)" % flag(m))
            if m.type.kind == "list":
                # One parameter per element, in list order; an empty list adds nothing.
                c.open("for (const auto& item : %s)" % field(m))
                c.line('uri.AddQueryStringParameter("%s", %s);' % (m.key, text_expr(m.type.element, fmt, "item")))
                c.close()
            else:
                c.line('uri.AddQueryStringParameter("%s", %s);' % (m.key, text_expr(m.type, fmt, field(m))))
            c.close()
        c.close()
    if shape.header_members():
        c.line()
        c.open("Vexa::Http::HeaderValueCollection %s::GetRequestSpecificHeaders() const" % shape.name)
        c.line("Vexa::Http::HeaderValueCollection headers;")
        for m in shape.header_members():
            c.open("if (%s)" % flag(m))
            c.line('headers.emplace("%s", %s);' % (m.key.lower(), text_expr(m.type, text_format(s, m), field(m))))
            c.close()
        c.line("return headers;")
        c.close()
    layout.close_ns(c, "Model")
    files.add(layout.source("model", shape.name), c.text())


def emit_result(layout, op, files):
    if op.streaming:
        streaming.emit_streaming_result(layout, op, files)
        return
    s, shape = layout.s, op.result
    cbor = s.protocol == "rpc-v2-cbor"
    payload = PAYLOAD[s.protocol]
    arg = "const Vexa::StreliaWebServiceResult<%s>& result" % payload
    h = Source()
    h.line("#pragma once")
    h.line()
    lines = include_lines(layout, shape)
    if "#include <string>" not in lines:
        lines.append("#include <string>")
    h.lines_("\n".join(lines))
    h.line()
    h.lines_("\n".join(FWD[s.protocol]))
    h.line()
    layout.open_ns(h, "Model")
    h.open("class %s" % shape.name)
    h.access("public")
    h.line("%s() = default;" % shape.name)
    h.line("%s(%s);" % (shape.name, arg))
    h.line("%s& operator=(%s);" % (shape.name, arg))

    def fields(h, members):
        result_fields(h, members, lambda m: "%s %s%s;" % (member_cpp_type(m), field(m), default_init(m)))

    finish_class(h, layout, shape, files, "\n".join(RESULT_EXTRA), fields)

    includes = ["#include <vexa/core/http/HttpTypes.h>"]
    if any(m.type.kind != "string" for m in shape.header_members()):
        includes.append("#include <vexa/core/utils/StringUtils.h>")
    if cbor:
        includes += ["#include <vexa/core/utils/cbor/CborValue.h>", "#include <vexa/runtime/CborShapeCodec.h>"]
    else:
        includes.append("#include <vexa/core/utils/json/JsonSerializer.h>")
        includes += blob_includes(shape)
    includes.append("#include <vexa/runtime/StreliaWebServiceResult.h>")
    includes.append("")
    if shape.body_members() and not cbor:
        includes.append("#include <cstring>")  # the reader matches keys with memcmp
    includes.append("#include <type_traits>")
    c = start_source(layout, shape, includes)
    c.lines_("\n".join(move_check(shape.name)))
    c.line()
    c.line("%s::%s(%s) {" % (shape.name, shape.name, arg))
    c.line("    *this = result;")
    c.line("}")
    c.line()
    c.open("%s& %s::operator=(%s)" % (shape.name, shape.name, arg))
    c.line("m_httpResponseCode = result.GetResponseCode();")
    body = shape.body_members()
    if body and cbor:
        c.line("const std::shared_ptr<Vexa::Kivo::Cbor::CborDecoder> decoder = result.GetPayload().GetDecoder();")
        c.open("if (decoder)")
        c.lines_("\n".join(cborcodec.reader_lambda(body, shape.name)))
        c.close()
    elif body:
        c.line("Vexa::Utils::Json::JsonView jsonValue = result.GetPayload().View();")
        c.lines_("\n".join(jsoncodec.reader_block(s, body)))
    c.line("const auto& headers = result.GetHeaderValueCollection();")
    for m in shape.header_members():
        c.open('if (headers.count("%s") != 0)' % m.key.lower())
        c.lines_("\n".join(header_read(m.type, text_format(s, m), 'headers.at("%s")' % m.key.lower(),
                                        field(m), flag(m))))
        c.close()
    read_request_id(c)
    c.line("return *this;")
    c.close()
    layout.close_ns(c, "Model")
    files.add(layout.source("model", shape.name), c.text())
