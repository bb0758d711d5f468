"""Enumerations, the error table and the load-time name hashes."""

import re

from .writer import Source

CORE_ERRORS_HEADER = "platform/core/include/vexa/core/client/CoreErrors.h"
CORE_ERRORS_MAPPER = "platform/core/source/client/CoreErrorsMapper.cpp"
RETRY_TYPES = {"kNo": 0, "kYes": 1, "kThrottled": 2}


def name_hash(name):
    """The core's HashString: 32-bit FNV-1a, raised by 1024 when below 1024, as a signed int."""
    h = 2166136261
    for b in name.encode("utf-8"):
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    if h < 1024:
        h += 1024
    return h - (1 << 32) if h >= (1 << 31) else h


def core_errors(root):
    """(name, value) pairs of the core error enumeration, read from its header."""
    with open("%s/%s" % (root, CORE_ERRORS_HEADER), encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("enum class CoreErrors"):]
    body = body[:body.index("};")]
    return [(m.group(1), int(m.group(2))) for m in re.finditer(r"(\w+)\s*=\s*(\d+)", body)]


def core_named_errors(root):
    """(name, enumerator, retry word) of every error name the core maps, in the order of its table
    (CoreErrorsMapper.cpp's kNamedErrors). Every line of the table must read as one entry, so an
    entry written another way stops the generator instead of leaving the reference short."""
    with open("%s/%s" % (root, CORE_ERRORS_MAPPER), encoding="utf-8") as f:
        text = f.read()
    start = text.index("kNamedErrors[] = {")
    body = text[text.index("\n", start) + 1:text.index("\n};", start)]
    entry = re.compile(r'\s*\{"(\w+)", CoreErrors::(\w+), (\w+)\},\s*')
    rows = []
    for line in body.splitlines():
        m = entry.fullmatch(line)
        if m is None or m.group(3) not in RETRY_TYPES:
            raise ValueError("%s: cannot read the named error %r" % (CORE_ERRORS_MAPPER, line.strip()))
        rows.append((m.group(1), m.group(2), RETRY_TYPES[m.group(3)]))
    return rows


def _function_body(text, signature):
    """The body of the function whose definition starts with `signature`, by brace depth."""
    start = text.index("{", text.index(signature))
    depth = 0
    for i in range(start, len(text)):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        if depth == 0:
            return text[start + 1:i]
    raise ValueError("%s: %s has no end" % (CORE_ERRORS_MAPPER, signature))


def core_status_errors(root):
    """How the core reads an error answer whose name it does not know, from the answer's HTTP status:
    (rows, other 5xx code) where rows are (status, enumerator or None, retry word) for every status
    the core names a code or a retry for, read from CoreErrorsMapper.cpp. A line of either function
    that reads as nothing known stops the generator."""
    with open("%s/%s" % (root, CORE_ERRORS_MAPPER), encoding="utf-8") as f:
        text = f.read()

    def unknown(line):
        return ValueError("%s: cannot read the status rule %r" % (CORE_ERRORS_MAPPER, line.strip()))

    retried = set()
    for line in _function_body(text, "bool IsRetryableHttpResponseCode(").splitlines():
        m = re.fullmatch(r"\s*case (\d+):\s*", line)
        if m:
            retried.add(int(m.group(1)))
        elif not re.fullmatch(r"\s*(switch \(responseCode\) \{|return (true|false);|default:|\})?\s*", line):
            raise unknown(line)
    codes, other, throttled = {}, None, set()
    for line in _function_body(text, "VexaError<CoreErrors> GetErrorForHttpResponseCode(").splitlines():
        case = re.fullmatch(r"\s*case (\d+): code = CoreErrors::(\w+); break;\s*", line)
        five = re.fullmatch(r"\s*if \(responseCode > 500 && responseCode < 600\) code = CoreErrors::(\w+);\s*", line)
        throttle = re.fullmatch(r"\s*if \(responseCode == (\d+)\) \{\s*", line)
        if case:
            codes[int(case.group(1))] = case.group(2)
        elif five:
            other = five.group(1)
        elif throttle:
            throttled.add(int(throttle.group(1)))
        elif not re.fullmatch(
                r"\s*(CoreErrors code = CoreErrors::UNKNOWN;|switch \(responseCode\) \{|default:|break;|\}|"
                r"RetryableType retry = RetryableType::NOT_RETRYABLE;|"
                r"retry = RetryableType::RETRYABLE_THROTTLING;|"
                r"\} else if \(IsRetryableHttpResponseCode\(responseCode\)\) \{|"
                r"retry = RetryableType::RETRYABLE;|return \{code, \"\", \"\", retry\};)?\s*", line):
            raise unknown(line)
    if other is None:
        raise ValueError("%s: no code for the other 5xx statuses" % CORE_ERRORS_MAPPER)
    rows = []
    for status in sorted(set(codes) | retried | throttled):
        code = codes.get(status, other if 500 < status < 600 else None)
        rows.append((status, code, 2 if status in throttled else 1 if status in retried else 0))
    return rows, other


