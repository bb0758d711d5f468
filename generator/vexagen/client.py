"""The client class, its request base, its outcome types and its endpoint provider."""

import re

from . import pages, reference
from .cpptypes import field, flag
from .writer import Source

HTTP_METHODS = {"GET": "HTTP_GET", "POST": "HTTP_POST", "PUT": "HTTP_PUT", "DELETE": "HTTP_DELETE",
                "HEAD": "HTTP_HEAD", "PATCH": "HTTP_PATCH"}


def idempotency_tokens(shape):
    return [m for m in shape.members if m.options.get("idempotencyToken")]


def emit_request_base(layout, files):
    s = layout.s
    name = "%sRequest" % s.id
    h = Source()
    h.line("#pragma once")
    h.line()
    h.line("#include <vexa/core/http/HttpTypes.h>")
    h.line("#include <vexa/runtime/StreliaWebServiceRequest.h>")
    h.line()
    h.line("#include <string>")
    h.line()
    layout.open_ns(h)
    h.line("// Base of every %s request: the request's own headers, then the content type and the" % s.id)
    h.line("// API version unless the request set them itself.")
    h.open("class %s : public Vexa::StreliaSerializableWebServiceRequest" % name)
    h.access("public")
    h.line("~%s() override = default;" % name)
    h.line()
    h.open("inline Vexa::Http::HeaderValueCollection GetHeaders() const override")
    h.line("Vexa::Http::HeaderValueCollection headers = GetRequestSpecificHeaders();")
    if s.protocol == "rest-json":
        h.open("if (headers.empty() || headers.count(Vexa::Http::CONTENT_TYPE_HEADER) == 0)")
        h.line('headers.emplace(Vexa::Http::CONTENT_TYPE_HEADER, "application/json");')
        h.close()
    h.line('headers.emplace(Vexa::Http::API_VERSION_HEADER, "%s");' % s.api_version)
    h.line("return headers;")
    h.close()
    h.line()
    if s.protocol == "rest-json":
        h.line("virtual Vexa::Http::HeaderValueCollection GetRequestSpecificHeaders() const { return {}; }")
    else:
        h.open("virtual Vexa::Http::HeaderValueCollection GetRequestSpecificHeaders() const")
        h.line("Vexa::Http::HeaderValueCollection headers;")
        h.line('headers.emplace(Vexa::Http::CONTENT_TYPE_HEADER, "application/cbor");')
        h.line('headers.emplace(Vexa::Http::TRELLIC_PROTOCOL_HEADER, "rpc-v2-cbor");')
        h.line('headers.emplace(Vexa::Http::ACCEPT_HEADER, "application/cbor");')
        h.line("return headers;")
        h.close()
    h.close("};")
    layout.close_ns(h)
    files.add(layout.header(name), h.text())


def outcome_of(op, s):
    if op.result is None:
        return "Vexa::Utils::Outcome<Vexa::NoResult, %sError>" % s.id
    return "Vexa::Utils::Outcome<%s, %sError>" % (op.result.name, s.id)


def emit_client_model(layout, files):
    s = layout.s
    h = Source()
    h.line("#pragma once")
    h.line()
    h.line("#include %s" % layout.include("%sErrors" % s.id))
    h.line()
    for op in s.operations:
        if op.result is not None:
            h.line("#include %s" % layout.model_include(op.result.name))
    h.line("#include <vexa/runtime/NoResult.h>")
    h.line("#include <vexa/runtime/Outcome.h>")
    h.line()
    layout.open_ns(h, "Model")
    for op in s.operations:
        h.line("class %s;" % op.request.name)
    h.line()
    for op in s.operations:
        h.line("using %sOutcome = %s;" % (op.name, outcome_of(op, s)))
    layout.close_ns(h, "Model")
    files.add(layout.header("%sServiceClientModel" % s.id), h.text())

    pages.emit_pagination_base(layout, files)
    for base in ("Waiter",):
        b = Source()
        b.line("#pragma once")
        b.line()
        layout.open_ns(b)
        b.line("// Extension point of %sClient; it adds nothing today." % s.id)
        b.line("template <typename DerivedClient>")
        b.line("class %s%s {};" % (s.id, base))
        layout.close_ns(b)
        files.add(layout.header("%s%s" % (s.id, base)), b.text())


def context_members(shape):
    return [m for m in shape.members if "contextParam" in m.options]


