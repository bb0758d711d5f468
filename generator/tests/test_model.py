"""Tests of the model schema and the generator's own decisions (naming, hashes, ordering)."""

import ast
import contextlib
import copy
import glob
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "generator"))

from vexagen import model, reference, shapes, tables, telemetry  # noqa: E402


def base(protocol="rest-json"):
    service = {"id": "Probe", "directory": "probe", "library": "vexa-probe", "protocol": protocol,
               "apiVersion": "2020-01-01", "serviceName": "probe", "serviceClientName": "Probe",
               "endpointRuleSet": "rulesets/probe.json"}
    if protocol == "rpc-v2-cbor":
        service["rpcPath"] = "/service/Probe/operation/"
    op = {"name": "GetThing", "request": {"members": [{"key": "thingId", "type": "string"}]},
          "result": {"members": [{"key": "thing", "type": "struct:Thing"}]}}
    if protocol == "rest-json":
        op.update({"method": "POST", "path": "/things"})
    return {"service": service,
            "errors": [{"name": "SlowDownException", "enumerator": "SLOW_DOWN", "throttling": True},
                       {"name": "BrokenException", "enumerator": "BROKEN", "retryable": True},
                       {"name": "BadException", "enumerator": "BAD"}],
            "enums": [{"name": "Colour", "values": ["RED", "dark-blue", "3D"]}],
            "structures": [{"name": "Thing", "members": [{"key": "colour", "type": "enum:Colour"},
                                                          {"key": "child", "type": "struct:Thing",
                                                           "recursive": True}]}],
            "operations": [op]}


def load(data):
    return model.Service(data, "probe.json", "generator/models/probe.json")


@contextlib.contextmanager
def core_file_changed(relative, old, new):
    """A temporary root holding the core's file `relative` with `old` (which must be there)
    replaced by `new`: what the generator reads from the core, written another way."""
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise AssertionError("%s no longer holds %r" % (relative, old))
    with tempfile.TemporaryDirectory() as root:
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path))
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
        yield root


