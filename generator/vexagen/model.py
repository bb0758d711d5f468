"""Loading and validating service model files.

A model file is JSON data describing one service: identity, protocol, errors, enumerations,
structures and operations with their requests and results. Member types are written in a small
type grammar:

    string | integer | long | double | boolean | timestamp | document | blob
    enum:Name | struct:Name | list<T> | map<K,V>

`integer` is 32-bit signed, `long` 64-bit signed; `K` of a map is `string` or `enum:Name`.

The schema is strict: every object accepts only the keys of its table below (with their value
types), so a misspelt option is an error that names the file and the JSON path of the key.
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


# Keys each object of a model accepts: key -> (value type, required). "str", "bool", "int",
# "strs" (list of strings), "dict", "list" (list of objects), "any".
SCHEMA = {
    "model": {"service": ("dict", True), "errors": ("list", False), "errorHashOrder": ("strs", False),
              "enums": ("list", False), "structures": ("list", False), "operations": ("list", False)},
    "service": {"id": ("str", True), "namespace": ("str", False), "directory": ("str", True),
                "includeDirectory": ("str", False), "library": ("str", True), "protocol": ("str", True),
                "apiVersion": ("str", True), "serviceName": ("str", True),
                "serviceClientName": ("str", True), "signer": ("str", False),
                "timestampFormat": ("str", False), "rpcPath": ("str", False),
                "endpointRuleSet": ("str", True), "paginationBase": ("str", False),
                "executorFactoryCalls": ("int", False), "modeledErrors": ("bool", False), "asyncCalls": ("bool", False),
                "clientConfiguration": ("dict", False)},
    # The service's own client configuration class and the string built-ins it fills.
    "clientConfiguration": {"builtInParameters": ("list", False)},
    "builtInParameter": {"name": ("str", True), "configField": ("str", True)},
    "error": {"name": ("str", True), "enumerator": ("str", True), "retryable": ("bool", False),
              "throttling": ("bool", False), "retry": ("str", False), "shape": ("str", False)},
    "enum": {"name": ("str", True), "values": ("strs", True)},
    "structure": {"name": ("str", True), "members": ("list", False)},
    "operation": {"name": ("str", True), "method": ("str", False), "path": ("str", False),
                  "request": ("dict", False), "result": ("dict", False), "streaming": ("bool", False),
                  "pages": ("dict", False), "description": ("str", False)},
    # A listing operation answered page by page: the members that carry the token each way, and
    # optionally the result's list of a page's items and the request's page size.
    "pages": {"inputToken": ("str", True), "outputToken": ("str", True), "items": ("str", False),
              "pageSize": ("str", False)},
    "request": {"members": ("list", False)},
    "result": {"members": ("list", False)},
    "member": {"key": ("str", False), "name": ("str", False), "type": ("str", True),
               "location": ("str", False), "required": ("bool", False),
               "timestampFormat": ("str", False), "recursive": ("bool", False),
               "sensitive": ("bool", False), "presence": ("bool", False), "contextParam": ("str", False),
               "idempotencyToken": ("bool", False)},
}
# Free text allowed on every object.
COMMENT_KEY = "comment"

VALUE_TYPES = {"str": str, "bool": bool, "int": int, "dict": dict}
TIMESTAMP_FORMATS = ("iso8601", "epoch-seconds", "rfc822")
PROTOCOLS = ("rest-json", "rpc-v2-cbor")
SIGNERS = ("v4", "bearer", "default-provider")
PAGINATION_BASES = ("empty", "polymorphic")
RETRY_KINDS = ("not-retryable", "retryable", "throttling")
HTTP_METHODS = ("GET", "PUT", "POST", "DELETE", "PATCH", "HEAD")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")

# Where a member may travel, by protocol and by the kind of shape that holds it.
LOCATIONS = {
    ("rest-json", "request"): ("body", "query", "path", "header"),
    ("rest-json", "result"): ("body", "header"),
    ("rest-json", "structure"): ("body",),
    ("rpc-v2-cbor", "request"): ("body",),
    ("rpc-v2-cbor", "result"): ("body",),
    ("rpc-v2-cbor", "structure"): ("body",),
}

# Accessor names a request member may not take: they would hide members of the request base.
RESERVED_REQUEST_NAMES = {"Body", "Headers", "ServiceRequestName", "ServiceSpecificParameters",
                          "EndpointContextParams", "ContentType", "ResponseStreamFactory"}
# ... nor a result member: the members every result holds.
RESERVED_RESULT_NAMES = {"RequestId", "HttpResponseCode"}


class Where:
    """A position in a model file: the file and the JSON path, for error messages."""

    def __init__(self, file, path=""):
        self.file = file
        self.path = path

    def key(self, name):
        return Where(self.file, "%s.%s" % (self.path, name) if self.path else name)

    def index(self, i):
        return Where(self.file, "%s[%d]" % (self.path, i))

    def error(self, message):
        return ModelError("%s: %s: %s" % (self.file, self.path or "(top)", message))


def check_object(data, kind, where):
    """Refuses an object that is not one, lacks a required key, has an unknown key or a value of
    the wrong type."""
    if not isinstance(data, dict):
        raise where.error("expected an object")
    table = SCHEMA[kind]
    for key, value in data.items():
        at = where.key(key)
        if key == COMMENT_KEY:
            if not isinstance(value, str):
                raise at.error("expected a string")
            continue
        if key not in table:
            raise at.error("unknown key")
        want = table[key][0]
        if want == "strs":
            if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
                raise at.error("expected a list of strings")
        elif want == "list":
            if not isinstance(value, list):
                raise at.error("expected a list")
        elif want == "bool":
            if not isinstance(value, bool):
                raise at.error("expected true or false")
        elif want == "int":
            if not isinstance(value, int) or isinstance(value, bool):
                raise at.error("expected an integer")
        elif want != "any" and not isinstance(value, VALUE_TYPES[want]):
            raise at.error("expected %s" % {"str": "a string", "dict": "an object"}[want])
    for key, (_, required) in table.items():
        if required and key not in data:
            raise where.error("missing key %s" % key)


def check_choice(value, choices, where):
    if value not in choices:
        raise where.error("%r is not one of %s" % (value, ", ".join(choices)))


def check_identifier(value, where):
    if not IDENTIFIER.match(value):
        raise where.error("%r is not an identifier" % value)


class Member:
    def __init__(self, data, owner, where, protocol="rest-json", shape_kind="structure"):
        check_object(data, "member", where)
        if "key" not in data and "name" not in data:
            raise where.error("member without key or name")
        self.key = data.get("key")
        self.name = data.get("name") or upper_first(self.key)
        if not IDENTIFIER.match(self.name):
            raise where.key("name" if "name" in data else "key").error(
                "%r is not an identifier%s" % (self.name, "" if "name" in data else "; give the member a \"name\""))
        try:
            self.type = parse_type(data["type"])
        except ModelError as e:
            raise where.key("type").error(str(e))
        self.where = where
        self.location = data.get("location", "body")   # body | query | path | header
        self.required = bool(data.get("required", False))
        # Departures from the usual scheme, each said in the model:
        self.timestamp_format = data.get("timestampFormat")   # override of the service's form
        self.options = {k: v for k, v in data.items()
                        if k not in ("key", "name", "type", "location", "required", "timestampFormat",
                                     COMMENT_KEY)}
        allowed = LOCATIONS[(protocol, shape_kind if shape_kind in ("request", "result") else "structure")]
        if self.location not in allowed:
            raise where.key("location").error(
                "location %r is not allowed here (%s)" % (self.location, ", ".join(allowed)))
        if self.location in ("query", "header", "body") and self.key is None and self.type.kind != "stream":
            raise where.error("a %s member needs a key" % self.location)
        self._check_options(protocol, shape_kind, where)

    def _check_options(self, protocol, shape_kind, where):
        kinds = {t.kind for t in self.type.walk()}
        if protocol == "rpc-v2-cbor" and "document" in kinds:
            raise where.key("type").error("a document cannot travel in an RPC-v2 CBOR model")
        if self.required and shape_kind != "request":
            raise where.key("required").error("only request members can be required")
        if self.timestamp_format is not None:
            check_choice(self.timestamp_format, TIMESTAMP_FORMATS, where.key("timestampFormat"))
            if "timestamp" not in kinds:
                raise where.key("timestampFormat").error("the member holds no timestamp")
        if self.options.get("sensitive") and self.type.kind not in ("blob", "string"):
            raise where.key("sensitive").error("only a blob or a string member can be sensitive")
        if self.options.get("recursive") and self.type.kind != "struct":
            raise where.key("recursive").error("only a struct: member can be held recursively")
        if "contextParam" in self.options:
            if shape_kind != "request" or self.type.kind != "string":
                raise where.key("contextParam").error("a context parameter is a string member of a request")
            check_identifier(self.options["contextParam"], where.key("contextParam"))
        if self.options.get("idempotencyToken") and (shape_kind != "request" or self.type.kind != "string" or
                                                     self.location == "path" or self.options.get("sensitive")):
            raise where.key("idempotencyToken").error(
                "an idempotency token is a plain string member of a request, not a path label")
        if self.options.get("presence") and protocol != "rest-json":
            raise where.key("presence").error("presence markers exist in JSON only")
        scalar = self.type.is_scalar and self.type.kind not in ("document", "blob") or self.type.kind == "enum"
        if self.location in ("header", "path") and not scalar:
            raise where.key("type").error("a %s member holds a scalar or an enumeration" % self.location)
        if self.location == "query" and not scalar:
            element = self.type.element if self.type.kind == "list" else None
            if element is None or not (element.kind == "enum" or
                                       element.is_scalar and element.kind not in ("document", "blob")):
                raise where.key("type").error("a query member holds a scalar, an enumeration or a list of them")


class Shape:
    """A structure, request or result."""

    def __init__(self, name, kind, data, where=None, protocol="rest-json"):
        where = where or Where("<model>", name)
        self.name = name
        self.kind = kind   # 'structure' | 'request' | 'result' | 'error'
        members = data.get("members", [])
        self.members = [Member(m, name, where.key("members").index(i), protocol, kind)
                        for i, m in enumerate(members)]
        self.options = {k: v for k, v in data.items() if k not in ("members", COMMENT_KEY)}
        seen_names, seen_keys = set(), set()
        for i, m in enumerate(self.members):
            at = where.key("members").index(i)
            if m.name in seen_names:
                raise at.error("duplicate member name %s" % m.name)
            wire = (m.location, m.key.lower() if m.location == "header" else m.key)
            if m.key is not None and wire in seen_keys:
                raise at.error("duplicate %s key %s" % (m.location, m.key))
            seen_names.add(m.name)
            seen_keys.add(wire)
            if kind == "request" and m.name in RESERVED_REQUEST_NAMES:
                raise at.error("member name %s would hide a request-base member; give it another "
                               "\"name\"" % m.name)
            if kind == "result" and m.name in RESERVED_RESULT_NAMES:
                raise at.error("member name %s would hide a member every result holds; give it another "
                               "\"name\"" % m.name)

    def body_members(self):
        return [m for m in self.members if m.location == "body"]

    def query_members(self):
        return [m for m in self.members if m.location == "query"]

    def header_members(self):
        return [m for m in self.members if m.location == "header"]

    def path_members(self):
        return [m for m in self.members if m.location == "path"]


class Operation:
    def __init__(self, data, service, where=None):
        where = where or Where("<model>", data.get("name", "?"))
        check_object(data, "operation", where)
        self.name = data["name"]
        check_identifier(self.name, where.key("name"))
        self.method = data.get("method", "POST")
        check_choice(self.method, HTTP_METHODS, where.key("method"))
        self.path = data.get("path")
        request = data.get("request", {})
        check_object(request, "request", where.key("request"))
        self.request = Shape(self.name + "Request", "request", request, where.key("request"), service.protocol)
        result = data.get("result")
        if result is not None:
            check_object(result, "result", where.key("result"))
        self.result = (Shape(self.name + "Result", "result", result, where.key("result"), service.protocol)
                       if result is not None else None)
        self.options = {k: v for k, v in data.items()
                        if k not in ("name", "method", "path", "request", "result", COMMENT_KEY)}
        # A streamed operation sends the caller's stream as its body and hands the response body back
        # unparsed, as the result's one member of type "stream".
        self.streaming = bool(self.options.get("streaming", False))
        self._check_streaming(service, where)
        self.pages = None
        if "pages" in data:
            self.pages = Pages(data["pages"], self, where.key("pages"))
        if service.protocol == "rest-json":
            if not self.path:
                raise where.error("a REST operation needs a path")
            labels = re.findall(r"\{([A-Za-z0-9_]+)\+?\}", self.path)
            path_members = [m.name for m in self.request.members if m.location == "path"]
            if sorted(labels) != sorted(path_members):
                raise where.key("path").error("path labels %s do not match path members %s"
                                              % (labels, path_members))
        elif self.path is not None:
            raise where.key("path").error("an RPC-v2 CBOR operation has no path")

    def greedy_labels(self):
        return set(re.findall(r"\{([A-Za-z0-9_]+)\+\}", self.path or ""))

    def _check_streaming(self, service, where):
        def streams(shape):
            return [m for m in shape.members if any(t.kind == "stream" for t in m.type.walk())]

        if not self.streaming:
            for shape in (self.request, self.result):
                if shape is not None and streams(shape):
                    raise where.error("a stream member needs a streamed operation (\"streaming\": true)")
            return
        at = where.key("streaming")
        if service.protocol != "rest-json":
            raise at.error("streamed operations need the rest-json protocol")
        if self.request.body_members() or streams(self.request):
            raise at.error("a streamed request has no body members (its body is the caller's stream)")
        if self.result is None:
            raise at.error("a streamed operation needs a result with a stream member")
        body = self.result.body_members()
        if len(body) != 1 or body[0].type.kind != "stream":
            raise at.error("the result of a streamed operation has exactly one body member, of type stream")
        for m in self.result.header_members():
            if m.type.kind != "string":
                raise at.error("a streamed result reads its headers as strings (%s)" % m.name)


class Pages:
    """The paging members of a listing operation, checked against its request and result."""

    def __init__(self, data, op, where):
        check_object(data, "pages", where)
        if op.result is None or op.streaming:
            raise where.error("a paged operation needs a result and is not streamed")

        def member(shape, key, kinds):
            name = data.get(key)
            if name is None:
                return None
            found = [m for m in shape.members if m.name == name]
            if not found:
                raise where.key(key).error("%s has no member %s" % (shape.name, name))
            if found[0].type.kind not in kinds:
                raise where.key(key).error("member %s is a %s, not a %s" % (name, found[0].type.kind, " or ".join(kinds)))
            if found[0].location not in ("body", "query"):
                raise where.key(key).error("member %s travels in the %s" % (name, found[0].location))
            return found[0]

        self.input_token = member(op.request, "inputToken", ("string",))
        self.output_token = member(op.result, "outputToken", ("string",))
        self.items = member(op.result, "items", ("list",))
        self.page_size = member(op.request, "pageSize", ("integer", "long"))


class Enum:
    def __init__(self, data, where=None):
        where = where or Where("<model>", data.get("name", "?"))
        check_object(data, "enum", where)
        self.name = data["name"]
        check_identifier(self.name, where.key("name"))
        self.values = list(data["values"])
        seen = {}
        for i, value in enumerate(self.values):
            ident = self.enumerator(value)
            if ident in seen or ident == "NOT_SET":
                raise where.key("values").index(i).error(
                    "%r gives the enumerator %s, which %s" % (value, ident,
                                                         "is taken" if ident in seen else "is reserved"))
            seen[ident] = value

    @staticmethod
    def enumerator(value):
        ident = re.sub(r"[^A-Za-z0-9_]", "_", value)
        if ident[:1].isdigit():
            ident = "_" + ident
        return ident


class Error:
    def __init__(self, data, where=None):
        where = where or Where("<model>", data.get("name", "?"))
        check_object(data, "error", where)
        self.name = data["name"]
        self.enumerator = data["enumerator"]
        check_identifier(self.enumerator, where.key("enumerator"))
        self.throttling = bool(data.get("throttling", False))
        # A throttling error is retried (after the throttling backoff).
        self.retryable = bool(data.get("retryable", False)) or self.throttling
        # "retry" names the kind outright (and builds the table row from the kind).
        self.retry_kind = data.get("retry")
        if self.retry_kind is not None:
            check_choice(self.retry_kind, RETRY_KINDS, where.key("retry"))
            if "retryable" in data or "throttling" in data:
                raise where.key("retry").error("say either \"retry\" or \"retryable\"/\"throttling\"")
            self.throttling = self.retry_kind == "throttling"
            self.retryable = self.retry_kind != "not-retryable"
        self.shape = data.get("shape")
        self.where = where

    @property
    def retry_word(self):
        """0 not retryable, 1 retryable, 2 retryable after throttling."""
        return 2 if self.throttling else 1 if self.retryable else 0


class Service:
    @staticmethod
    def _client_configuration(svc, at):
        """The service's own client configuration, and the string built-in endpoint parameters it
        fills from configuration texts: [{"name": "AccountId", "configField": "accountId"}]."""
        config = svc.get("clientConfiguration")
        if config is None:
            return None
        at = at.key("clientConfiguration")
        check_object(config, "clientConfiguration", at)
        built_ins = []
        for i, b in enumerate(config.get("builtInParameters", [])):
            bw = at.key("builtInParameters").index(i)
            check_object(b, "builtInParameter", bw)
            check_identifier(b["name"], bw.key("name"))
            if not re.fullmatch(r"[a-z][A-Za-z0-9]*", b["configField"]):
                raise bw.key("configField").error("%r is not a configuration field name" % b["configField"])
            built_ins.append((b["name"], b["configField"]))
        return {"builtIns": built_ins}

    def __init__(self, data, path, display=None):
        where = Where(display or path)
        check_object(data, "model", where)
        svc = data["service"]
        at = where.key("service")
        check_object(svc, "service", at)
        self.path = path
        self.where = where
        self.id = svc["id"]
        check_identifier(self.id, at.key("id"))
        self.namespace = svc.get("namespace", self.id)
        check_identifier(self.namespace, at.key("namespace"))
        self.directory = svc["directory"]
        self.include_dir = svc.get("includeDirectory", self.namespace.lower())
        self.library = svc["library"]
        self.protocol = svc["protocol"]
        check_choice(self.protocol, PROTOCOLS, at.key("protocol"))
        self.api_version = svc["apiVersion"]
        self.service_name = svc["serviceName"]
        self.service_client_name = svc["serviceClientName"]
        self.signer = svc.get("signer", "v4")
        check_choice(self.signer, SIGNERS, at.key("signer"))
        self.timestamp_format = svc.get("timestampFormat", "iso8601")
        check_choice(self.timestamp_format, TIMESTAMP_FORMATS, at.key("timestampFormat"))
        self.rpc_path = svc.get("rpcPath")
        if self.protocol == "rpc-v2-cbor" and not self.rpc_path:
            raise at.error("an RPC-v2 CBOR service needs an rpcPath")
        self.ruleset = svc["endpointRuleSet"]
        self.pagination_base = svc.get("paginationBase", "empty")
        check_choice(self.pagination_base, PAGINATION_BASES, at.key("paginationBase"))
        self.client_configuration = self._client_configuration(svc, at)
        # False: the service error type has no GetModeledError (a service without error structures).
        self.modeled_errors = svc.get("modeledErrors", True)
        self.executor_factory_calls = svc.get("executorFactoryCalls", 1)
        if self.executor_factory_calls < 1:
            raise at.key("executorFactoryCalls").error("must be 1 or more")
        # False: the client has only the synchronous operation members (no XxxAsync / XxxCallable).
        self.async_calls = svc.get("asyncCalls", True)
        self.options = svc
        self.errors = [self._each(where, "errors", i, Error, e) for i, e in enumerate(data.get("errors", []))]
        self.error_hash_order = data.get("errorHashOrder") or sorted(e.name for e in self.errors)
        self.enums = [self._each(where, "enums", i, Enum, e) for i, e in enumerate(data.get("enums", []))]
        self.structures = []
        for i, st in enumerate(data.get("structures", [])):
            sw = where.key("structures").index(i)
            check_object(st, "structure", sw)
            check_identifier(st["name"], sw.key("name"))
            self.structures.append(Shape(st["name"], "structure", st, sw, self.protocol))
        self.operations = [Operation(o, self, where.key("operations").index(i))
                           for i, o in enumerate(data.get("operations", []))]
        self._check()

    @staticmethod
    def _each(where, key, i, cls, data):
        return cls(data, where.key(key).index(i))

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
        where = self.where
        enum_names = [e.name for e in self.enums]
        struct_names = [s.name for s in self.structures]
        op_names = [o.name for o in self.operations]
        for key, names in (("enums", enum_names), ("structures", struct_names), ("operations", op_names)):
            for i, n in enumerate(names):
                if names.index(n) != i:
                    raise where.key(key).index(i).error("duplicate name %s" % n)
        classes = {}
        for n in enum_names + struct_names + [s.name for op in self.operations for s in (op.request, op.result) if s]:
            if n in classes:
                raise where.error("two classes would be named %s" % n)
            classes[n] = True
        for shape in self.all_shapes():
            for m in shape.members:
                for t in m.type.walk():
                    if t.kind == "enum" and t.name not in enum_names:
                        raise m.where.key("type").error("unknown enumeration %s" % t.name)
                    if t.kind == "struct" and t.name not in struct_names:
                        raise m.where.key("type").error("unknown structure %s" % t.name)
        self._check_recursion()
        codes = [e.enumerator for e in self.errors]
        for i, e in enumerate(self.errors):
            if codes.index(e.enumerator) != i:
                raise e.where.key("enumerator").error("duplicate error enumerator %s" % e.enumerator)
            if e.shape is not None and e.shape not in struct_names:
                raise e.where.key("shape").error("unknown structure %s" % e.shape)
        if sorted(self.error_hash_order) != sorted(e.name for e in self.errors):
            raise where.key("errorHashOrder").error("must list every error name once")

    def _check_recursion(self):
        """A structure that contains itself by value cannot exist: every cycle of structure members
        (directly, not through a list or a map) needs a member marked recursive."""
        by_name = {s.name: s for s in self.structures}
        edges = {s.name: [(m, m.type.name) for m in s.members
                          if m.type.kind == "struct" and not m.options.get("recursive")]
                 for s in self.structures}
        state = {}

        def visit(name, trail):
            state[name] = 1
            for m, target in edges[name]:
                if state.get(target) == 1:
                    raise m.where.key("type").error(
                        "%s contains itself by value (%s); mark a member of the cycle \"recursive\""
                        % (target, " -> ".join(trail + [target])))
                if target not in state:
                    visit(target, trail + [target])
            state[name] = 2

        for name in by_name:
            if name not in state:
                visit(name, [name])

    def sorted_errors(self):
        """Errors in code order: alphabetical by name, from 129 upwards."""
        return sorted(self.errors, key=lambda e: e.name)


def display_path(path):
    """The model's path as the repository names it (for messages)."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    rel = os.path.relpath(os.path.abspath(path), root)
    return os.path.basename(path) if rel.startswith("..") else rel


def load(path):
    display = display_path(path)
    with open(path, encoding="utf-8") as f:
        try:
            data = json.load(f)
        except json.JSONDecodeError as e:
            raise ModelError("%s: line %d column %d: %s" % (display, e.lineno, e.colno, e.msg))
    return Service(data, os.path.abspath(path), display)
