"""The endpoint provider of a service and its compiled rule set."""

import json
import os
import sys

from .writer import Source

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import ruleset  # noqa: E402  (generator/ruleset.py)


def load_ruleset(service, generator_root):
    path = os.path.join(generator_root, service.ruleset)
    with open(path, encoding="utf-8") as f:
        description = json.load(f)
    return ruleset.encode(description)


def emit_endpoint(layout, generator_root, files):
    s = layout.s
    blob = load_ruleset(s, generator_root)
    base = ("Vexa::Endpoint::EndpointProviderBase<Vexa::Client::GenericClientConfiguration, "
            "Vexa::Endpoint::BuiltInParameters, Vexa::Endpoint::ClientContextParameters>")
    bdd = ("Vexa::Endpoint::BDDEndpointProvider<Vexa::Client::GenericClientConfiguration, "
           "Vexa::Endpoint::BuiltInParameters, Vexa::Endpoint::ClientContextParameters>")
    h = Source()
    h.line("#pragma once")
    h.line()
    h.line("#include <vexa/core/client/ClientConfiguration.h>")
    h.line("#include <vexa/core/endpoint/BDDEndpointProvider.h>")
    h.line()
    h.line("#include <cstddef>")
    h.line()
    layout.open_ns(h, "Endpoint")
    h.line("using %sEndpointProviderBase = %s;" % (s.id, base))
    h.line()
    h.line("// The compiled endpoint rule set of the service.")
    h.line("extern const unsigned char %sRuleSet[];" % s.id)
    h.line("extern const std::size_t %sRuleSetSize;" % s.id)
    h.line()
    h.open("class %sEndpointProvider : public %s" % (s.id, bdd))
    h.access("public")
    h.line("%sEndpointProvider();" % s.id)
    h.line("~%sEndpointProvider() override;" % s.id)
    h.close("};")
    layout.close_ns(h, "Endpoint")
    files.add(layout.header("%sEndpointProvider" % s.id), h.text())

    c = Source()
    c.line("#include %s" % layout.include("%sEndpointProvider" % s.id))
    c.line()
    layout.open_ns(c, "Endpoint")
    c.line("%sEndpointProvider::%sEndpointProvider()" % (s.id, s.id))
    c.line("    : %s(reinterpret_cast<const char*>(%sRuleSet), %sRuleSetSize) {}" % (bdd, s.id, s.id))
    c.line()
    c.line("%sEndpointProvider::~%sEndpointProvider() = default;" % (s.id, s.id))
    layout.close_ns(c, "Endpoint")
    files.add(layout.source("endpoint", "%sEndpointProvider" % s.id), c.text())

    r = Source()
    r.line("#include %s" % layout.include("%sEndpointProvider" % s.id))
    r.line()
    layout.open_ns(r, "Endpoint")
    r.line("const unsigned char %sRuleSet[] = {" % s.id)
    for i in range(0, len(blob), 16):
        r.line("    " + ", ".join("0x%02x" % b for b in blob[i:i + 16]) + ",")
    r.line("};")
    r.line("const std::size_t %sRuleSetSize = sizeof(%sRuleSet);" % (s.id, s.id))
    layout.close_ns(r, "Endpoint")
    files.add(layout.source("endpoint", "%sEndpointRules" % s.id), r.text())
