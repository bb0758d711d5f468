"""Tests of the rule-set encoder (run: python3 -m unittest discover -s generator/tests)."""

import json
import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "generator"))

import ruleset  # noqa: E402

RULESETS = os.path.join(ROOT, "generator", "rulesets")
FIXTURES = os.path.join(ROOT, "tests", "data", "endpoint")
NAMES = ["role-credential", "dual-stack", "account-id"]


def load(name):
    with open(os.path.join(RULESETS, name + ".json"), encoding="utf-8") as handle:
        return json.load(handle)


def with_prefix(description, prefix):
    """The role-credential description with another endpoint prefix in its two templates."""
    for result in description["results"]:
        if isinstance(result.get("url"), str):
            result["url"] = result["url"].replace("velmora-runtime", prefix)
    return description


def ref(offset, length):
    return struct.pack("<HH", offset, length)


class RoleCredentialLayoutTest(unittest.TestCase):
    """The three-parameter rule set with the prefix "quarrix", byte for byte as the format gives it."""

    def setUp(self):
        self.data = ruleset.encode(with_prefix(load("role-credential"), "quarrix"))

    def test_string_table_order_offsets_and_sizes(self):
        expected = [
            (0, "1.1"), (5, "UseFIPS"), (14, "VEXA::UseFIPS"), (29, "Endpoint"), (39, "SDK::Endpoint"),
            (54, "Region"), (62, "VEXA::Region"), (76, "PartitionResult"),
            (93, "Invalid Configuration: FIPS and custom endpoint are not supported"),
            (160, "https://quarrix-fips.{Region}.{PartitionResult#dualStackDnsSuffix}"),
            (228, "https://quarrix.{Region}.{PartitionResult#dualStackDnsSuffix}"),
            (291, "Invalid Configuration: Missing Region"),
        ]
        self.assertEqual(ruleset.string_table(self.data), expected)
        self.assertEqual(self.data[:4], b"RDPE")
        self.assertEqual(struct.unpack_from("<I", self.data, 4)[0], 330)
        self.assertEqual(len(self.data), 563)

    def test_records_follow_the_table_byte_for_byte(self):
        body = b"".join([
            ref(0, 3),                                                       # version
            struct.pack("<H", 3),
            b"\x02" + ref(5, 7) + b"\x01\x00" + b"\x01" + b"\x01" + ref(14, 13),   # UseFIPS
            b"\x01" + ref(29, 8) + b"\x00" + b"\x00" + b"\x01" + ref(39, 13),       # Endpoint
            b"\x01" + ref(54, 6) + b"\x00" + b"\x00" + b"\x01" + ref(62, 12),       # Region
            struct.pack("<H", 4),
            b"\x10\x00" + struct.pack("<H", 1) + b"\x04" + ref(29, 8) + b"\x00",
            b"\x10\x00" + struct.pack("<H", 1) + b"\x04" + ref(54, 6) + b"\x00",
            b"\x10\x0c" + struct.pack("<H", 1) + b"\x04" + ref(54, 6) + b"\x01" + ref(76, 15),
            b"\x10\x05" + struct.pack("<H", 2) + b"\x04" + ref(5, 7) + b"\x02\x01" + b"\x00",
            struct.pack("<H", 5),
            b"\x21\x01" + ref(93, 65),
            b"\x20\x04" + ref(29, 8) + ref(0, 0) + struct.pack("<H", 0),
            b"\x20\x01" + ref(160, 66) + ref(0, 0) + struct.pack("<H", 0),
            b"\x20\x01" + ref(228, 61) + ref(0, 0) + struct.pack("<H", 0),
            b"\x21\x01" + ref(291, 37),
            struct.pack("<iiHH", 2, 6, 72, 1),
            struct.pack("<3i", -1, 1, -1),
            struct.pack("<3i", 0, 6, 3),
            struct.pack("<3i", 1, 4, 100000005),
            struct.pack("<3i", 2, 5, 100000005),
            struct.pack("<3i", 3, 100000003, 100000004),
            struct.pack("<3i", 3, 100000001, 100000002),
        ])
        self.assertEqual(len(body), 225)
        self.assertEqual(self.data[8 + 330:], body)