def context_params_declaration(shape):
    """A request whose members feed endpoint resolution publishes them as context parameters."""
    if not context_members(shape):
        return ""
    return "Vexa::Endpoint::EndpointParameters GetEndpointContextParams() const override;"


def context_params_definition(c, shape):
    """Each context member is published under its parameter name only when it has been set."""
    members = context_members(shape)
    if not members:
        return
    c.open("Vexa::Endpoint::EndpointParameters %s::GetEndpointContextParams() const" % shape.name)
    c.line("Vexa::Endpoint::EndpointParameters parameters;")
    for m in members:
        c.open("if (%s)" % flag(m))
        c.line('parameters.emplace_back("%s", %s, Vexa::Endpoint::EndpointParameter::ParameterOrigin::OPERATION_CONTEXT);'
               % (m.options["contextParam"], field(m)))
        c.close()
    c.line("return parameters;")
    c.close()
    c.line()


def emit_client_configuration(layout, files):
    """The service's own client configuration class, when the model asks for one: the core
    configuration under the service's name, with a hook for service-specific settings."""
    s = layout.s
    if s.client_configuration is None:
        return
    name = "%sClientConfiguration" % s.id
    h = Source()
    h.line("#pragma once")
    h.line()
    h.line("#include <vexa/core/client/ClientConfiguration.h>")
    h.line()
    h.line("#include <string>")
    h.line()
    layout.open_ns(h)
    h.line("// The configuration of %s. It holds exactly the core configuration's settings." % s.client_class)
    h.open("class %s : public Vexa::Client::GenericClientConfiguration" % name)
    h.access("public")
    h.line("using BaseClientConfigClass = Vexa::Client::GenericClientConfiguration;")
    h.line()
    h.line("explicit %s(const Vexa::Client::ClientConfigurationInitValues& initValues = {});" % name)
    h.line("// The named credentials profile; a null name keeps the default profile.")
    h.line("%s(const char* profileName, bool shouldDisableIMDS = false);" % name)
    h.line("%s(bool useSmartDefaults, const char* defaultMode = \"legacy\", bool shouldDisableIMDS = false);" % name)
    h.line("%s(const Vexa::Client::ClientConfiguration& config);" % name)
    h.line("%s(const %s&) = default;" % (name, name))
    h.line("%s& operator=(const %s&) = default;" % (name, name))
    h.line("~%s() override;" % name)
    h.line()
    h.access("private")
    h.line("// Settings of this service read from the profile; the service has none today.")
    h.line("void Load%sSpecificConfig(const std::string& profileName);" % s.id)
    h.close("};")
    layout.close_ns(h)
    files.add(layout.header(name), h.text())

    c = Source()
    c.line("#include %s" % layout.include(name))
    c.line()
    layout.open_ns(c)
    c.line("%s::%s(const Vexa::Client::ClientConfigurationInitValues& initValues)" % (name, name))
    c.line("    : GenericClientConfiguration(initValues) {}")
    c.line()
    c.line("%s::%s(const char* profileName, bool shouldDisableIMDS)" % (name, name))
    c.line("    : GenericClientConfiguration(profileName, shouldDisableIMDS) {")
    c.line('    Load%sSpecificConfig(profileName != nullptr ? profileName : "");' % s.id)
    c.line("}")
    c.line()
    c.line("%s::%s(bool useSmartDefaults, const char* defaultMode, bool shouldDisableIMDS)" % (name, name))
    c.line("    : GenericClientConfiguration(useSmartDefaults, defaultMode, shouldDisableIMDS) {}")
    c.line()
    c.line("%s::%s(const Vexa::Client::ClientConfiguration& config) : GenericClientConfiguration(config) {}" % (name, name))
    c.line()
    c.line("%s::~%s() = default;" % (name, name))
    c.line()
    c.line("void %s::Load%sSpecificConfig(const std::string& profileName) { (void)profileName; }" % (name, s.id))
    layout.close_ns(c)
    files.add(layout.source("client", name), c.text())


def configuration_type(s):
    """The client's configuration type: the service's own class when the model asks for one."""
    if s.client_configuration is None:
        return "Vexa::Client::GenericClientConfiguration"
    return "Vexa::%s::%sClientConfiguration" % (s.namespace, s.id)


