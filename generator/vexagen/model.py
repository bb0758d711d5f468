"""Loading and validating service model files.

A model file is JSON data describing one service: identity, protocol, errors, enumerations,
structures and operations with their requests and results. Member types are written in a small
type grammar:

    string | integer | long | double | boolean | timestamp | document | blob
    enum:Name | struct:Name | list<T> | map<K,V>

`integer` is 32-bit signed, `long` 64-bit signed; `K` of a map is `string` or `enum:Name`.
"""

import json
import os
import re

SCALARS = {"string", "integer", "long", "double", "boolean", "timestamp", "document", "blob"}


class ModelError(Exception):
    pass


class Type:
    """A parsed member type."""

    def __init__(self, kind, name=None, element=None, key=None):
        self.kind = kind          # scalar word, 'enum', 'struct', 'list', 'map'
        self.name = name          # enum/struct name
        self.element = element    # list element / map value Type
        self.key = key            # map key Type

    @property
    def is_scalar(self):
        return self.kind in SCALARS

    def __repr__(self):
        if self.kind in ("enum", "struct"):
            return "%s:%s" % (self.kind, self.name)
        if self.kind == "list":
            return "list<%r>" % self.element
        if self.kind == "map":
            return "map<%r,%r>" % (self.key, self.element)
        return self.kind

    def walk(self):
        yield self
        if self.key is not None:
            yield from self.key.walk()
        if self.element is not None:
            yield from self.element.walk()


def parse_type(text):
    text = text.strip()
    if text in SCALARS:
        return Type(text)
    if text == "stream":
        # The unparsed response body of a streamed operation (its result's one body member).
        return Type("stream")
    m = re.fullmatch(r"(enum|struct):([A-Za-z_][A-Za-z0-9_]*)", text)
    if m:
        return Type(m.group(1), name=m.group(2))
    if text.startswith("list<") and text.endswith(">"):
        return Type("list", element=parse_type(text[5:-1]))
    if text.startswith("map<") and text.endswith(">"):
        inner = text[4:-1]
        depth = 0
        for i, ch in enumerate(inner):
            if ch == "<":
                depth += 1
            elif ch == ">":
                depth -= 1
            elif ch == "," and depth == 0:
                key = parse_type(inner[:i])
                if key.kind not in ("string", "enum"):
                    raise ModelError("map key must be string or enum: %s" % text)
                return Type("map", key=key, element=parse_type(inner[i + 1:]))
    raise ModelError("bad type: %r" % text)


def upper_first(text):
    return text[:1].upper() + text[1:]


class Member:
    def __init__(self, data, owner):
        if "key" not in data and "name" not in data:
            raise ModelError("%s: member without key or name" % owner)
        self.key = data.get("key")
        self.name = data.get("name") or upper_first(self.key)
        self.type = parse_type(data["type"])
        self.location = data.get("location", "body")   # body | query | path | header
        self.required = bool(data.get("required", False))
        # Departures from the usual scheme, each said in the model:
        self.timestamp_format = data.get("timestampFormat")   # override of the service's form
        self.options = {k: v for k, v in data.items()
                        if k not in ("key", "name", "type", "location", "required", "timestampFormat")}
        if self.location not in ("body", "query", "path", "header"):
            raise ModelError("%s.%s: bad location %r" % (owner, self.name, self.location))
        if self.location in ("query", "header", "body") and self.key is None and self.type.kind != "stream":
            raise ModelError("%s.%s: %s member needs a key" % (owner, self.name, self.location))


class Shape:
    """A structure, request or result."""

    def __init__(self, name, kind, data):
        self.name = name
        self.kind = kind   # 'structure' | 'request' | 'result' | 'error'
        self.members = [Member(m, name) for m in data.get("members", [])]
        self.options = {k: v for k, v in data.items() if k != "members"}
        names = [m.name for m in self.members]
        if len(names) != len(set(names)):
            raise ModelError("%s: duplicate member names" % name)

    def body_members(self):
        return [m for m in self.members if m.location == "body"]

    def query_members(self):
        return [m for m in self.members if m.location == "query"]

    def header_members(self):
        return [m for m in self.members if m.location == "header"]


# Accessor names a request member may not take: they would hide members of the request base.
RESERVED_REQUEST_NAMES = {"Body", "Headers", "ServiceRequestName", "ServiceSpecificParameters",
                          "EndpointContextParams", "ContentType", "ResponseStreamFactory"}