class SchemaRefusals(unittest.TestCase):
    """Each broken model is refused with the file, the JSON path and what is wrong."""

    def refused(self, mutate, protocol="rest-json"):
        data = copy.deepcopy(base(protocol))
        mutate(data)
        with self.assertRaises(model.ModelError) as caught:
            load(data)
        return str(caught.exception)

    def test_refusals(self):
        req = lambda d: d["operations"][0]["request"]["members"]  # noqa: E731
        res = lambda d: d["operations"][0]["result"]["members"]  # noqa: E731
        cases = [
            ("unknown member key", lambda d: req(d)[0].update(recursve=True),
             "operations[0].request.members[0].recursve: unknown key"),
            ("unknown top key", lambda d: d.update(extra=1), "extra: unknown key"),
            ("unknown service key", lambda d: d["service"].update(signr="v4"), "service.signr: unknown key"),
            ("unknown operation key", lambda d: d["operations"][0].update(stream=True),
             "operations[0].stream: unknown key"),
            ("wrong bool type", lambda d: req(d)[0].update(required="yes"),
             "operations[0].request.members[0].required: expected true or false"),
            ("wrong string type", lambda d: d["service"].update(apiVersion=2020), "service.apiVersion: expected a string"),
            ("values not strings", lambda d: d["enums"][0].update(values=[1]), "enums[0].values: expected a list of strings"),
            ("missing key", lambda d: d["service"].pop("library"), "service: missing key library"),
            ("member not an object", lambda d: req(d).append("x"), "members[1]: expected an object"),
            ("unknown struct", lambda d: req(d)[0].update(type="list<struct:Nope>"),
             "operations[0].request.members[0].type: unknown structure Nope"),
            ("unknown enum", lambda d: d["structures"][0]["members"][0].update(type="map<enum:Hue,string>"),
             "structures[0].members[0].type: unknown enumeration Hue"),
            ("bad type text", lambda d: req(d)[0].update(type="list<string"),
             "operations[0].request.members[0].type: bad type"),
            ("bad map key", lambda d: req(d)[0].update(type="map<integer,string>"), "map key must be string or enum"),
            ("location in structure", lambda d: d["structures"][0]["members"][0].update(location="header"),
             "structures[0].members[0].location: location 'header' is not allowed here"),
            ("query in result", lambda d: res(d).append({"key": "q", "type": "string", "location": "query"}),
             "operations[0].result.members[1].location: location 'query' is not allowed"),
            ("hides request base", lambda d: req(d).append({"key": "body", "type": "string"}),
             "members[1]: member name Body would hide a request-base member"),
            ("hides result member", lambda d: res(d).append({"key": "requestId", "type": "string"}),
             "members[1]: member name RequestId would hide"),
            ("duplicate member", lambda d: req(d).append({"key": "thingId", "type": "integer"}),
             "members[1]: duplicate member name ThingId"),
            ("duplicate header key", lambda d: req(d).extend([
                {"key": "X-A", "name": "A", "type": "string", "location": "header"},
                {"key": "x-a", "name": "Other", "type": "string", "location": "header"}]),
             "members[2]: duplicate header key x-a"),
            ("list in header", lambda d: req(d).append({"key": "h", "type": "list<string>", "location": "header"}),
             "a header member holds a scalar or an enumeration"),
            ("struct in query", lambda d: req(d).append({"key": "q", "type": "struct:Thing", "location": "query"}),
             "a query member holds a scalar, an enumeration or a list of them"),
            ("path label mismatch", lambda d: d["operations"][0].update(path="/things/{Id}"),
             "operations[0].path: path labels ['Id'] do not match"),
            ("sensitive list", lambda d: req(d)[0].update(type="list<string>", sensitive=True),
             "only a blob or a string member can be sensitive"),
            ("recursive list", lambda d: req(d)[0].update(type="list<struct:Thing>", recursive=True),
             "only a struct: member can be held recursively"),
            ("format without timestamp", lambda d: req(d)[0].update(timestampFormat="iso8601"),
             "the member holds no timestamp"),
            ("unknown format", lambda d: req(d)[0].update(type="timestamp", timestampFormat="unix"),
             "'unix' is not one of"),
            ("required result member", lambda d: res(d)[0].update(required=True), "only request members can be required"),
            ("cycle by value", lambda d: d["structures"][0]["members"][1].pop("recursive"),
             "Thing contains itself by value (Thing -> Thing)"),
            ("enumerator clash", lambda d: d["enums"][0]["values"].append("dark_blue"),
             "enums[0].values[3]: 'dark_blue' gives the enumerator dark_blue, which is taken"),
            ("duplicate structure", lambda d: d["structures"].append({"name": "Thing"}),
             "structures[1]: duplicate name Thing"),
            ("class name clash", lambda d: d["structures"].append({"name": "GetThingRequest"}),
             "two classes would be named GetThingRequest"),
            ("hash order", lambda d: d.update(errorHashOrder=["BadException"]), "errorHashOrder: must list every"),
            ("error enumerator twice", lambda d: d["errors"][1].update(enumerator="BAD"),
             "errors[2].enumerator: duplicate error enumerator BAD"),
            ("retry kind", lambda d: d["errors"][2].update(retry="sometimes"), "errors[2].retry: 'sometimes' is not one of"),
            ("retry twice", lambda d: d["errors"][1].update(retry="retryable"), "errors[1].retry: say either"),
            ("factory calls type", lambda d: d["service"].update(executorFactoryCalls="2"),
             "service.executorFactoryCalls: expected an integer"),
            ("factory calls", lambda d: d["service"].update(executorFactoryCalls=0), "must be 1 or more"),
            ("pagination base", lambda d: d["service"].update(paginationBase="virtual"), "'virtual' is not one of"),
            ("method", lambda d: d["operations"][0].update(method="FETCH"), "operations[0].method"),
            ("member name not identifier", lambda d: req(d)[0].update(name="Thing-Id"), "is not an identifier"),
            ("header key needs a name", lambda d: req(d).append({"key": "x-h", "type": "string", "location": "header"}),
             "members[1].key: 'X-h' is not an identifier; give the member a \"name\""),
            ("token in a result", lambda d: res(d).append({"key": "t", "type": "string", "idempotencyToken": True}),
             "operations[0].result.members[1].idempotencyToken: an idempotency token is a plain string member"),
            ("token not a string", lambda d: req(d)[0].update(type="integer", idempotencyToken=True),
             "an idempotency token is a plain string member of a request"),
            ("sensitive token", lambda d: req(d)[0].update(sensitive=True, idempotencyToken=True),
             "an idempotency token is a plain string member of a request"),
            ("token as path label", lambda d: (d["operations"][0].update(path="/things/{Token}"), req(d).append(
                {"name": "Token", "type": "string", "location": "path", "required": True, "idempotencyToken": True})),
             "an idempotency token is a plain string member of a request, not a path label"),
        ]
        for label, mutate, expected in cases:
            with self.subTest(label):
                message = self.refused(mutate)
                self.assertTrue(message.startswith("generator/models/probe.json: "), message)
                self.assertIn(expected, message)

    def test_cbor_refusals(self):
        req = lambda d: d["operations"][0]["request"]["members"]  # noqa: E731
        cases = [
            ("header in cbor", lambda d: req(d)[0].update(location="header"),
             "operations[0].request.members[0].location: location 'header' is not allowed here (body)"),
            ("query in cbor", lambda d: req(d)[0].update(location="query"), "location 'query' is not allowed"),
            ("document in cbor", lambda d: req(d)[0].update(type="map<string,document>"),
             "operations[0].request.members[0].type: a document cannot travel in an RPC-v2 CBOR model"),
            ("presence in cbor", lambda d: req(d)[0].update(presence=True), "presence markers exist in JSON only"),
            ("path in cbor op", lambda d: d["operations"][0].update(path="/x"), "an RPC-v2 CBOR operation has no path"),
            ("no rpc path", lambda d: d["service"].pop("rpcPath"), "needs an rpcPath"),
        ]
        for label, mutate, expected in cases:
            with self.subTest(label):
                self.assertIn(expected, self.refused(mutate, "rpc-v2-cbor"))

    def test_page_refusals(self):
        def paged(pages):
            def mutate(d):
                d["operations"][0]["pages"] = pages
            return mutate
        ok = {"inputToken": "ThingId", "outputToken": "Thing"}
        cases = [
            ({"inputToken": "ThingId"}, "operations[0].pages: missing key outputToken"),
            ({"inputToken": "Nope", "outputToken": "Thing"}, "pages.inputToken: GetThingRequest has no member Nope"),
            (ok, "pages.outputToken: member Thing is a struct, not a string"),
            ({"inputToken": "ThingId", "outputToken": "Thing", "items": "Thing"}, "not a string"),
            ({"inputToken": "ThingId", "outputToken": "Thing", "size": "ThingId"}, "pages.size: unknown key"),
        ]
        for pages, expected in cases:
            with self.subTest(pages=pages):
                self.assertIn(expected, self.refused(paged(pages)))

    def test_accepted(self):
        data = base()
        data["operations"][0]["comment"] = "free text"
        req = data["operations"][0]["request"]["members"]
        req += [{"key": "when", "type": "timestamp", "location": "header", "timestampFormat": "rfc822"},
                {"key": "tags", "type": "list<enum:Colour>", "location": "query"},
                {"name": "Key", "type": "string", "location": "path", "required": True}]
        data["operations"][0]["path"] = "/things/{Key+}"
        service = load(data)
        self.assertEqual(service.operations[0].greedy_labels(), {"Key"})
        load(base("rpc-v2-cbor"))

    def test_model_files_accepted(self):
        for name in sorted(os.listdir(os.path.join(ROOT, "generator", "models"))):
            with self.subTest(name):
                model.load(os.path.join(ROOT, "generator", "models", name))


