"""Results of streamed operations: the unparsed response body and the response headers."""

from .cpptypes import accessors, default_init, field, flag, member_cpp_type, move_check
from .resultbase import RESULT_EXTRA, read_request_id, result_fields
from .writer import Source

STREAM = "Vexa::Utils::Stream::ResponseStream"
PROTOCOL_RESULT = "Vexa::StreliaWebServiceResult<%s>" % STREAM


def stream_accessors(m, owner):
    """The body is read through its stream; a result may also be given another one to hold."""
    f, fl = field(m), flag(m)
    return ["inline std::iostream& Get%s() const { return %s.GetUnderlyingStream(); }" % (m.name, f),
            "inline bool %sHasBeenSet() const { return %s; }" % (m.name, fl),
            "// Takes ownership of a stream allocated with new.",
            "inline void Replace%s(std::iostream* stream) {" % m.name,
            "    %s = true;" % fl,
            "    %s = %s(stream);" % (f, STREAM),
            "}"]


def field_declaration(m):
    if m.type.kind == "stream":
        return "%s %s;" % (STREAM, field(m))
    return "%s %s%s;" % (member_cpp_type(m), field(m), default_init(m))


def emit_streaming_result(layout, op, files):
    """A move-only result built from the unparsed-response outcome: the status, the body stream
    (always flagged), the header members and the request id. No body is read here."""
    shape = op.result
    arg = "%s&& result" % PROTOCOL_RESULT
    h = Source()
    h.line("#pragma once")
    h.line()
    h.line("#include <vexa/core/utils/stream/ResponseStream.h>")
    h.line()
    h.line("#include <iosfwd>")
    h.line("#include <string>")
    h.line("#include <utility>")
    h.line()
    h.line("namespace Vexa {")
    h.line("template <typename PAYLOAD_TYPE>")
    h.line("class StreliaWebServiceResult;")
    h.line("}  // namespace Vexa")
    h.line()
    layout.open_ns(h, "Model")
    h.open("class %s" % shape.name)
    h.access("public")
    h.line("%s() = default;" % shape.name)
    h.line("%s(%s);" % (shape.name, arg))
    h.line("%s& operator=(%s);" % (shape.name, arg))
    h.line("%s(%s&&) = default;" % (shape.name, shape.name))
    h.line("%s& operator=(%s&&) = default;" % (shape.name, shape.name))
    h.line("%s(const %s&) = delete;" % (shape.name, shape.name))
    h.line("%s& operator=(const %s&) = delete;" % (shape.name, shape.name))
    for m in shape.members:
        h.line()
        lines = stream_accessors(m, shape.name) if m.type.kind == "stream" else accessors(m, shape.name)
        h.lines_("\n".join(lines))
    h.line()
    h.lines_("\n".join(RESULT_EXTRA))
    h.line()
    h.access("private")
    result_fields(h, shape.members, field_declaration)
    h.close("};")
    layout.close_ns(h, "Model")
    files.add(layout.model_header(shape.name), h.text())

    c = Source()
    c.line("#include %s" % layout.model_include(shape.name))
    c.line()
    c.line("#include <vexa/core/http/HttpTypes.h>")
    c.line("#include <vexa/runtime/StreliaWebServiceResult.h>")
    c.line()
    c.line("#include <type_traits>")
    c.line()
    layout.open_ns(c, "Model")
    c.lines_("\n".join(move_check(shape.name)))
    c.line()
    c.line("%s::%s(%s) {" % (shape.name, shape.name, arg))
    c.line("    *this = std::move(result);")
    c.line("}")
    c.line()
    c.open("%s& %s::operator=(%s)" % (shape.name, shape.name, arg))
    c.line("m_httpResponseCode = result.GetResponseCode();")
    for m in shape.body_members():
        c.line("%s = result.TakeOwnershipOfPayload();" % field(m))
        c.line("%s = true;" % flag(m))
    c.line("const auto& headers = result.GetHeaderValueCollection();")
    for m in shape.header_members():
        c.line('const auto %s = headers.find("%s");' % (field(m)[2:] + "Header", m.key.lower()))
        c.open("if (%sHeader != headers.end())" % field(m)[2:])
        c.line("%s = %sHeader->second;" % (field(m), field(m)[2:]))
        c.line("%s = true;" % flag(m))
        c.close()
    read_request_id(c)
    c.line("return *this;")
    c.close()
    layout.close_ns(c, "Model")
    files.add(layout.source("model", shape.name), c.text())