class Operation:
    def __init__(self, data, service):
        self.name = data["name"]
        self.method = data.get("method", "POST")
        self.path = data.get("path")
        self.request = Shape(self.name + "Request", "request", data.get("request", {}))
        for m in self.request.members:
            if m.name in RESERVED_REQUEST_NAMES:
                raise ModelError("%s: member name %s would hide a request-base member; give it another "
                                 "\"name\"" % (self.request.name, m.name))
        result = data.get("result")
        self.result = Shape(self.name + "Result", "result", result) if result is not None else None
        self.options = {k: v for k, v in data.items() if k not in ("name", "method", "path", "request", "result")}
        # A streamed operation sends the caller's stream as its body and hands the response body back
        # unparsed, as the result's one member of type "stream".
        self.streaming = bool(self.options.get("streaming", False))
        self._check_streaming(service)
        for m in self.request.members:
            if "contextParam" in m.options and m.type.kind != "string":
                raise ModelError("%s.%s: a context parameter must be a string member" % (self.request.name, m.name))
        if service.protocol == "rest-json":
            if not self.path:
                raise ModelError("%s: REST operation without path" % self.name)
            labels = re.findall(r"\{([A-Za-z0-9_]+)\+?\}", self.path)
            path_members = [m.name for m in self.request.members if m.location == "path"]
            if sorted(labels) != sorted(path_members):
                raise ModelError("%s: path labels %s do not match path members %s"
                                 % (self.name, labels, path_members))


    def _check_streaming(self, service):
        def streams(shape):
            return [m for m in shape.members if any(t.kind == "stream" for t in m.type.walk())]

        if not self.streaming:
            for shape in (self.request, self.result):
                if shape is not None and streams(shape):
                    raise ModelError("%s: a stream member needs a streamed operation" % shape.name)
            return
        if service.protocol != "rest-json":
            raise ModelError("%s: streamed operations need the rest-json protocol" % self.name)
        if self.request.body_members() or streams(self.request):
            raise ModelError("%s: a streamed request has no body members (its body is the caller's stream)"
                             % self.request.name)
        if self.result is None:
            raise ModelError("%s: a streamed operation needs a result with a stream member" % self.name)
        body = self.result.body_members()
        if len(body) != 1 or body[0].type.kind != "stream":
            raise ModelError("%s: the result of a streamed operation has exactly one body member, of type "
                             "stream" % self.result.name)
        for m in self.result.header_members():
            if m.type.kind != "string":
                raise ModelError("%s.%s: a streamed result reads its headers as strings" % (self.result.name, m.name))


class Enum:
    def __init__(self, data):
        self.name = data["name"]
        self.values = list(data["values"])
        if len(self.values) != len(set(self.values)):
            raise ModelError("%s: duplicate names" % self.name)

    @staticmethod
    def enumerator(value):
        ident = re.sub(r"[^A-Za-z0-9_]", "_", value)
        if ident[:1].isdigit():
            ident = "_" + ident
        return ident


class Error:
    def __init__(self, data):
        self.name = data["name"]
        self.enumerator = data["enumerator"]
        self.retryable = bool(data.get("retryable", False))
        self.shape = data.get("shape")


class Service:
    def __init__(self, data, path):
        svc = data["service"]
        self.path = path
        self.id = svc["id"]
        self.namespace = svc.get("namespace", self.id)
        self.directory = svc["directory"]
        self.include_dir = svc.get("includeDirectory", self.namespace.lower())
        self.library = svc["library"]
        self.protocol = svc["protocol"]
        if self.protocol not in ("rest-json", "rpc-v2-cbor"):
            raise ModelError("unknown protocol %r" % self.protocol)
        self.api_version = svc["apiVersion"]
        self.service_name = svc["serviceName"]
        self.service_client_name = svc["serviceClientName"]
        self.signer = svc.get("signer", "v4")
        self.timestamp_format = svc.get("timestampFormat", "iso8601")
        self.rpc_path = svc.get("rpcPath")
        self.ruleset = svc["endpointRuleSet"]
        self.options = svc
        # A service-specific client configuration class, and the string built-in endpoint parameters
        # it fills from configuration texts: [{"name": "AccountId", "configField": "accountId"}].
        config = svc.get("clientConfiguration")
        self.client_configuration = None
        if config is not None:
            if not isinstance(config, dict):
                raise ModelError("service.clientConfiguration: an object is expected")
            built_ins = config.get("builtInParameters", [])
            for b in built_ins:
                if set(b) - {"name", "configField"} or not b.get("name") or not b.get("configField"):
                    raise ModelError("service.clientConfiguration.builtInParameters: each entry is "
                                     "{\"name\": ..., \"configField\": ...}")
                if not re.fullmatch(r"[a-z][A-Za-z0-9]*", b["configField"]):
                    raise ModelError("service.clientConfiguration: bad configuration field %r" % b["configField"])
            self.client_configuration = {"builtIns": [(b["name"], b["configField"]) for b in built_ins]}
        self.errors = [Error(e) for e in data.get("errors", [])]
        self.error_hash_order = data.get("errorHashOrder") or sorted(e.name for e in self.errors)
        self.enums = [Enum(e) for e in data.get("enums", [])]
        self.structures = [Shape(s["name"], "structure", s) for s in data.get("structures", [])]
        self.operations = [Operation(o, self) for o in data.get("operations", [])]
        self._check()

    @property
    def client_class(self):
        return self.id + "Client"

    def enum(self, name):
        for e in self.enums:
            if e.name == name:
                return e
        raise ModelError("unknown enumeration %s" % name)

    def structure(self, name):
        for s in self.structures:
            if s.name == name:
                return s
        raise ModelError("unknown structure %s" % name)

    def all_shapes(self):
        shapes = list(self.structures)
        for op in self.operations:
            shapes.append(op.request)
            if op.result is not None:
                shapes.append(op.result)
        return shapes

    def _check(self):
        enum_names = {e.name for e in self.enums}
        struct_names = {s.name for s in self.structures}
        for shape in self.all_shapes():
            for m in shape.members:
                for t in m.type.walk():
                    if t.kind == "enum" and t.name not in enum_names:
                        raise ModelError("%s.%s: unknown enumeration %s" % (shape.name, m.name, t.name))
                    if t.kind == "struct" and t.name not in struct_names:
                        raise ModelError("%s.%s: unknown structure %s" % (shape.name, m.name, t.name))
        codes = [e.enumerator for e in self.errors]
        if len(codes) != len(set(codes)):
            raise ModelError("duplicate error enumerators")
        if sorted(self.error_hash_order) != sorted(e.name for e in self.errors):
            raise ModelError("errorHashOrder must list every error name once")

    def sorted_errors(self):
        """Errors in code order: alphabetical by name, from 129 upwards."""
        return sorted(self.errors, key=lambda e: e.name)


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    return Service(data, os.path.abspath(path))