class Decisions(unittest.TestCase):
    def test_retry_words(self):
        errors = {e.name: e for e in load(base()).errors}
        self.assertEqual(errors["SlowDownException"].retry_word, 2)
        self.assertTrue(errors["SlowDownException"].retryable)
        self.assertEqual(errors["BrokenException"].retry_word, 1)
        self.assertEqual(errors["BadException"].retry_word, 0)
        data = base()
        data["errors"][2] = {"name": "BadException", "enumerator": "BAD", "retry": "throttling"}
        self.assertEqual([e.retry_word for e in load(data).sorted_errors()], [2, 1, 2])

    def test_errors_numbered_by_name(self):
        self.assertEqual([e.name for e in load(base()).sorted_errors()],
                         ["BadException", "BrokenException", "SlowDownException"])

    def test_enumerators(self):
        self.assertEqual([model.Enum.enumerator(v) for v in ["RED", "dark-blue", "3D", "a.b/c"]],
                         ["RED", "dark_blue", "_3D", "a_b_c"])

    def test_name_hash_is_the_core_string_hash(self):
        # The load-time hashes must match the core's 32-bit FNV-1a, read as signed.
        signed = lambda v: v - (1 << 32) if v >= (1 << 31) else v  # noqa: E731
        for text, fnv in (("a", 0xE40C292C), ("foobar", 0xBF9CF968), ("", 0x811C9DC5)):
            self.assertEqual(tables.name_hash(text), signed(fnv), text)

    def test_hash_table_order(self):
        data = base()
        data["enums"].insert(0, {"name": "Zebra", "values": ["Z1"]})
        data["enums"].append({"name": "Apple", "values": ["A1", "A2"]})
        data["errorHashOrder"] = ["SlowDownException", "BadException", "BrokenException"]
        table = tables.HashTable(load(data))
        # Errors in the model's hash order, then each enumeration's names, enumerations by name.
        self.assertEqual(table.names, ["SlowDownException", "BadException", "BrokenException",
                                       "A1", "A2", "RED", "dark-blue", "3D", "Z1"])
        self.assertEqual(table.enum_base, {"Apple": 3, "Colour": 5, "Zebra": 8})

    def test_member_names(self):
        m = load(base()).operations[0].request.members[0]
        self.assertEqual((m.key, m.name), ("thingId", "ThingId"))

    def test_structures_of_a_cycle_declare_each_other(self):
        data = base()
        data["structures"] += [
            {"name": "A", "members": [{"key": "b", "type": "struct:B"}, {"key": "leaf", "type": "struct:Leaf"}]},
            {"name": "B", "members": [{"key": "as", "type": "list<struct:A>"}]},
            {"name": "Leaf", "members": [{"key": "x", "type": "string"}]},
        ]
        service = load(data)
        layout = shapes.Layout(service)
        partners = shapes.cycle_partners(service)
        self.assertEqual(partners["A"], {"B"})
        self.assertEqual(partners["Leaf"], set())
        self.assertEqual(partners["Thing"], set())  # its own cycle only
        shape = {s.name: s for s in service.structures}
        # A holds B by value, so it includes B first; B holds A only through a list, so it declares A
        # and includes it at its end.
        self.assertEqual(shapes.deferred_structures(layout, shape["A"]), [])
        self.assertEqual(shapes.deferred_structures(layout, shape["B"]), ["A"])

    def test_library_target_names(self):
        """A library's CMake target is named like its file (libvexa-X: Vexa::X); a folder name that
        differs stays as an older name."""
        import generate  # noqa: E402
        for directory, library, old in (("probe", "vexa-probe", None),
                                        ("probe-thing", "vexa-probething", "probe-thing")):
            data = base()
            data["service"].update(directory=directory, library=library)
            lines = generate.cmake_lists(shapes.Layout(load(data))).splitlines()
            self.assertIn("  OUTPUT_NAME %s" % library, lines)
            self.assertFalse([line for line in lines if "EXPORT_NAME" in line])
            self.assertEqual([line.split()[1] for line in lines if "OLD_NAMES" in line], [old] if old else [])

    def test_types_nest(self):
        t = model.parse_type("map<string, list<map<string,string>>>")
        self.assertEqual(repr(t), "map<string,list<map<string,string>>>")
        self.assertEqual(repr(model.parse_type("list<list<struct:X>>")), "list<list<struct:X>>")


