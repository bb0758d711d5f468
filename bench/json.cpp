// JSON parse and write: the candidate libraries (RapidJSON, nlohmann, simdjson) on the same two
// documents, and JsonValue against bare RapidJSON (the library under it) on the same input, so the
// wrapper's overhead can be read off.
//
// Documents: "large" is a ~1 MB list response (an array of items with nested objects, arrays,
// numbers and strings with escapes and non-ASCII text), "small" a single ~400-byte item.

#include <benchmark/benchmark.h>

#include <vexa/core/utils/json/JsonSerializer.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

using Vexa::Utils::Array;
using Vexa::Utils::Json::JsonValue;
using Vexa::Utils::Json::JsonView;

namespace {

// The text depends on i alone, so each run and each library gets the same documents.
std::string Item(int i) {
    char head[512];
    // For i = 7 this gives id env-000007-4f1c9a7e, createdAt 1700000000.007, day 08, count 259,
    // sizeBytes 1099511627783 and enabled true. The remainder by 28 plus 1 keeps the day between
    // 01 and 28, and sizeBytes is too large for 32 bits, so parsers must take a 64-bit path.
    std::snprintf(head, sizeof(head),
                  R"({"id":"env-%06d-4f1c9a7e","name":"Environment %d \"primary\"","status":"ACTIVE",)"
                  R"("createdAt":1700000000.%03d,"updatedAt":"2024-01-%02dT03:04:05Z","count":%d,)"
                  R"("sizeBytes":%lld,"enabled":%s,)",
                  i, i, i % 1000, i % 28 + 1, i * 37, 1099511627776LL + i, i % 2 ? "true" : "false");
    std::string item = head;
    item += R"("tags":{"team":"platform","env":"prod","owner":"caf\u00e9-ops","region":"eu-west-1"},)";
    item += R"("configuration":{"rules":[)";
    for (int r = 0; r < 3; ++r) {
        item += R"({"ruleId":"rule-)" + std::to_string(r) + R"(","action":"ALLOW","priority":)" + std::to_string(r) +
                R"(,"match":{"paths":["/api/v1/items","/api/v1/orders"],"methods":["GET","POST"]}})";
        // The comma goes between rules only, since JSON allows none after the last.
        if (r < 2) item += ",";
    }
    item += R"(],"description":"Line one\nLine two with \"quotes\", a tab\t and unicode é ü 日本"},)";
    // Mixes fractions, a negative number and an exponent so that number parsing meets several
    // forms.
    item += R"("scores":[1.5,2.25,-0.125,3e-5,1000000.0]})";
    return item;
}

// Built on first use and then kept, so benchmarks can hold references to it and call it again in
// their byte counts at no real cost.
const std::string& Large() {
    static const std::string text = [] {
        std::string out = R"({"items":[)";
        // The size is checked before each whole item is added, so the list passes 1,000,000 bytes
        // by at most about one item and is never cut inside one.
        for (int i = 0; out.size() < 1000000; ++i) {
            if (i != 0) out += ",";
            out += Item(i);
        }
        out += R"(],"nextToken":"eyJvZmZzZXQiOjEwMDB9"})";
        return out;
    }();
    return text;
}

const std::string& Small() {
    static const std::string text = Item(7);
    return text;
}

// Argument 0 picks the small document and any other value the large one; Label uses the same rule
// for the name it shows.
const std::string& Input(const benchmark::State& state) { return state.range(0) == 0 ? Small() : Large(); }

// Call this after the timing loop, when iterations() holds the final count. The bytes are the
// input size for parsing and the output size for writing, so each writer's rate refers to the text
// it produced itself.
void Label(benchmark::State& state, std::size_t bytes) {
    state.SetLabel(state.range(0) == 0 ? "small" : "large");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

#define JSON_BENCH(fn) BENCHMARK(fn)->Arg(0)->Arg(1)

// ---- parse ----

void ParseRapidJsonDefault(benchmark::State& state) {
    const std::string& text = Input(state);
    for (auto _ : state) {
        // A new document per iteration puts allocating and freeing the tree inside the measured
        // time, as it is for a caller who parses one response.
        rapidjson::Document document;
        // Without a length the parser reads up to the terminating zero, which c_str() guarantees.
        document.Parse(text.c_str());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    Label(state, text.size());
}
JSON_BENCH(ParseRapidJsonDefault);

// The flags and input stream JsonValue parses with: iterative (no recursion), full-precision
// numbers, NUL-terminated text.
void ParseRapidJsonAsJsonValue(benchmark::State& state) {
    const std::string& text = Input(state);
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text.c_str());
        // Passing the outcome on keeps the compiler from treating the parse as unused work.
        benchmark::DoNotOptimize(document.HasParseError());
    }
    Label(state, text.size());
}
JSON_BENCH(ParseRapidJsonAsJsonValue);

