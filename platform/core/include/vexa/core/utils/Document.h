#pragma once

#include <vexa/core/utils/json/JsonSerializer.h>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

namespace Vexa {
namespace Utils {

class DocumentView;
namespace Json {
class JsonWriter;
}  // namespace Json

// A free-form JSON value held as it is: an object, an array, a string, a number, a boolean or
// null, at the top as anywhere else. A default document is null; model writers leave a null
// document out. Parsing follows JsonValue (same grammar, same nesting bound).
class Document {
public:
    Document();
    explicit Document(const std::string& json);
    explicit Document(std::istream& istream);
    // Copies of the given value.
    explicit Document(const Json::JsonView& view);
    explicit Document(const Json::JsonValue& value);
    explicit Document(Json::JsonValue&& value);
    Document(const DocumentView& view);

    Document& operator=(const Json::JsonView& view);
    Document& operator=(const Json::JsonValue& value);
    Document& operator=(Json::JsonValue&& value);
    Document& operator=(const DocumentView& view);

    bool WasParseSuccessful() const;
    const std::string& GetErrorMessage() const;

    DocumentView View() const;

    // JSON text of the value; a null document is "null".
    std::string WriteCompact() const;
    std::string WriteReadable() const;

private:
    friend class DocumentView;

    Json::JsonValue m_value;
};

// A non-owning, read-only view of a document or of a value inside one; it stays valid until the
// document is modified or destroyed. Reading follows Json::JsonView: nothing fails, and a missing
// member or a value of another kind gives the kind's default.
class DocumentView {
public:
    DocumentView() = default;
    DocumentView(const Document& document);
    DocumentView(const Document&& document) = delete;

    bool IsNull() const;
    bool IsObject() const;
    bool IsBool() const;
    bool IsString() const;
    bool IsIntegerType() const;
    bool IsFloatingPointType() const;
    bool IsListType() const;

    std::string AsString() const;
    bool AsBool() const;
    int AsInteger() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    Array<DocumentView> AsArray() const;

    // Members of an object.
    bool KeyExists(const std::string& key) const;
    bool ValueExists(const std::string& key) const;
    DocumentView GetObject(const std::string& key) const;
    std::map<std::string, DocumentView> GetAllObjects() const;

    std::string WriteCompact() const;
    std::string WriteReadable() const;

    // An owning copy of the viewed value.
    Document Materialize() const;

private:
    friend class Document;
    friend class Json::JsonValue;
    friend class Json::JsonWriter;

    explicit DocumentView(Json::JsonView view) : m_view(view) {}

    Json::JsonView m_view;
};

}  // namespace Utils
}  // namespace Vexa