def built_in_parameters_type(s):
    """The built-in endpoint parameter type of the service's endpoint provider."""
    if s.client_configuration is None:
        return "Vexa::Endpoint::BuiltInParameters"
    return "Vexa::%s::Endpoint::%sBuiltInParameters" % (s.namespace, s.id)


def constructor_signatures(s):
    """(declaration arguments, definition arguments, signer expression, provider expression) per constructor."""
    cls = s.client_class
    gcc = configuration_type(s)
    cc = "Vexa::Client::ClientConfiguration"
    ep = "std::shared_ptr<EndpointProviderType>"
    own = "std::make_shared<Endpoint::%sEndpointProvider>()" % s.id
    adopt = "endpointProvider ? std::move(endpointProvider) : %s" % own
    if s.signer == "bearer":
        signer = "std::make_shared<Vexa::Auth::BearerTokenAuthSignerProvider>(signerProvider)"
        return [
            ("const Vexa::Auth::BearerTokenAuthSignerProvider& signerProvider, %s endpointProvider = nullptr, "
             "const %s& clientConfiguration = %s()" % (ep, gcc, gcc),
             "const Vexa::Auth::BearerTokenAuthSignerProvider& signerProvider, %s endpointProvider, "
             "const %s& clientConfiguration" % (ep, gcc), signer, adopt),
            ("const Vexa::Auth::BearerTokenAuthSignerProvider& signerProvider, const %s& clientConfiguration" % cc,
             None, signer, own),
        ]
    chain = ("std::make_shared<Vexa::Auth::DefaultVexaCredentialsProviderChain>("
             "clientConfiguration.ResolveCredentialProviderConfig())")
    simple = "std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(credentials)"
    given = "credentialsProvider"
    out = []
    for creds_decl, creds in ((None, chain), ("const Vexa::Auth::VexaCredentials& credentials", simple),
                              ("const std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>& credentialsProvider", given)):
        if s.signer == "v4":
            signer = ("std::make_shared<Vexa::Client::VexaAuthV4Signer>(%s, GetServiceName(), "
                      "Vexa::Region::ComputeSignerRegion(clientConfiguration.region), "
                      "Vexa::Client::VexaAuthV4Signer::PayloadSigningPolicy::REQUEST_DEPENDENT, true, "
                      "Vexa::Auth::VexaSigningAlgorithm::HMAC_SHA256)" % creds)
        else:
            signer = ("std::make_shared<Vexa::Auth::DefaultAuthSignerProvider>(%s, GetServiceName(), "
                      "Vexa::Region::ComputeSignerRegion(clientConfiguration.region))" % creds)
        pre = (creds_decl + ", ") if creds_decl else ""
        if creds_decl is None:
            out.append(("const %s& clientConfiguration = %s(), %s endpointProvider = nullptr" % (gcc, gcc, ep),
                        "const %s& clientConfiguration, %s endpointProvider" % (gcc, ep), signer, adopt))
        else:
            out.append(("%s%s endpointProvider = nullptr, const %s& clientConfiguration = %s()" % (pre, ep, gcc, gcc),
                        "%s%s endpointProvider, const %s& clientConfiguration" % (pre, ep, gcc), signer, adopt))
    for creds_decl, creds in ((None, chain), ("const Vexa::Auth::VexaCredentials& credentials", simple),
                              ("const std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>& credentialsProvider", given)):
        pre = (creds_decl + ", ") if creds_decl else ""
        signer = out[0][2].replace(chain, creds)
        out.append(("%sconst %s& clientConfiguration" % (pre, cc), None, signer, own))
    return out


def path_statements(op):
    """Statements appending the operation's path to the resolved endpoint's URI."""
    out = []
    for piece in re.split(r"(\{[A-Za-z0-9_]+\+?\})", op.path):
        if not piece:
            continue
        if piece.startswith("{"):
            label = piece[1:-1]
            greedy = label.endswith("+")
            label = label.rstrip("+")
            member = [m for m in op.request.members if m.name == label][0]
            if greedy:
                out.append("uri.AddPathSegments(%s);" % path_text(member, "request"))
            else:
                out.append("uri.AddPathSegment(%s);" % path_text(member, "request"))
        else:
            out.append('uri.AddPathSegments("%s");' % piece)
    return out