void ParseNlohmann(benchmark::State& state) {
    const std::string& text = Input(state);
    for (auto _ : state) {
        // Written with an equals sign because braces can make nlohmann wrap the parsed value in a
        // one-element array.
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document.is_object());
    }
    Label(state, text.size());
}
JSON_BENCH(ParseNlohmann);

// simdjson's parser is reused and its input pre-padded, its most favourable use; its DOM is
// read-only, so it could not serve model writers on its own.
void ParseSimdjson(benchmark::State& state) {
    const std::string& text = Input(state);
    // The padded copy is made once, outside the loop, so its cost is not part of the row.
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        // An element only refers to storage owned by the parser, and the next parse replaces what
        // it points to. It must not be kept beyond its iteration.
        simdjson::dom::element document;
        benchmark::DoNotOptimize(parser.parse(padded).get(document));
    }
    Label(state, text.size());
}
JSON_BENCH(ParseSimdjson);

void ParseJsonValue(benchmark::State& state) {
    const std::string& text = Input(state);
    for (auto _ : state) {
        JsonValue value(text);
        benchmark::DoNotOptimize(value.WasParseSuccessful());
    }
    Label(state, text.size());
}
JSON_BENCH(ParseJsonValue);

void ParseJsonValueFromStream(benchmark::State& state) {
    const std::string& text = Input(state);
    for (auto _ : state) {
        // Reading uses the stream up, so each iteration needs a new one, built with the clock
        // stopped. Pausing and resuming has a cost of its own, which weighs more on the small
        // document than on the large one.
        state.PauseTiming();
        std::istringstream stream(text);
        state.ResumeTiming();
        JsonValue value(stream);
        benchmark::DoNotOptimize(value.WasParseSuccessful());
    }
    Label(state, text.size());
}
JSON_BENCH(ParseJsonValueFromStream);

// ---- write ----

template <bool Pretty>
void WriteRapidJson(benchmark::State& state) {
    const std::string& text = Input(state);
    rapidjson::Document document;
    // Parsed once before the loop, so that only writing is timed.
    document.Parse(text.c_str(), text.size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The buffer starts empty each time, so its growth counts as part of the write.
        rapidjson::StringBuffer buffer;
        // Pretty is a template argument, so each instantiation has its branch fixed and pays
        // nothing for the choice.
        if (Pretty) {
            rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
            // Two spaces match the dump(2) of the nlohmann row, so both indent alike.
            writer.SetIndent(' ', 2);
            document.Accept(writer);
        } else {
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            document.Accept(writer);
        }
        std::string out(buffer.GetString(), buffer.GetSize());  // callers get a std::string
        // The document does not change between iterations, so the size of the last text stands for
        // all of them.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, bytes);
}
BENCHMARK_TEMPLATE(WriteRapidJson, false)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(WriteRapidJson, true)->Arg(0)->Arg(1);

template <bool Pretty>
void WriteNlohmann(benchmark::State& state) {
    const nlohmann::json document = nlohmann::json::parse(Input(state));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // An indent of 2 gives the readable form, and no argument gives one line without extra
        // spaces.
        std::string out = Pretty ? document.dump(2) : document.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, bytes);
}
BENCHMARK_TEMPLATE(WriteNlohmann, false)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(WriteNlohmann, true)->Arg(0)->Arg(1);

void WriteSimdjson(benchmark::State& state) {
    simdjson::padded_string padded(Input(state));
    simdjson::dom::parser parser;
    // The element stays valid through the loop because its parser outlives it and parses nothing
    // else.
    simdjson::dom::element document = parser.parse(padded);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The text is minified, so this row belongs beside the compact rows of the other libraries
        // rather than the readable ones.
        std::string out = simdjson::to_string(document);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, bytes);
}
JSON_BENCH(WriteSimdjson);

template <bool Readable>
void WriteJsonValue(benchmark::State& state) {
    // The tree is built once, and the loop times only the writer and the string it returns.
    const JsonValue value(Input(state));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = Readable ? value.WriteReadable() : value.WriteCompact();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, bytes);
}
BENCHMARK_TEMPLATE(WriteJsonValue, false)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(WriteJsonValue, true)->Arg(0)->Arg(1);

// ---- read and build as the data model does ----

