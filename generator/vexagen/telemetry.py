"""What a library's calls report to the telemetry provider, for its reference page: the names its
spans, tracer and meter carry (the model's service client name) and the core's metric and attribute
names, read from the core's own constants (TracingUtils.h)."""

import re
import textwrap

TRACING_UTILS = "platform/core/include/vexa/core/telemetry/TracingUtils.h"
CLIENT_CONFIGURATION = "platform/core/include/vexa/core/client/ClientConfiguration.h"

# Each metric the core records for a call: what it measures and how often, in the order a call
# records them. A metric constant of the core that is not here (or one here the core no longer has)
# stops the generator, so the page never names a metric the calls do not record, nor misses one.
METRICS = [
    ("TRELLIC_CLIENT_DURATION_METRIC", "the whole operation", "once a call"),
    ("TRELLIC_CLIENT_ENDPOINT_RESOLUTION_METRIC", "resolving the endpoint", "once a call"),
    ("TRELLIC_CLIENT_SIGNING_METRIC", "signing the request", "once an attempt"),
    ("TRELLIC_CLIENT_SERVICE_CALL_METRIC", "one HTTP exchange", "once an attempt"),
    ("TRELLIC_CLIENT_DESERIALIZATION_METRIC", "reading the answer", "once a call"),
]
CONSTANT = re.compile(r'\s*static constexpr const char\* (TRELLIC_\w+) = "([^"\\]*)";\s*$')


def core_names(root):
    """The core's telemetry names, {constant: text}. A line that declares one in another form stops
    the generator instead of leaving a name out of the pages."""
    names = {}
    with open("%s/%s" % (root, TRACING_UTILS), encoding="utf-8") as f:
        for line in f:
            if "TRELLIC_" not in line or "constexpr" not in line:
                continue
            found = CONSTANT.match(line)
            if not found:
                raise ValueError("%s: cannot read the telemetry name %r" % (TRACING_UTILS, line.strip()))
            names[found.group(1)] = found.group(2)
    metrics = {name for name in names if name.endswith("_METRIC")}
    described = {name for name, _, _ in METRICS}
    if metrics != described:
        raise ValueError("%s: the reference cannot say what %s measure%s" % (
            TRACING_UTILS, ", ".join(sorted(metrics ^ described)), "" if len(metrics ^ described) > 1 else "s"))
    return names


def provider_type(root):
    """(type, header) of the configuration's telemetryProvider: the class its shared pointer holds,
    read from ClientConfiguration.h, and the installed header under vexa/core/telemetry/ that
    declares it. A member written another way, or a class not declared there, stops the generator."""
    with open("%s/%s" % (root, CLIENT_CONFIGURATION), encoding="utf-8") as f:
        found = re.search(r"^\s*std::shared_ptr<([\w:]+)> telemetryProvider;\s*$", f.read(), re.M)
    if not found:
        raise ValueError("%s: cannot read the type of telemetryProvider" % CLIENT_CONFIGURATION)
    cls = found.group(1).rsplit("::", 1)[-1]
    header = "vexa/core/telemetry/%s.h" % cls
    try:
        with open("%s/platform/core/include/%s" % (root, header), encoding="utf-8") as f:
            declared = re.search(r"^class %s \{" % cls, f.read(), re.M)
    except FileNotFoundError:
        declared = None
    if not declared:
        raise ValueError("%s: no header declares %s" % (CLIENT_CONFIGURATION, found.group(1)))
    return found.group(1), header


def wrap(text):
    """Lines of at most 100 characters, never broken inside a `code` span (a name stays whole)."""
    kept = re.sub(r"`[^`]*`", lambda code: code.group(0).replace(" ", "\0"), text)
    return [line.replace("\0", " ") for line in textwrap.wrap(kept, 100, break_on_hyphens=False)]


def section_lines(s, root):
    """The page's "Telemetry" section."""
    names = core_names(root)
    name = s.service_client_name
    method, service, system = (names["TRELLIC_%s_DIMENSION" % d] for d in ("METHOD", "SERVICE", "SYSTEM"))
    example = sorted(op.name for op in s.operations)[0]
    streamed = any(op.streaming for op in s.operations)
    provider, header = provider_type(root)
    spans = ("A call reports to the configuration's telemetry provider (its member `telemetryProvider`, a "
             "`std::shared_ptr<%s>`, declared in `<%s>`) under the service client name `%s`: "
             "its tracer and its meter are asked for under that name, and the call's span is named "
             "`%s.<Operation>` (for example `%s.%s`), of kind `CLIENT`, with the attributes `%s` (the "
             "operation's name), `%s` (`%s`) and `%s` (`%s`); it ends with the status `OK` for a success and "
             "`ERROR` for an error outcome. A call the client refuses before it resolves the endpoint (a "
             "required member missing, a client not initialised) has no span and no metrics."
             % (provider, header, name, name, name, example, method, service, name, system, names["TRELLIC_METHOD_VEXA_VALUE"]))
    metrics = ("The metrics are histograms of durations in `%s`, each point with the attributes `%s` and `%s`:"
               % (names["TRELLIC_DURATION_UNITS"], method, service))
    lines = ["## Telemetry", ""] + wrap(spans) + [""] + wrap(metrics)
    lines += ["", "| metric | measures | recorded |", "|---|---|---|"]
    for constant, measures, when in METRICS:
        if constant == "TRELLIC_CLIENT_DESERIALIZATION_METRIC" and streamed:
            when += " (not for a streamed operation, whose answer is not read)"
        lines.append("| `%s` | %s | %s |" % (names[constant], measures, when))
    lines.append("")
    return lines