def emit_client(layout, files):
    s = layout.s
    cls = s.client_class
    payload = "Vexa::Utils::Json::JsonValue" if s.protocol == "rest-json" else "Vexa::Utils::Cbor::CborValue"
    base = "Vexa::Client::VexaJsonClient" if s.protocol == "rest-json" else "Vexa::Client::VexaRpcV2CborClient"
    base_header = "VexaJsonClient" if s.protocol == "rest-json" else "VexaRpcV2CborClient"
    bearer = s.signer == "bearer"
    ops = sorted(s.operations, key=lambda o: o.name)
    ctors = constructor_signatures(s)
    emit_client_configuration(layout, files)

    h = Source()
    h.line("#pragma once")
    h.line()
    if s.client_configuration is not None:
        h.line("#include %s" % layout.include("%sClientConfiguration" % s.id))
    h.line("#include %s" % layout.include("%sEndpointProvider" % s.id))
    h.line("#include %s" % layout.include("%sPaginationBase" % s.id))
    h.line("#include %s" % layout.include("%sServiceClientModel" % s.id))
    h.line("#include %s" % layout.include("%sWaiter" % s.id))
    h.line()
    if bearer:
        h.line("#include <vexa/core/auth/VexaAuthSignerProvider.h>")
    else:
        h.line("#include <vexa/core/auth/VexaCredentials.h>")
        h.line("#include <vexa/core/auth/VexaCredentialsProvider.h>")
    h.line("#include <vexa/core/client/ClientConfiguration.h>")
    h.line("#include <vexa/core/client/%s.h>" % base_header)
    if s.async_calls:
        h.line("#include <vexa/runtime/AsyncCalls.h>")
    h.line("#include <vexa/runtime/ClientWithAsyncTemplateMethods.h>")
    h.line()
    if s.async_calls:
        h.line("#include <future>")
    h.line("#include <memory>")
    h.line("#include <string>")
    h.line()
    layout.open_ns(h)
    h.line("class %s : public %s," % (cls, base))
    h.line("                 public Vexa::Client::ClientWithAsyncTemplateMethods<%s>," % cls)
    h.line("                 public %sPaginationBase<%s>," % (s.id, cls))
    h.line("                 public %sWaiter<%s> {" % (s.id, cls))
    h.line("public:")
    h.level += 1
    h.line("using BASECLASS = %s;" % base)
    h.line("using ClientConfigurationType = %s;" % configuration_type(s))
    h.line("using EndpointProviderType = Endpoint::%sEndpointProviderBase;" % s.id)
    h.line()
    h.line("static const char* GetServiceName();")
    h.line("static const char* GetAllocationTag();")
    h.line()
    for decl, _, _, _ in ctors:
        h.line("%s(%s);" % (cls, decl))
    h.line("~%s() override;" % cls)
    h.line()
    for op in ops:
        reference.emit_operation_comment(h, s, op)
        h.line("virtual Model::%sOutcome %s(const Model::%s& request) const;" % (op.name, op.name, op.request.name))
    h.line()
    emit_async_declarations(h, s, ops)
    h.line("virtual void OverrideEndpoint(const std::string& endpoint);")
    h.line("virtual std::shared_ptr<EndpointProviderType>& accessEndpointProvider();")
    h.line()
    h.access("private")
    h.line("friend class Vexa::Client::ClientWithAsyncTemplateMethods<%s>;" % cls)
    if s.async_calls:
        h.line("friend class Vexa::Client::AsyncCalls;")
    h.line("using ProtocolOutcome = Vexa::Utils::Outcome<Vexa::StreliaWebServiceResult<%s>, %sError>;" % (payload, s.id))
    h.line()
    h.line("void init(const %s& clientConfiguration);" % configuration_type(s))
    if s.protocol == "rest-json":
        extra = ", const char* signerName" if bearer else ""
        h.line("ProtocolOutcome InvokeServiceOperation(const Vexa::StreliaWebServiceRequest& request,")
        h.line("                                       const std::function<void(Vexa::Endpoint::ResolveEndpointOutcome&)>& resolveUri,")
        h.line("                                       Vexa::Http::HttpMethod method%s) const;" % extra)
    else:
        h.line("ProtocolOutcome InvokeServiceOperation(const Vexa::StreliaWebServiceRequest& request,")
        h.line("                                       Vexa::Http::HttpMethod method) const;")
    h.line()
    h.line("%s m_clientConfiguration;" % configuration_type(s))
    h.line("std::shared_ptr<EndpointProviderType> m_endpointProvider;")
    h.level -= 1
    h.line("};")
    layout.close_ns(h)
    files.add(layout.header(cls), h.text())

    c = Source()
    c.line("#include %s" % layout.include(cls))
    c.line("#include %s" % layout.include("%sErrorMarshaller" % s.id))
    c.line()
    for op in ops:
        c.line("#include %s" % layout.model_include(op.request.name))
    c.line()
    if not bearer:
        c.line("#include <vexa/core/auth/VexaAuthV4Signer.h>")
        c.line("#include <vexa/core/auth/VexaCredentialsProviderChain.h>")
        if s.signer != "v4":
            c.line("#include <vexa/core/auth/VexaAuthSignerProvider.h>")
        c.line("#include <vexa/core/region/Region.h>")
    tokens = any(idempotency_tokens(op.request) for op in ops)
    c.line("#include <vexa/core/http/URI.h>")
    c.line("#include <vexa/core/utils/logging/LogSystem.h>")
    if tokens:
        c.line("#include <vexa/runtime/ClientToken.h>")
    c.line("#include <vexa/runtime/OutOfMemory.h>")
    c.line()
    layout.open_ns(c)
    c.line("using namespace Vexa::%s::Model;" % s.namespace)
    c.line()
    c.line('const char* %s::GetServiceName() { return "%s"; }' % (cls, s.service_name))
    c.line('const char* %s::GetAllocationTag() { return "%s"; }' % (cls, cls))
    for decl, defn, signer, provider in ctors:
        c.line()
        args = defn or decl
        c.line("%s::%s(%s)" % (cls, cls, args))
        c.line("    : BASECLASS(clientConfiguration, %s," % signer)
        c.line("                std::make_shared<Vexa::Client::%sErrorMarshaller>())," % s.id)
        c.line("      m_clientConfiguration(clientConfiguration),")
        c.line("      m_endpointProvider(%s) {" % provider)
        c.line("    RegisterClient();")
        c.line("    init(m_clientConfiguration);")
        c.line("}")
    c.line()
    c.open("%s::~%s()" % (cls, cls))
    c.line("ShutdownSdkClient(this, -1);")
    if s.async_calls:
        c.line("Vexa::Client::AsyncCalls::Close(*this);")
    if pages.paged_operations(s):
        c.line("Vexa::Client::ClosePageWalkGate(this);")
    c.line("WaitForCallsInFlight();")
    c.close()
    c.line()
    c.open("void %s::init(const %s& clientConfiguration)" % (cls, configuration_type(s)))
    if s.executor_factory_calls != 1:
        c.line('InitClient(clientConfiguration, "%s", %d);' % (s.service_client_name, s.executor_factory_calls))
    else:
        c.line('InitClient(clientConfiguration, "%s");' % s.service_client_name)
    if s.async_calls:
        c.line("Vexa::Client::AsyncCalls::Open(*this);")
    if pages.paged_operations(s):
        c.line("Vexa::Client::OpenPageWalkGate(this);")
    c.close()
    c.line()
    c.line("void %s::OverrideEndpoint(const std::string& endpoint) { OverrideClientEndpoint(endpoint); }" % cls)
    c.line()
    c.open("std::shared_ptr<%s::EndpointProviderType>& %s::accessEndpointProvider()" % (cls, cls))
    c.line("return m_endpointProvider;")
    c.close()
    c.line()
    if s.protocol == "rest-json":
        extra_decl = ", const char* signerName" if bearer else ""
        signer_arg = "signerName" if bearer else "Vexa::Auth::YENDRAL_SIGNER"
        c.line("%s::ProtocolOutcome %s::InvokeServiceOperation(" % (cls, cls))
        c.line("    const Vexa::StreliaWebServiceRequest& request,")
        c.line("    const std::function<void(Vexa::Endpoint::ResolveEndpointOutcome&)>& resolveUri,")
        c.line("    Vexa::Http::HttpMethod method%s) const {" % extra_decl)
        c.line("    return InvokeOperation<%sError, %s>(request, resolveUri, method, %s);" % (s.id, payload, signer_arg))
        c.line("}")
    else:
        c.line("%s::ProtocolOutcome %s::InvokeServiceOperation(const Vexa::StreliaWebServiceRequest& request," % (cls, cls))
        c.line("                                                   Vexa::Http::HttpMethod method) const {")
        c.line("    const char* operationName = request.GetServiceRequestName();")
        c.line("    return InvokeOperation<%sError, %s>(" % (s.id, payload))
        c.line("        request,")
        c.line("        [operationName](Vexa::Endpoint::ResolveEndpointOutcome& endpoint) {")
        c.line('            endpoint.GetResult().GetURI().AddPathSegments("%s");' % s.rpc_path)
        c.line("            endpoint.GetResult().GetURI().AddPathSegment(operationName);")
        c.line("        },")
        c.line("        method, Vexa::Auth::YENDRAL_SIGNER);")
        c.line("}")
    for op in ops:
        c.line()
        emit_operation(c, s, op)
    emit_async_definitions(c, s, ops)
    layout.close_ns(c)
    files.add(layout.source("client", cls), c.text())