// Reads a few members of every item through key lookups and typed getters on views.
void ReadItemsJsonView(benchmark::State& state) {
    // Parsing happens before the loop, so this row measures access to a finished tree.
    const JsonValue value(Large());
    for (auto _ : state) {
        // Sizes and numbers go into one sum so that each value read is used and none of the reads
        // can be dropped.
        std::size_t total = 0;
        for (const JsonView& item : value.View().GetArray("items")) {
            // Each of these members is named twice, once to test for it and once to fetch it. The
            // one-pass version below avoids this repeated search.
            if (item.ValueExists("id")) total += item.GetString("id").size();
            if (item.ValueExists("count")) total += static_cast<std::size_t>(item.GetInteger("count"));
            if (item.ValueExists("createdAt")) total += static_cast<std::size_t>(item.GetDouble("createdAt"));
            for (const auto& tag : item.GetObject("tags").GetAllObjects()) total += tag.second.AsString().size();
            for (const JsonView& rule : item.GetObject("configuration").GetArray("rules"))
                total += rule.GetString("action").size();
        }
        benchmark::DoNotOptimize(total);
    }
    // The rate is based on the whole document although only some members are read, so it is
    // comparable with the one-pass row but not with the parse rows.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Large().size()));
}
BENCHMARK(ReadItemsJsonView);

// The same reads the way generated readers do them: one pass over each object's members, the
// member picked by its key, lists walked in place.
void ReadItemsJsonViewOnePass(benchmark::State& state) {
    const JsonValue value(Large());
    const auto is = [](std::string_view key, std::string_view name) { return key == name; };
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& top : value.View().Members()) {
            // The top-level object also holds nextToken, which is passed over here.
            if (!is(top.key, "items")) continue;
            for (const JsonView item : top.value.Elements()) {
                for (const auto& member : item.Members()) {
                    // A null is skipped before a typed getter is called on it.
                    if (member.value.IsNull()) continue;
                    // The chain tests the key of the member at hand, so members may come in any
                    // order and unknown ones are simply passed over. It must pick the same members
                    // as the row above, or the two stop being comparable.
                    if (is(member.key, "id")) {
                        total += member.value.AsString().size();
                    } else if (is(member.key, "count")) {
                        total += static_cast<std::size_t>(member.value.AsInteger());
                    } else if (is(member.key, "createdAt")) {
                        // The cast drops the fraction, as it does in the keyed version:
                        // 1700000000.007 adds 1700000000.
                        total += static_cast<std::size_t>(member.value.AsDouble());
                    } else if (is(member.key, "tags")) {
                        for (const auto& tag : member.value.Members()) total += tag.value.AsString().size();
                    } else if (is(member.key, "configuration")) {
                        for (const auto& part : member.value.Members()) {
                            if (!is(part.key, "rules")) continue;
                            for (const JsonView rule : part.value.Elements())
                                for (const auto& field : rule.Members())
                                    if (is(field.key, "action")) total += field.value.AsString().size();
                        }
                    }
                }
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Large().size()));
}
BENCHMARK(ReadItemsJsonViewOnePass);

// Builds a request body the way generated writers do (nested Jsonize results, lists of strings
// and objects) and writes it readable.
void BuildRequestBody(benchmark::State& state) {
    // All values are created and destroyed inside the loop, so the row covers building, writing
    // and freeing together.
    for (auto _ : state) {
        // Sized up front and filled by index, so the array does not grow while the rules are
        // added.
        Array<JsonValue> rules(3);
        for (int r = 0; r < 3; ++r) {
            Array<JsonValue> paths(2);
            paths[0].AsString("/api/v1/items");
            paths[1].AsString("/api/v1/orders");
            JsonValue match;
            // Values are built from the inside out: each child is finished before it is moved into
            // its parent, and the local it came from is not used again.
            match.WithArray("paths", std::move(paths));
            JsonValue rule;
            rule.WithString("ruleId", "rule-" + std::to_string(r)).WithString("action", "ALLOW").WithInteger("priority", r);
            rule.WithObject("match", std::move(match));
            rules[r].AsObject(std::move(rule));
        }
        JsonValue configuration;
        configuration.WithArray("rules", std::move(rules)).WithString("description", "Generated configuration");
        JsonValue tags;
        tags.WithString("env", "prod").WithString("team", "platform");
        JsonValue body;
        body.WithString("name", "Environment 7").WithBool("enabled", true).WithDouble("createdAt", 1700000000.5);
        // The move hands over the finished parts, where passing them as plain values would ask for
        // copies of the nested trees and change what the row measures.
        body.WithObject("tags", std::move(tags)).WithObject("configuration", std::move(configuration));
        std::string out = body.View().WriteReadable();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BuildRequestBody);

}  // namespace

BENCHMARK_MAIN();