class HashTable:
    """Order of the library's name-hash variables: the error names, then each enumeration's names."""

    def __init__(self, service):
        self.names = list(service.error_hash_order)
        self.error_base = 0
        self.enum_base = {}
        for e in sorted(service.enums, key=lambda e: e.name.encode()):
            self.enum_base[e.name] = len(self.names)
            self.names.extend(e.values)
        self._check(service)

    def _check(self, service):
        groups = [("errors", service.error_hash_order)] + [(e.name, e.values) for e in service.enums]
        for label, names in groups:
            seen = {}
            for n in names:
                h = name_hash(n)
                if h in seen:
                    raise ValueError("%s: names %r and %r share the hash %d" % (label, seen[h], n, h))
                seen[h] = n


def hashes_header(layout, table):
    s = layout.s
    h = Source()
    h.line("#pragma once")
    h.line()
    h.line("#include <cstddef>")
    h.line()
    layout.open_ns(h, "NameHashes")
    h.line("// Hashes of the error names and enumeration names, computed once when the library loads.")
    h.line("extern int g_values[%d];" % max(1, len(table.names)))
    h.line()
    h.line("constexpr std::size_t kErrorBase = %d;" % table.error_base)
    for name, base in sorted(table.enum_base.items()):
        h.line("constexpr std::size_t k%sBase = %d;" % (name, base))
    layout.close_ns(h, "NameHashes")
    return h.text()


def hashes_source(layout, table):
    s = layout.s
    c = Source()
    c.line('#include "%sNameHashes.h"' % s.id)
    c.line()
    c.line("#include <vexa/core/utils/HashingUtils.h>")
    c.line()
    layout.open_ns(c, "NameHashes")
    c.line("int g_values[%d];" % max(1, len(table.names)))
    c.line()
    c.line("namespace {")
    c.line("const char* const kNames[] = {")
    for n in table.names:
        c.line('    "%s",' % n)
    if not table.names:
        c.line('    "",')
    c.line("};")
    c.line()
    c.line("// The library's load-time routine: every name is hashed once, in table order.")
    c.open("struct Initialiser")
    c.open("Initialiser()")
    c.line("for (std::size_t i = 0; i < %d; ++i) g_values[i] = Vexa::Utils::HashingUtils::HashString(kNames[i]);"
           % len(table.names))
    c.close()
    c.close("} const s_initialiser;")
    c.line("}  // namespace")
    layout.close_ns(c, "NameHashes")
    return c.text()