def emit_path_callback(c, op):
    c.line("    [&](Vexa::Endpoint::ResolveEndpointOutcome& endpointOutcome) {")
    c.line("        Vexa::Http::URI& uri = endpointOutcome.GetResult().GetURI();")
    for stmt in path_statements(op):
        c.line("        " + stmt)
    c.line("    },")


def emit_streaming_operation(c, s, op):
    """A streamed operation: its required members are refused inside the invoker, after the
    initialised and endpoint-provider checks; the response body comes back unparsed."""
    required = [m for m in op.request.members if m.required and m.location in ("path", "query", "header")]
    missing = "nullptr"
    for m in reversed(required):
        missing = '!request.%sHasBeenSet() ? "%s" : %s' % (m.name, m.name, missing)
    c.line("const char* missingMember = %s;" % missing)
    empty = "nullptr"
    for m in reversed([m for m in op.request.path_members() if m.type.kind in ("string", "enum")]):
        empty = "%s.find_first_not_of('/') == std::string::npos ? \"%s\" : %s" % (path_text(m, "request"), m.name, empty)
    c.line("const char* emptyLabel = %s;" % empty)
    c.line("auto outcome = InvokeStreamingOperation<%sError>(" % s.id)
    c.line("    request, missingMember, emptyLabel,")
    emit_path_callback(c, op)
    c.line("    Vexa::Http::HttpMethod::%s, Vexa::Auth::YENDRAL_SIGNER);" % HTTP_METHODS[op.method])
    c.open("if (!outcome.IsSuccess())")
    c.line("return %sOutcome(std::move(outcome.GetErrorForMove()));" % op.name)
    c.close()
    c.line("return %sOutcome(%s(std::move(outcome.GetResultWithOwnership())));" % (op.name, op.result.name))