class Modules(unittest.TestCase):
    def test_no_import_circle(self):
        """Each piece of the generator has one home: no module imports, even late inside a function,
        one that imports it back."""
        folder = os.path.join(ROOT, "generator", "vexagen")
        imports = {}
        for path in glob.glob(os.path.join(folder, "*.py")):
            name = os.path.basename(path)[:-3]
            with open(path, encoding="utf-8") as f:
                tree = ast.parse(f.read())
            found = set()
            for node in ast.walk(tree):
                if isinstance(node, ast.ImportFrom) and node.level == 1:
                    found |= {node.module} if node.module else {a.name for a in node.names}
            imports[name] = found

        def reaches(start):
            seen, todo = set(), [start]
            while todo:
                for n in imports.get(todo.pop(), ()):
                    if n not in seen:
                        seen.add(n)
                        todo.append(n)
            return seen

        self.assertEqual(sorted(n for n in imports if n in reaches(n)), [])


class OperationReference(unittest.TestCase):
    """The comment above an operation member says what the model holds, and nothing it does not."""

    def test_comment_lines(self):
        data = base()
        op = data["operations"][0]
        op["request"]["members"] += [{"key": "clientToken", "type": "string", "idempotencyToken": True},
                                     {"key": "nextToken", "type": "string", "location": "query"},
                                     {"name": "Key", "type": "string", "location": "path", "required": True}]
        op["result"]["members"].append({"key": "nextToken", "type": "string"})
        op["path"] = "/things/{Key}"
        op["pages"] = {"inputToken": "NextToken", "outputToken": "NextToken"}
        service = load(data)
        text = "\n".join(reference.operation_lines(service, service.operations[0]))
        self.assertEqual(text, "\n".join([
            "GetThing: POST /things/{Key}.",
            "Required: Key.",
            "Client token ClientToken: filled in with a fresh random one when the request is built.",
            "Paged by NextToken; walks: GetThingPages.",
            "Service errors: BadException (BAD = 129, not retried), BrokenException (BROKEN = 130, retried),",
            "    SlowDownException (SLOW_DOWN = 131, retried after the throttling backoff)."]))
        cbor = base("rpc-v2-cbor")
        cbor["operations"][0]["description"] = "Reads one thing."
        lines = reference.operation_lines(load(cbor), load(cbor).operations[0])
        self.assertEqual(lines[:3], ["GetThing: RPC-v2 CBOR operation GetThing (POST /service/Probe/operation/GetThing).",
                                     "Reads one thing.", "Required: none."])