def emit_enum(layout, enum, table, files):
    s = layout.s
    if "NOT_SET" in enum.values:
        raise ValueError("%s: NOT_SET is reserved" % enum.name)
    h = Source()
    h.line("#pragma once")
    h.line()
    h.line("#include <cstddef>")
    h.line("#include <string>")
    h.line()
    layout.open_ns(h, "Model")
    h.line("enum class %s {" % enum.name)
    h.line("    NOT_SET,")
    for v in enum.values:
        h.line("    %s," % enum.enumerator(v))
    h.line("};")
    h.line()
    h.line("namespace %sMapper {" % enum.name)
    h.line("%s Get%sForName(const std::string& name);" % (enum.name, enum.name))
    h.line("// The same for the `length` bytes at `name` (e.g. a name seen where it stands in a body).")
    h.line("%s Get%sForName(const char* name, std::size_t length);" % (enum.name, enum.name))
    h.line("std::string GetNameFor%s(%s value);" % (enum.name, enum.name))
    h.line("}  // namespace %sMapper" % enum.name)
    layout.close_ns(h, "Model")
    files.add(layout.model_header(enum.name), h.text())

    c = Source()
    c.line("#include %s" % layout.model_include(enum.name))
    c.line()
    c.line('#include "%sNameHashes.h"' % s.id)
    c.line()
    c.line("#include <vexa/core/Globals.h>")
    c.line("#include <vexa/core/utils/EnumParseOverflowContainer.h>")
    c.line("#include <vexa/core/utils/HashingUtils.h>")
    c.line()
    c.line("#include <cstring>")
    c.line()
    layout.open_ns(c, "Model")
    c.line("namespace %sMapper {" % enum.name)
    c.line()
    c.open("%s Get%sForName(const std::string& name)" % (enum.name, enum.name))
    c.line("return Get%sForName(name.data(), name.size());" % enum.name)
    c.close()
    c.line()
    c.open("%s Get%sForName(const char* name, std::size_t length)" % (enum.name, enum.name))
    c.line("const int hashCode = Vexa::Utils::HashingUtils::HashString(name, length);")
    c.line("const int* hashes = NameHashes::g_values + NameHashes::k%sBase;" % enum.name)
    c.open("for (int i = 0; i < %d; ++i)" % len(enum.values))
    c.line("if (hashCode == hashes[i]) return static_cast<%s>(i + 1);" % enum.name)
    c.close()
    c.open("if (Vexa::Utils::EnumParseOverflowContainer* overflow = Vexa::GetEnumOverflowContainer())")
    c.line("overflow->StoreOverflow(hashCode, std::string(name, length));")
    c.line("return static_cast<%s>(hashCode);" % enum.name)
    c.close()
    c.line("return %s::NOT_SET;" % enum.name)
    c.close()
    c.line()
    c.open("std::string GetNameFor%s(%s value)" % (enum.name, enum.name))
    c.open("switch (value)")
    c.line("case %s::NOT_SET:" % enum.name)
    c.line("    return {};")
    for v in enum.values:
        c.line("case %s::%s:" % (enum.name, enum.enumerator(v)))
        c.line('    return "%s";' % v)
    c.line("default:")
    c.line("    break;")
    c.close()
    c.open("if (Vexa::Utils::EnumParseOverflowContainer* overflow = Vexa::GetEnumOverflowContainer())")
    c.line("return overflow->RetrieveOverflow(static_cast<int>(value));")
    c.close()
    c.line("return {};")
    c.close()
    c.line()
    c.line("}  // namespace %sMapper" % enum.name)
    layout.close_ns(c, "Model")
    files.add(layout.source("model", enum.name), c.text())


