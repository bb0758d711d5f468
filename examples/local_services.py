#!/usr/bin/env python3
"""Stand-in services on 127.0.0.1 for the quickstarts: `local_services.py <library>` prints its port,
then answers that library's quickstart calls (REST-JSON or RPC-v2 CBOR) until it is stopped.

Each service knows three kinds of call: a create, which must carry a client token (a version-4
UUID) and answers the new resource; a get, which answers the resource, ResourceNotFoundException
for the id "missing", and ThrottlingException to the first BUSY_ANSWERS gets of the id "busy" (a
retryable error that outlasts the client's own three attempts); a listing, answered in two pages (the first with the token "page-2")."""

import json
import re
import struct
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
from urllib.parse import parse_qs, urlparse

UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\Z")
NAMES = ["alpha", "beta", "gamma"]
BUSY_ANSWERS = 3
busy_answered = 0

# library -> protocol, routes. A REST route: (method, path pattern, kind, what); an RPC route is
# keyed by the operation's name. what: a create's answer; (id key, answer) of a get, "{id}" replaced;
# (list key, item name key) of a listing.
SERVICES = {
    "kestrin": ("json", [
        ("POST", r"/collectors", "create", {"collectorId": "col-1", "status": "ACTIVE"}),
        ("GET", r"/collectors/([^/]+)", "get", (None, {"collectorId": "{id}", "status": "ACTIVE"})),
        ("GET", r"/environments", "list", ("items", "name")),
    ]),
    "quarrix": ("json", [
        ("POST", r"/policies", "create", {"policyId": "pol-1", "policyName": "baseline", "status": "ACTIVE"}),
        ("GET", r"/policies/([^/]+)", "get", (None, {"policyId": "{id}", "policyName": "baseline", "version": "1"})),
        ("GET", r"/policies", "list", ("policies", "policyName")),
    ]),
    "parlenza": ("json", [
        ("POST", r"/v1/brand-profiles", "create", {"brandProfileId": "bp-1", "brandProfileName": "acme"}),
        ("GET", r"/v1/brand-profiles/([^/]+)", "get", (None, {"brandProfileId": "{id}", "brandProfileName": "acme"})),
        ("GET", r"/v1/brand-profiles", "list", ("brandProfiles", "brandProfileName")),
    ]),
    "quendel-web": ("json", [
        ("GET", r"/2025-03-07/web-functions/([^/]+)", "get", (None, {"functionName": "{id}", "state": "ACTIVE"})),
        ("POST", r"/2025-03-07/web-functions", "list", ("functions", "functionName")),
    ]),
    "draxis-training-session-runtime": ("json", [
        ("POST", r"/training-sessions/([^/]+)/sample", "echo", None),
        ("GET", r"/v1/training-sessions/[^/]+/operations/([^/]+)", "get", (None, {"status": "Completed"})),
    ]),
    "velmora-runtime": ("json", [
        ("GET", r"/access/credentials", "get", ("roleKelm", {"credentialsDetails": {"programmaticAccess": {
            "accessKeyId": "EXAMPLEKEYID", "secretAccessKey": "example-secret"}}})),
        ("GET", r"/access", "list", ("roles", "roleKelm")),
    ]),
    "skyrellulvar": ("cbor", {
        "CreateDomain": ("create", {"domain": {"domainId": "dom-1", "name": "operations"}}),
        "GetDomain": ("get", ("domainId", {"domain": {"domainId": "{id}", "name": "operations"}})),
        "ListDomains": ("list", ("items", "name")),
    }),
    "corvanev2": ("cbor", {
        "CreateEventBus": ("create", {"EventBusKelm": "kelm:bus/orders", "Name": "orders"}),
        "DescribeEventBus": ("get", ("EventBusKelm", {"EventBusKelm": "{id}", "Name": "orders"})),
        "ListEventBuses": ("list", ("EventBuses", "Name")),
    }),
}


# ---- CBOR, as much as the quickstarts need -------------------------------------------------------

def cbor_head(major, n):
    if n < 24:
        return bytes([major << 5 | n])
    for size, code, fmt in ((1, 24, ">B"), (2, 25, ">H"), (4, 26, ">I"), (8, 27, ">Q")):
        if n < 1 << (8 * size):
            return bytes([major << 5 | code]) + struct.pack(fmt, n)
    raise ValueError(n)


def cbor_encode(value):
    if isinstance(value, bool):
        return b"\xf5" if value else b"\xf4"
    if isinstance(value, int):
        return cbor_head(0, value) if value >= 0 else cbor_head(1, -1 - value)
    if isinstance(value, str):
        data = value.encode()
        return cbor_head(3, len(data)) + data
    if isinstance(value, list):
        return cbor_head(4, len(value)) + b"".join(cbor_encode(v) for v in value)
    if isinstance(value, dict):
        return cbor_head(5, len(value)) + b"".join(cbor_encode(k) + cbor_encode(v) for k, v in value.items())
    raise TypeError(value)