class ReferencePage(unittest.TestCase):
    """The page lists each structure a call reaches once, linked both ways, and the core's errors."""

    def test_structures_reached_from_operations(self):
        data = base()
        data["structures"][0]["members"].append({"key": "parts", "type": "list<struct:Part>"})
        data["structures"] += [{"name": "Part", "members": [{"key": "size", "type": "integer"}]},
                               {"name": "Loose", "members": [{"key": "x", "type": "string"}]}]
        data["operations"][0]["request"]["members"].append({"key": "byName", "type": "map<string,struct:Part>"})
        page = reference.reference_page(load(data), "probe.json", ROOT)
        self.assertEqual([page.count("\n### %s\n" % n) for n in ("Thing", "Part", "Loose")], [1, 1, 0])
        part = page[page.index("\n### Part\n"):]
        self.assertIn("Held by: [`GetThing`](#operation-getthing) request `ByName`, [`Thing`](#structure-thing) "
                      "`Parts`.\nReached from: [`GetThing`](#operation-getthing).", part)
        self.assertIn("| `Size` | `integer` | `size` |", part)
        self.assertIn("| `ByName` | `map<string,`[`struct:Part`](#structure-part)`>` | body `byName` |", page)
        self.assertIn("| `Colour` | [`enum:Colour`](#enum-colour) | `colour` |", page)
        for target in set(re.findall(r"\]\(#([a-z0-9-]+)\)", page)):
            self.assertIn('<a id="%s"></a>' % target, page)

    def test_core_errors_from_the_core_table(self):
        data = base()
        data["errors"].append({"name": "ValidationException", "enumerator": "BAD_INPUT"})
        rows = {r[0]: r for r in reference.core_error_rows(load(data), ROOT)}
        self.assertEqual(rows["VALIDATION"], ("VALIDATION", 16, ["ValidationError"], "not retried"))
        self.assertEqual(rows["THROTTLING"][1:2] + rows["THROTTLING"][3:], (15, "retried after the throttling backoff"))
        self.assertNotIn("NOT_INITIALIZED", rows)

    def test_every_core_code_is_on_the_page(self):
        page = reference.reference_page(load(base()), "x.json", ROOT)
        section = page[page.index("### Core errors\n"):page.index("\n## ", page.index("### Core errors\n"))]
        for name, code in tables.core_errors(ROOT):
            self.assertIn("`%s` (%d)" % (name, code), section)

    def test_a_core_code_the_page_cannot_place_stops_the_generator(self):
        cases = [("    USER_CANCELLED = 102,\n", "    USER_CANCELLED = 102,\n    CANCELLED_TWICE = 105,\n",
                  "cannot say when a call ends with CANCELLED_TWICE"),
                 ("    USER_CANCELLED = 102,\n", "", "USER_CANCELLED is no longer a core code without a name")]
        with open(os.path.join(ROOT, tables.CORE_ERRORS_MAPPER), encoding="utf-8") as f:
            mapper = f.read()
        for old, new, refusal in cases:
            with self.subTest(refusal), core_file_changed(tables.CORE_ERRORS_HEADER, old, new) as root:
                os.makedirs(os.path.dirname(os.path.join(root, tables.CORE_ERRORS_MAPPER)), exist_ok=True)
                with open(os.path.join(root, tables.CORE_ERRORS_MAPPER), "w", encoding="utf-8") as f:
                    f.write(mapper)
                with self.assertRaisesRegex(ValueError, refusal):
                    reference.client_code_rows(root)

    def test_a_rule_the_reader_cannot_read_stops_the_generator(self):
        cases = [
            ('{"SlowDown", CoreErrors::SLOW_DOWN, kThrottled},',
             '{"SlowDown", CoreErrors::SLOW_DOWN, RetryableType::RETRYABLE},', tables.core_named_errors),
            ("case 404: code = CoreErrors::RESOURCE_NOT_FOUND; break;",
             "case 404: code = CoreErrors::RESOURCE_NOT_FOUND; retry = RetryableType::RETRYABLE; break;",
             tables.core_status_errors),
            ("        case 509:\n", "        case 509: case 510:\n", tables.core_status_errors),
        ]
        for old, new, reader in cases:
            with self.subTest(new), core_file_changed(tables.CORE_ERRORS_MAPPER, old, new) as root:
                with self.assertRaisesRegex(ValueError, "cannot read"):
                    reader(root)


