/*
 * Checks Document, which owns a parsed JSON value of any kind, and DocumentView, which reads from
 * it. Text, streams, JsonValue objects and views are turned into documents, then compared mostly
 * through their compact text. Several tests change or replace the source afterwards to show that a
 * document keeps its own copy. Views do not own what they show, so the tests use them while their
 * document is unchanged.
 */
#include <gtest/gtest.h>

#include <vexa/core/utils/Document.h>

#include <sstream>
#include <string>

using Vexa::Utils::Array;
using Vexa::Utils::Document;
using Vexa::Utils::DocumentView;
using Vexa::Utils::Json::JsonValue;
using Vexa::Utils::Json::JsonView;

namespace {

TEST(Document, DefaultIsNullAndWritesAsNull) {
    Document document;
    EXPECT_TRUE(document.View().IsNull());
    EXPECT_TRUE(DocumentView().IsNull());
    EXPECT_TRUE(document.WasParseSuccessful());
    EXPECT_EQ(document.WriteCompact(), "null");
    EXPECT_TRUE(JsonValue(document.View()).View().IsNull());
}

TEST(Document, HoldsAnyJsonValueAtTheTop) {
    struct Case {
        const char* text;
        const char* kind;
    };
    // The texts are already in compact form, without spaces, so that the written output can be
    // compared with them character by character.
    const Case cases[] = {
        {"42", "integer"}, {"-2.5", "double"}, {"\"text\"", "string"}, {"true", "bool"},
        {"[1,[2,3],{\"a\":null}]", "list"}, {"{\"k\":{\"n\":1}}", "object"}, {"null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Document document{std::string(c.text)};
        ASSERT_TRUE(document.WasParseSuccessful()) << document.GetErrorMessage();
        DocumentView view = document.View();
        const std::string kind = c.kind;
        // Each predicate is compared with the expected kind, so a value that answers to two kinds
        // fails as well: 42 must be an integer and not a floating-point number.
        EXPECT_EQ(view.IsIntegerType(), kind == "integer");
        EXPECT_EQ(view.IsFloatingPointType(), kind == "double");
        EXPECT_EQ(view.IsString(), kind == "string");
        EXPECT_EQ(view.IsBool(), kind == "bool");
        EXPECT_EQ(view.IsListType(), kind == "list");
        EXPECT_EQ(view.IsObject(), kind == "object");
        EXPECT_EQ(view.IsNull(), kind == "null");
        EXPECT_EQ(document.WriteCompact(), c.text);
        EXPECT_EQ(Document(document.WriteReadable()).WriteCompact(), c.text);
        EXPECT_EQ(JsonValue(view).WriteCompact(false), c.text);
    }
}

TEST(Document, ReadsScalarsArraysAndMembers) {
    Document document(std::string(R"({"n":7,"d":1.5,"s":"x","b":true,"l":[1,"two"],"z":null})"));
    DocumentView view = document.View();
    EXPECT_EQ(view.GetObject("n").AsInteger(), 7);
    EXPECT_EQ(view.GetObject("n").AsInt64(), 7);
    EXPECT_EQ(view.GetObject("d").AsDouble(), 1.5);
    EXPECT_EQ(view.GetObject("s").AsString(), "x");
    EXPECT_TRUE(view.GetObject("b").AsBool());
    Array<DocumentView> list = view.GetObject("l").AsArray();
    ASSERT_EQ(list.GetLength(), 2u);
    EXPECT_EQ(list[1].AsString(), "two");
    EXPECT_TRUE(view.KeyExists("z"));
    // A member set to null has a key but counts as having no value.
    EXPECT_FALSE(view.ValueExists("z"));
    EXPECT_EQ(view.GetAllObjects().size(), 6u);
    // Members come back sorted by key: b is first although the text starts with n. The null member
    // z is among the six.
    EXPECT_EQ(view.GetAllObjects().begin()->first, "b");
    EXPECT_EQ(view.GetObject("missing").AsString(), "");
}

TEST(Document, ConvertsToAndFromJsonValuesByCopy) {
    JsonValue payload(std::string(R"({"configuration":[{"rule":"a"},2],"other":"x"})"));
    // Reading a model member: the value under the key, whatever its kind, becomes the document.
    Document document;
    document = payload.View().GetObject("configuration");
    // Replacing the source drops the configuration list from it, so the next check passes only if
    // the document holds a copy.
    payload = JsonValue();
    EXPECT_EQ(document.WriteCompact(), R"([{"rule":"a"},2])");

    // Writing it back: a JSON value built from the document's view.
    JsonValue body;
    body.WithObject("configuration", JsonValue(document.View()));
    EXPECT_EQ(body.WriteCompact(), R"({"configuration":[{"rule":"a"},2]})");

    JsonValue built;
    built.WithString("k", "v");
    Document fromValue(built);
    // Changing built after the copy must not reach fromValue, while the document moved from it
    // next carries the changed value.
    built.WithString("k", "changed");
    EXPECT_EQ(fromValue.WriteCompact(), R"({"k":"v"})");
    Document moved(std::move(built));
    EXPECT_EQ(moved.WriteCompact(), R"({"k":"changed"})");

    // A default JsonValue is written as an empty object, unlike a default Document, which is null.
    Document fromView(payload.View());  // an empty object
    EXPECT_EQ(fromView.WriteCompact(), "{}");
    Document copy = document.View().GetObject("missing");  // a missing member gives a null document
    EXPECT_TRUE(copy.View().IsNull());

    // Materialize() gives the element a document of its own, so it survives the replacement of the
    // list it came from in the next line.
    Document materialized = document.View().AsArray()[0].Materialize();
    document = Document();
    EXPECT_EQ(materialized.WriteCompact(), R"({"rule":"a"})");
}

TEST(Document, ParseFailuresAreReported) {
    // The object breaks off after its colon, which makes the parse fail; the document is then null
    // and carries a message.
    std::istringstream stream("{\"a\":");
    Document document(stream);
    EXPECT_FALSE(document.WasParseSuccessful());
    EXPECT_FALSE(document.GetErrorMessage().empty());
    EXPECT_TRUE(document.View().IsNull());
    // The brackets balance, so it is the nesting 600 levels deep that gets this text refused.
    EXPECT_FALSE(Document(std::string(600, '[') + std::string(600, ']')).WasParseSuccessful());
}

}  // namespace
