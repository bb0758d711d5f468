"""Model checks of the client-level features: streamed operations, endpoint context parameters and
the service's own client configuration (run: python3 -m unittest discover -s generator/tests)."""

import copy
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from vexagen import model  # noqa: E402

BASE = {
    "service": {"id": "S", "directory": "s", "library": "vexa-s", "protocol": "rest-json", "apiVersion": "1",
                "serviceName": "s", "serviceClientName": "S", "endpointRuleSet": "r.json"},
    "operations": [{
        "name": "Put", "method": "POST", "path": "/p/{Id}", "streaming": True,
        "request": {"members": [{"name": "Id", "type": "string", "location": "path", "required": True},
                                {"key": "x-t", "name": "T", "type": "string", "location": "header",
                                 "contextParam": "Tenant"}]},
        "result": {"members": [{"key": "content-type", "name": "ContentType", "type": "string", "location": "header"},
                               {"name": "Body", "type": "stream"}]},
    }],
}


def service(change=None):
    data = copy.deepcopy(BASE)
    if change:
        change(data)
    return model.Service(data, "s.json")


class StreamingTest(unittest.TestCase):
    def test_a_valid_streamed_operation_loads(self):
        op = service().operations[0]
        self.assertTrue(op.streaming)
        self.assertEqual(op.result.body_members()[0].type.kind, "stream")

    def test_refused_shapes(self):
        cases = {
            "body member in the request": lambda d: d["operations"][0]["request"]["members"].append(
                {"key": "b", "type": "string"}),
            "no stream in the result": lambda d: d["operations"][0]["result"]["members"].pop(),
            "two body members in the result": lambda d: d["operations"][0]["result"]["members"].append(
                {"key": "b", "type": "string"}),
            "no result": lambda d: d["operations"][0].pop("result"),
            "non-text result header": lambda d: d["operations"][0]["result"]["members"].__setitem__(
                0, {"key": "x-n", "name": "N", "type": "integer", "location": "header"}),
            "stream outside a streamed operation": lambda d: d["operations"][0].pop("streaming"),
            "streamed CBOR operation": lambda d: d["service"].update(protocol="rpc-v2-cbor"),
        }
        for name, change in cases.items():
            with self.subTest(name), self.assertRaises(model.ModelError):
                service(change)


class ContextAndConfigurationTest(unittest.TestCase):
    def test_a_context_parameter_must_be_a_string_member(self):
        def change(d):
            d["operations"][0]["request"]["members"][1]["type"] = "integer"
        with self.assertRaises(model.ModelError):
            service(change)

    def test_client_configuration_built_ins(self):
        def good(d):
            d["service"]["clientConfiguration"] = {"builtInParameters": [{"name": "AccountId", "configField": "accountId"}]}
        self.assertEqual(service(good).client_configuration, {"builtIns": [("AccountId", "accountId")]})
        self.assertIsNone(service().client_configuration)
        for bad in ([{"name": "AccountId"}], [{"name": "A", "configField": "x; y"}],
                    [{"name": "A", "configField": "a", "extra": 1}]):
            def change(d, bad=bad):
                d["service"]["clientConfiguration"] = {"builtInParameters": bad}
            with self.subTest(bad), self.assertRaises(model.ModelError):
                service(change)


if __name__ == "__main__":
    unittest.main()