class TelemetryNames(unittest.TestCase):
    """Each page names the spans and metrics its library's calls report, from the model's service
    client name (the one the generated client passes to the core) and the core's own constants."""

    def section(self, service):
        page = reference.reference_page(service, "x.json", ROOT)
        return page[page.index("## Telemetry\n"):page.index("\n## ", page.index("## Telemetry\n"))]

    def test_every_library_names_what_its_client_reports(self):
        with open(os.path.join(ROOT, telemetry.TRACING_UTILS), encoding="utf-8") as f:
            metrics = re.findall(r'_METRIC = "([^"]+)"', f.read())
        for path in sorted(glob.glob(os.path.join(ROOT, "generator", "models", "*.json"))):
            with self.subTest(os.path.basename(path)):
                service = model.load(path)
                client = os.path.join(ROOT, service.directory, "source", "client", service.client_class + ".cpp")
                with open(client, encoding="utf-8") as f:
                    given = re.search(r'InitClient\(\w+, "([^"]+)"', f.read()).group(1)
                self.assertEqual(given, service.service_client_name)
                text = self.section(service)
                example = sorted(op.name for op in service.operations)[0]
                self.assertIn("`%s.<Operation>` (for example `%s.%s`)" % (given, given, example), " ".join(text.split()))
                self.assertEqual(sorted(re.findall(r"^\| `([^`]+)` \|", text, re.M)), sorted(metrics))

    def test_the_provider_type_is_read_from_the_configuration(self):
        self.assertEqual(telemetry.provider_type(ROOT), ("trellic::components::tracing::TelemetryProvider",
                                                         "vexa/core/telemetry/TelemetryProvider.h"))
        old = "std::shared_ptr<trellic::components::tracing::TelemetryProvider> telemetryProvider;"
        with core_file_changed(telemetry.CLIENT_CONFIGURATION, old, old.replace("TelemetryProvider>", "Telemetry>")) as root:
            with self.assertRaisesRegex(ValueError, "no header declares trellic::components::tracing::Telemetry"):
                telemetry.provider_type(root)

    def test_a_name_the_reader_cannot_read_stops_the_generator(self):
        old = '    static constexpr const char* TRELLIC_CLIENT_SIGNING_METRIC = "vexa.client.signing.duration";\n'
        cases = [(old + old.replace("SIGNING", "RETRY"), "cannot say what TRELLIC_CLIENT_RETRY_METRIC measures"),
                 ("", "cannot say what TRELLIC_CLIENT_SIGNING_METRIC measures"),
                 (old.replace("const char*", "auto"), "cannot read the telemetry name")]
        for new, refusal in cases:
            with self.subTest(refusal), core_file_changed(telemetry.TRACING_UTILS, old, new) as root:
                with self.assertRaisesRegex(ValueError, refusal):
                    telemetry.core_names(root)


if __name__ == "__main__":
    unittest.main()