def request_checks(c, s, op):
    """Refusals before anything is resolved or sent: required path and query members in declaration
    order, then path labels whose value is empty once its slashes are trimmed (the path would
    address another resource). The first one found is refused by the core (its log line and error
    texts); the labels are looked at only when every required member is set."""
    required = [m for m in op.request.members if m.required and m.location in ("path", "query")]
    labels = [m for m in op.request.path_members() if m.type.kind in ("string", "enum")]
    if not required and not labels:
        return
    missing = "nullptr"
    for m in reversed(required):
        missing = '!request.%sHasBeenSet() ? "%s" : %s' % (m.name, m.name, missing)
    c.line("const char* missingMember = %s;" % missing)
    empty = "nullptr"
    for m in reversed(labels):
        empty = "%s.find_first_not_of('/') == std::string::npos ? \"%s\" : %s" % (path_text(m, "request"), m.name, empty)
    if required:
        empty = "missingMember != nullptr ? nullptr : %s" % empty
    c.line("const char* emptyLabel = %s;" % empty)
    c.open("if (missingMember != nullptr || emptyLabel != nullptr)")
    c.line("return %sOutcome(RefusedRequest<%sError>(\"%s\", missingMember, emptyLabel));" % (op.name, s.id, op.name))
    c.close()


def token_checks(c, s, op):
    """A request is never sent without its tokens, nor under two different ones. One still unset
    was built while no random source gave bytes: a token drawn now would be lost with this call, so
    that a second call with the same request object (or a copy) would send another one. The call
    ends before anything is sent, asking for a token or a request built again. A token the caller
    set, even an empty one, is sent as it is."""
    for m in idempotency_tokens(op.request):
        c.open("if (!request.%sHasBeenSet())" % m.name)
        c.line('return %sOutcome(%sError(Vexa::Client::NoClientTokenError("%s")));' % (op.name, s.id, op.name))
        c.close()


