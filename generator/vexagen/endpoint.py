"""The endpoint provider of a service and its compiled rule set."""

import json
import os
import sys

from .client import built_in_parameters_type, configuration_type
from .writer import Source

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import ruleset  # noqa: E402  (generator/ruleset.py)


def load_ruleset(service, generator_root):
    path = os.path.join(generator_root, service.ruleset)
    with open(path, encoding="utf-8") as f:
        description = json.load(f)
    return ruleset.encode(description)


def emit_built_in_parameters(layout, files):
    """The service's built-in endpoint parameters: the core's, then the service's own string
    parameters, each taken from a configuration text when that text is not empty."""
    s = layout.s
    if s.client_configuration is None:
        return
    name = "%sBuiltInParameters" % s.id
    config = "%sClientConfiguration" % s.id
    h = Source()
    h.line("#pragma once")
    h.line()
    h.line("#include %s" % layout.include(config))
    h.line()
    h.line("#include <vexa/core/endpoint/BuiltInParameters.h>")
    h.line()
    h.line("#include <string>")
    h.line()
    layout.open_ns(h, "Endpoint")
    h.open("class %s : public Vexa::Endpoint::BuiltInParameters" % name)
    h.access("public")
    h.line("using Vexa::Endpoint::BuiltInParameters::SetFromClientConfiguration;")
    h.line()
    h.line("~%s() override;" % name)
    h.line()
    h.line("// The core's built-ins from the configuration, then the service's own.")
    h.line("virtual void SetFromClientConfiguration(const %s& config);" % config)
    h.line("virtual void SetFromClientConfiguration(const %s& config, const std::string& serviceName);" % config)
    h.line("// The service's own built-ins; an empty configuration text sets (and removes) nothing.")
    h.line("void SetServiceSpecificParameters(const %s& config);" % config)
    h.close("};")
    layout.close_ns(h, "Endpoint")
    files.add(layout.header(name), h.text())

    c = Source()
    c.line("#include %s" % layout.include(name))
    c.line()
    layout.open_ns(c, "Endpoint")
    c.line("%s::~%s() = default;" % (name, name))
    c.line()
    c.open("void %s::SetFromClientConfiguration(const %s& config)" % (name, config))
    c.line("SetFromClientConfiguration(static_cast<const Vexa::Client::GenericClientConfiguration&>(config));")
    c.line("SetServiceSpecificParameters(config);")
    c.close()
    c.line()
    c.open("void %s::SetFromClientConfiguration(const %s& config, const std::string& serviceName)" % (name, config))
    c.line("SetFromClientConfiguration(static_cast<const Vexa::Client::GenericClientConfiguration&>(config), serviceName);")
    c.line("SetServiceSpecificParameters(config);")
    c.close()
    c.line()
    c.open("void %s::SetServiceSpecificParameters(const %s& config)" % (name, config))
    if not s.client_configuration["builtIns"]:
        c.line("(void)config;")
    for parameter, field in s.client_configuration["builtIns"]:
        c.open("if (!config.%s.empty())" % field)
        c.line('SetStringParameter("%s", config.%s);' % (parameter, field))
        c.close()
    c.close()
    layout.close_ns(c, "Endpoint")
    files.add(layout.source("endpoint", name), c.text())


def emit_endpoint(layout, generator_root, files):
    s = layout.s
    blob = load_ruleset(s, generator_root)
    types = "%s, %s, Vexa::Endpoint::ClientContextParameters" % (configuration_type(s), built_in_parameters_type(s))
    base = "Vexa::Endpoint::EndpointProviderBase<%s>" % types
    bdd = "Vexa::Endpoint::BDDEndpointProvider<%s>" % types
    emit_built_in_parameters(layout, files)
    h = Source()
    h.line("#pragma once")
    h.line()
    if s.client_configuration is not None:
        h.line("#include %s" % layout.include("%sBuiltInParameters" % s.id))
        h.line("#include %s" % layout.include("%sClientConfiguration" % s.id))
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