def emit_errors(layout, table, root, files):
    s = layout.s
    errors = s.sorted_errors()
    core = core_errors(root)
    core_names = {n for n, _ in core}
    for e in errors:
        if e.enumerator in core_names:
            raise e.where.key("enumerator").error("%s is a core error name" % e.enumerator)
    enum_name, err = "%sErrors" % s.id, "%sError" % s.id
    h = Source()
    h.line("#pragma once")
    h.line()
    h.line("#include <vexa/core/client/CoreErrors.h>")
    h.line("#include <vexa/runtime/VexaError.h>")
    if s.protocol == "rpc-v2-cbor" and s.modeled_errors:
        h.line("#include <vexa/runtime/CborModeledError.h>")
    h.line()
    layout.open_ns(h)
    h.line("// Core error codes keep their numbers; the service's own errors follow from 129 in name order.")
    h.line("enum class %s {" % enum_name)
    for n, v in core:
        if n == "SERVICE_EXTENSION_START_RANGE":
            continue
        h.line("    %s = %d," % (n, v))
    for i, e in enumerate(errors):
        h.line("    %s = %d," % (e.enumerator, 129 + i))
    h.line("};")
    h.line()
    h.open("class %s : public Vexa::Client::VexaError<%s>" % (err, enum_name))
    h.access("public")
    h.line("%s() = default;" % err)
    h.line("%s(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>& error) : VexaError<%s>(error) {}" % (err, enum_name))
    h.line("%s(%s errorType, std::string exceptionName, std::string message, bool isRetryable)" % (err, enum_name))
    h.line("    : VexaError<%s>(errorType, std::move(exceptionName), std::move(message), isRetryable) {}" % enum_name)
    if s.modeled_errors:
        h.line()
        h.line("// Decodes the error body into a modelled error structure.")
        h.line("template <typename T>")
        h.open("T GetModeledError() const")
        if s.protocol == "rpc-v2-cbor":
            h.line("return Vexa::Client::DecodeCborModeledError<T>(GetCborPayload());")
        else:
            h.line("return T(GetJsonPayload().View());")
        h.close()
    h.close("};")
    h.line()
    h.line("namespace %sErrorMapper {" % s.id)
    h.line("Vexa::Client::VexaError<Vexa::Client::CoreErrors> GetErrorForName(const char* errorName);")
    h.line("}  // namespace %sErrorMapper" % s.id)
    layout.close_ns(h)
    files.add(layout.header(enum_name), h.text())

    marshaller_base = "JsonErrorMarshaller" if s.protocol == "rest-json" else "RpcV2ErrorMarshaller"
    mh = Source()
    mh.line("#pragma once")
    mh.line()
    mh.line("#include <vexa/core/client/%s.h>" % marshaller_base)
    mh.line()
    mh.line("namespace Vexa {")
    mh.line("namespace Client {")
    mh.line()
    mh.open("class %sErrorMarshaller : public Vexa::Client::%s" % (s.id, marshaller_base))
    mh.access("public")
    mh.line("Vexa::Client::VexaError<Vexa::Client::CoreErrors> FindErrorByName(const char* exceptionName) const override;")
    mh.close("};")
    mh.line()
    mh.line("}  // namespace Client")
    mh.line("}  // namespace Vexa")
    files.add(layout.header("%sErrorMarshaller" % s.id), mh.text())

    c = Source()
    c.line("#include %s" % layout.include(enum_name))
    c.line("#include %s" % layout.include("%sErrorMarshaller" % s.id))
    c.line()
    c.line('#include "%sNameHashes.h"' % s.id)
    c.line()
    c.line("#include <vexa/core/utils/HashingUtils.h>")
    c.line()
    layout.open_ns(c)
    c.line("namespace %sErrorMapper {" % s.id)
    c.line()
    c.open("Vexa::Client::VexaError<Vexa::Client::CoreErrors> GetErrorForName(const char* errorName)")
    c.line("const int hashCode = Vexa::Utils::HashingUtils::HashString(errorName);")
    c.line("const int* hashes = NameHashes::g_values + NameHashes::kErrorBase;")
    code = {e.name: 129 + i for i, e in enumerate(errors)}
    by_name = {e.name: e for e in errors}
    for i, n in enumerate(s.error_hash_order):
        e = by_name[n]
        c.open("if (hashCode == hashes[%d])" % i)
        c.line("return Vexa::Client::VexaError<Vexa::Client::CoreErrors>(")
        if e.retry_kind is not None or e.retry_word == 2:
            retry = "Vexa::Client::RetryableType::%s" % (
                "RETRYABLE_THROTTLING" if e.retry_word == 2 else "RETRYABLE" if e.retry_word == 1 else "NOT_RETRYABLE")
        else:
            retry = "true" if e.retry_word == 1 else "false"
        c.line('    static_cast<Vexa::Client::CoreErrors>(%d), "", "", %s);' % (code[n], retry))
        c.close()
    c.line("return Vexa::Client::VexaError<Vexa::Client::CoreErrors>(Vexa::Client::CoreErrors::UNKNOWN, \"\", \"\", false);")
    c.close()
    c.line()
    c.line("}  // namespace %sErrorMapper" % s.id)
    layout.close_ns(c)
    c.line()
    c.line("namespace Vexa {")
    c.line("namespace Client {")
    c.line()
    c.open("Vexa::Client::VexaError<Vexa::Client::CoreErrors> %sErrorMarshaller::FindErrorByName(const char* errorName) const" % s.id)
    c.line("auto error = %s::%sErrorMapper::GetErrorForName(errorName);" % (layout.ns, s.id))
    c.line("if (error.GetErrorType() != Vexa::Client::CoreErrors::UNKNOWN) return error;")
    c.line("return %s::FindErrorByName(errorName);" % marshaller_base)
    c.close()
    c.line()
    c.line("}  // namespace Client")
    c.line("}  // namespace Vexa")
    files.add(layout.source("model", enum_name), c.text())