def path_text(m, request):
    """The text of a path label."""
    if m.type.kind == "string":
        return "%s.Get%s()" % (request, m.name)
    if m.type.kind == "enum":
        return "Model::%sMapper::GetNameFor%s(%s.Get%s())" % (m.type.name, m.type.name, request, m.name)
    if m.type.kind in ("integer", "long"):
        return "std::to_string(%s.Get%s())" % (request, m.name)
    raise ValueError(m.type)


def emit_operation(c, s, op):
    cls = s.client_class
    c.open("%sOutcome %s::%s(const %s& request) const" % (op.name, cls, op.name, op.request.name))
    # Memory running out anywhere in the call (the refusals, the body, the send, the result) is an
    # error outcome.
    c.open("try")
    if s.protocol == "rest-json" and not op.streaming:
        request_checks(c, s, op)
    token_checks(c, s, op)
    if op.streaming:
        emit_streaming_operation(c, s, op)
        c.close("} catch (const std::bad_alloc&) {")
        c.level += 1
        c.line("return %sOutcome(Vexa::Client::OutOfMemoryCallError<%sError>());" % (op.name, s.id))
        c.close()
        c.close()
        return
    if s.protocol == "rest-json":
        signer = ", Vexa::Auth::BEARER_SIGNER" if s.signer == "bearer" else ""
        c.line("auto outcome = InvokeServiceOperation(")
        c.line("    request,")
        emit_path_callback(c, op)
        c.line("    Vexa::Http::HttpMethod::%s%s);" % (HTTP_METHODS[op.method], signer))
    else:
        c.line("auto outcome = InvokeServiceOperation(request, Vexa::Http::HttpMethod::HTTP_POST);")
    c.open("if (!outcome.IsSuccess())")
    c.line("return %sOutcome(std::move(outcome.GetErrorForMove()));" % op.name)
    c.close()
    if op.result is None:
        c.line("return %sOutcome(Vexa::NoResult());" % op.name)
    else:
        c.line("return %sOutcome(%s(outcome.GetResultWithOwnership()));" % (op.name, op.result.name))
    c.close("} catch (const std::bad_alloc&) {")
    c.level += 1
    c.line("return %sOutcome(Vexa::Client::OutOfMemoryCallError<%sError>());" % (op.name, s.id))
    c.close()
    c.close()


def async_handler(op):
    return "%sResponseReceivedHandler" % op.name


ASYNC_CONTEXT = "const std::shared_ptr<const Vexa::Client::AsyncCallerContext>& context"


def emit_async_declarations(h, s, ops):
    """The asynchronous forms of every operation: non-virtual, each forwarding to the runtime's
    one road (Vexa::Client::AsyncCalls)."""
    if not s.async_calls:
        return
    h.line("// Asynchronous forms: each runs the operation above on the client's executor and ends once,")
    h.line("// through its future or its handler (the README's \"Asynchronous calls\").")
    for op in ops:
        h.line("using %s = Vexa::Client::ResponseReceivedHandler<%s, Model::%s, Model::%sOutcome>;"
               % (async_handler(op), s.client_class, op.request.name, op.name))
    for op in ops:
        h.line("std::future<Model::%sOutcome> %sCallable(const Model::%s& request) const;"
               % (op.name, op.name, op.request.name))
        h.line("void %sAsync(const Model::%s& request, const %s& handler," % (op.name, op.request.name, async_handler(op)))
        h.line("    %s = nullptr) const;" % ASYNC_CONTEXT)
    h.line()


def emit_async_definitions(c, s, ops):
    if not s.async_calls:
        return
    cls = s.client_class
    for op in ops:
        c.line()
        c.open("std::future<%sOutcome> %s::%sCallable(const %s& request) const" % (op.name, cls, op.name, op.request.name))
        c.line("return Vexa::Client::AsyncCalls::SubmitCallable(*this, &%s::%s, request);" % (cls, op.name))
        c.close()
        c.line()
        c.line("void %s::%sAsync(const %s& request, const %s& handler," % (cls, op.name, op.request.name, async_handler(op)))
        c.line("    %s) const {" % ASYNC_CONTEXT.replace(" = nullptr", ""))
        c.line("    Vexa::Client::AsyncCalls::Submit(*this, &%s::%s, request, handler, context);" % (cls, op.name))
        c.line("}")