class EncoderTest(unittest.TestCase):
    def test_strings_are_stored_once_in_order_of_first_use(self):
        texts = [text for _, text in ruleset.string_table(ruleset.encode(load("dual-stack")))]
        self.assertEqual(texts[:12], [
            "1.1", "Region", "VEXA::Region", "UseDualStack", "VEXA::UseDualStack", "UseFIPS",
            "VEXA::UseFIPS", "Endpoint", "SDK::Endpoint", "PartitionResult", "supportsDualStack",
            "supportsFIPS"])
        self.assertEqual(texts[12:], [
            "Invalid Configuration: FIPS and custom endpoint are not supported",
            "Invalid Configuration: Dualstack and custom endpoint are not supported",
            "https://quendel-web-fips.{Region}.{PartitionResult#dualStackDnsSuffix}",
            "FIPS and DualStack are enabled, but this partition does not support one or both",
            "https://quendel-web-fips.{Region}.{PartitionResult#dnsSuffix}",
            "FIPS is enabled but this partition does not support FIPS",
            "https://quendel-web.{Region}.{PartitionResult#dualStackDnsSuffix}",
            "DualStack is enabled but this partition does not support DualStack",
            "https://quendel-web.{Region}.{PartitionResult#dnsSuffix}",
            "Invalid Configuration: Missing Region"])
        self.assertEqual(len(texts), len(set(texts)))

    def test_properties_follow_their_url_and_are_shared(self):
        texts = [text for _, text in ruleset.string_table(ruleset.encode(load("account-id")))]
        properties = texts.index('{"metricValues":["O"]}')
        self.assertEqual(
            texts[properties - 1],
            "https://{ParsedBusKelm#accountId}.eventsv2-fips.{Region}.{PartitionResult#dualStackDnsSuffix}")

    def test_decode_inverts_encode(self):
        for name in NAMES:
            with self.subTest(name=name):
                description = load(name)
                self.assertEqual(ruleset.decode(ruleset.encode(description)), description)

    def test_counts_of_the_account_id_set(self):
        description = ruleset.decode(ruleset.encode(load("account-id")))
        self.assertEqual([len(description[k]) for k in ("parameters", "conditions", "results", "nodes")],
                         [7, 15, 20, 34])

    def test_committed_fixtures_are_current(self):
        sources = ["generator/rulesets/%s.json" % name for name in NAMES]
        sources.append("tests/data/endpoint/auth-scheme.json")
        for source in sources:
            name = os.path.splitext(os.path.basename(source))[0]
            with self.subTest(name=name):
                with open(os.path.join(ROOT, source), encoding="utf-8") as handle:
                    data = ruleset.encode(json.load(handle))
                with open(os.path.join(FIXTURES, name + ".inc"), encoding="utf-8") as handle:
                    self.assertEqual(handle.read(), ruleset.to_cpp(data, source=source))
                if source.startswith("generator/"):
                    with open(os.path.join(ROOT, "fuzz", "seeds", "ruleset", name + ".bin"), "rb") as handle:
                        self.assertEqual(handle.read(), data)

    def test_descriptions_that_cannot_be_encoded(self):
        def mutate(change):
            description = load("role-credential")
            change(description)
            return description

        cases = {
            "unknown reference": lambda d: d["conditions"][0]["argv"].__setitem__(0, {"ref": "Nope"}),
            "wrong argument count": lambda d: d["conditions"][3]["argv"].pop(),
            "unknown function": lambda d: d["conditions"][0].__setitem__("fn", "regex"),
            "node out of range": lambda d: d["nodes"][0].__setitem__("then", "node 9"),
            "result out of range": lambda d: d["nodes"][1].__setitem__("else", "result 6"),
            "string default": lambda d: d["parameters"][1].__setitem__("default", True),
            "empty string": lambda d: d["results"][0].__setitem__("error", ""),
            "misnumbered node": lambda d: d["nodes"][2].__setitem__("node", 7),
        }
        for label, change in cases.items():
            with self.subTest(label):
                with self.assertRaises(ruleset.RuleSetError):
                    ruleset.encode(mutate(change))

    def test_decoder_refuses_damaged_bytes(self):
        data = ruleset.encode(load("role-credential"))
        for label, damaged in {"magic": b"RDPX" + data[4:], "truncated": data[:-1],
                               "trailing": data + b"\x00"}.items():
            with self.subTest(label):
                with self.assertRaises(ruleset.RuleSetError):
                    ruleset.decode(damaged)


class OutputTest(unittest.TestCase):
    def test_cpp_initializer_holds_every_byte(self):
        data = ruleset.encode(load("role-credential"))
        text = ruleset.to_cpp(data, source="x.json")
        lines = text.splitlines()
        self.assertEqual(lines[0], "// Generated by generator/ruleset.py from x.json; do not edit.")
        values = [int(token.rstrip(","), 16) for line in lines[1:] for token in line.split()]
        self.assertEqual(bytes(values), data)

    def test_dump_lists_the_diagram(self):
        listing = ruleset.dump(ruleset.encode(load("role-credential")))
        self.assertIn("  2: partition(Region) -> PartitionResult", listing)
        self.assertIn("  node 5: condition 3 ? result 1 : result 2", listing)


if __name__ == "__main__":
    unittest.main()