def cbor_decode(data, at=0):
    """(value, next offset) of the definite-length item at `at`."""
    major, info = data[at] >> 5, data[at] & 31
    at += 1
    if info < 24:
        n = info
    elif info <= 27:
        size = 1 << (info - 24)
        n = int.from_bytes(data[at:at + size], "big")
        at += size
    else:
        raise ValueError("indefinite lengths are not read here")
    if major == 0:
        return n, at
    if major == 1:
        return -1 - n, at
    if major in (2, 3):
        chunk = data[at:at + n]
        return (chunk.decode() if major == 3 else chunk), at + n
    if major == 4:
        out = []
        for _ in range(n):
            item, at = cbor_decode(data, at)
            out.append(item)
        return out, at
    if major == 5:
        out = {}
        for _ in range(n):
            key, at = cbor_decode(data, at)
            out[key], at = cbor_decode(data, at)
        return out, at
    if major == 7:
        return {20: False, 21: True, 22: None}.get(info), at
    raise ValueError("tag %d" % major)


# ---- the service ----------------------------------------------------------------------------------

def page(list_key, name_key, token):
    if not token:
        return {list_key: [{name_key: n} for n in NAMES[:2]], "nextToken": "page-2"}
    return {list_key: [{name_key: n} for n in NAMES[2:]]}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def serve(self):
        size = int(self.headers.get("content-length", "0"))
        raw = self.rfile.read(size) if size else b""
        protocol, routes = SERVICES[LIBRARY]
        if not self.authorised():
            return self.answer(403, {"__type": "AccessDeniedException", "message": "unsigned request"})
        url = urlparse(self.path)
        if protocol == "cbor":
            body = cbor_decode(raw)[0] if raw else {}
            name = url.path.rsplit("/", 1)[-1]
            if name not in routes:
                return self.answer(404, {"__type": "UnknownOperationException", "message": name})
            kind, what = routes[name]
            return self.run(kind, what, body, body.get("NextToken") or body.get("nextToken"), None, raw)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        body = json.loads(raw) if raw and self.headers.get("content-type", "").startswith("application/json") else {}
        for method, pattern, kind, what in routes:
            found = re.fullmatch(pattern, url.path)
            if method == self.command and found:
                ident = found.group(1) if found.groups() else None
                token = query.get("nextToken") or (body.get("nextToken") if isinstance(body, dict) else None)
                return self.run(kind, what, dict(query, **(body if isinstance(body, dict) else {})), token, ident, raw)
        return self.answer(404, {"__type": "UnknownOperationException", "message": url.path})

    def authorised(self):
        given = self.headers.get("authorization", "")
        if LIBRARY == "velmora-runtime":
            return given == "Bearer quickstart-token"
        return given != ""

    def run(self, kind, what, fields, token, ident, raw):
        if kind == "create":
            client_token = fields.get("clientToken") or fields.get("ClientToken") or ""
            if not UUID.match(client_token):
                return self.answer(400, {"__type": "ValidationException", "message": "no client token"})
            return self.answer(200, what)
        if kind == "get":
            key, answer = what
            ident = fields.get(key) if key else ident
            if ident == "missing":
                return self.answer(404, {"__type": "ResourceNotFoundException", "message": "no such resource"})
            global busy_answered
            if ident == "busy" and busy_answered < BUSY_ANSWERS:
                busy_answered += 1
                return self.answer(429, {"__type": "ThrottlingException", "message": "slow down"})
            return self.answer(200, json.loads(json.dumps(answer).replace("{id}", ident or "")))
        if kind == "list":
            return self.answer(200, page(what[0], what[1], token))
        # A streamed call: the body comes back as it was sent, after a word of its own.
        return self.answer(200, b"sampled: " + raw, "application/octet-stream")

    def answer(self, status, body, content_type=None):
        if isinstance(body, bytes):
            data = body
        elif SERVICES[LIBRARY][0] == "cbor":
            if "nextToken" in body:
                body["NextToken" if LIBRARY == "corvanev2" else "nextToken"] = body.pop("nextToken")
            data, content_type = cbor_encode(body), "application/cbor"
        else:
            data, content_type = json.dumps(body).encode(), "application/json"
        self.send_response(status)
        self.send_header("content-type", content_type)
        self.send_header("x-zelq-requestid", "quickstart-request")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


if len(sys.argv) != 2 or sys.argv[1] not in SERVICES:
    sys.exit("usage: local_services.py {%s}" % ",".join(sorted(SERVICES)))
LIBRARY = sys.argv[1]
server = HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
