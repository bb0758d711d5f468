#!/usr/bin/env python3
"""A stand-in role-credential service on 127.0.0.1 for the example: prints its port, then serves."""

import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
from urllib.parse import parse_qs, urlparse

ROLES = [{"accountId": "123456789012", "accountName": "sandbox", "roleKelm": "kelm:vexa:iam::123456789012:role/reader"},
         {"accountId": "123456789012", "accountName": "sandbox", "roleKelm": "kelm:vexa:iam::123456789012:role/writer"}]


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        if self.headers.get("authorization", "") != "Bearer example-token":
            return self.answer(401, {"__type": "UnauthorizedException", "message": "bad token"})
        if url.path == "/access":
            return self.answer(200, {"roles": ROLES})
        if url.path == "/access/credentials" and query.get("accessType") == ["PROGRAMMATIC_ACCESS"]:
            return self.answer(200, {"credentialsDetails": {"programmaticAccess": {
                "accessKeyId": "EXAMPLEKEYID", "secretAccessKey": "example-secret",
                "sessionToken": "example-session", "expiresAt": 1893456000.5}}})
        return self.answer(404, {"__type": "ResourceNotFoundException", "message": url.path})

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("x-zelq-requestid", "example-request-1")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
