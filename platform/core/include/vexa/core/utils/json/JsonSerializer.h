#pragma once

#include <vexa/core/utils/Array.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Vexa {
namespace Utils {

class Document;
class DocumentView;

namespace Json {

// Deepest nesting of arrays and objects that the parsers accept. Deeper input fails to parse
// with an error message; it never reaches code that walks values recursively.
constexpr std::size_t MaxNestingDepth = 512;

// How many writes (WriteCompact, WriteReadable) this thread has refused so far: a value nested
// deeper than MaxNestingDepth, or one whose text could not be allocated, is written as "" and
// counted here, so that a caller can tell a refused write from an empty one.
std::uint64_t RefusedWriteCount();
// Of those, the writes refused because memory ran out.
std::uint64_t OutOfMemoryWriteCount();

namespace Detail {
struct JsonTree;  // owning storage of one JSON value (defined by the implementation)
struct JsonNode;  // one value inside a tree (opaque to callers)
struct JsonAccess;  // the implementation's access to values and views
struct JsonMemberNode;  // one member of an object inside a tree (opaque to callers)
}  // namespace Detail

class JsonView;
class JsonMembers;
class JsonElements;

// An owning JSON value of any kind.
//
// A default-constructed value is an empty object, which is what model writers start from.
// Parsing (from text or a stream) accepts any JSON value at the top (RFC 8259) and nothing after
// it; on failure the value is null, WasParseSuccessful() is false and GetErrorMessage() tells why.
// Keys and strings are held with their length, so they may contain any byte including NUL; their
// limit is 4 GiB - 1 bytes (a longer one is not stored: the error is logged). A moved-from value
// is null.
//
// The object setters (With*) turn a value that is not an object into an empty object first and
// replace the value of a key that is already present (the first one when the parsed input had
// duplicates), otherwise they append the key. The whole-value setters (As*) replace the value.
// Setters taking a JsonValue or an array of them by rvalue reference take the value over (the
// argument is left null) without copying any large part of it. A value's memory is released as a
// whole when the value is destroyed or reassigned, so the memory of replaced members is kept until
// then. Views into a value stay valid until the value is modified or destroyed.
class JsonValue {
public:
    JsonValue();
    explicit JsonValue(const std::string& value);
    explicit JsonValue(std::istream& istream);
    // With a limit on the values the document may hold (member names not counted; 0 for none): a
    // document holding more fails to parse, and ExceededValueLimit() tells so.
    JsonValue(std::istream& istream, std::uint64_t maxValues);
    // Copy of a free-form document's value (null for a null document).
    explicit JsonValue(const Utils::DocumentView& value);
    JsonValue(const JsonValue& value);
    JsonValue(JsonValue&& value) noexcept;
    ~JsonValue();

    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;

    bool WasParseSuccessful() const;
    // Empty when the value was not parsed or the parse succeeded.
    const std::string& GetErrorMessage() const;
    // True when the parse was refused for holding more values than the limit allows.
    bool ExceededValueLimit() const;

    JsonValue& WithString(const std::string& key, const std::string& value);
    JsonValue& WithBool(const std::string& key, bool value);
    JsonValue& WithInteger(const std::string& key, int value);
    JsonValue& WithInt64(const std::string& key, std::int64_t value);
    // A NaN or infinite double has no JSON form and is written as null.
    JsonValue& WithDouble(const std::string& key, double value);
    JsonValue& WithArray(const std::string& key, const Array<JsonValue>& array);
    JsonValue& WithArray(const std::string& key, Array<JsonValue>&& array);
    JsonValue& WithObject(const std::string& key, const JsonValue& value);
    JsonValue& WithObject(const std::string& key, JsonValue&& value);

    JsonValue& AsString(const std::string& value);
    JsonValue& AsBool(bool value);
    JsonValue& AsInteger(int value);
    JsonValue& AsInt64(std::int64_t value);
    JsonValue& AsDouble(double value);
    JsonValue& AsArray(const Array<JsonValue>& array);
    JsonValue& AsArray(Array<JsonValue>&& array);
    // The value becomes a copy of `value`, whatever its kind.
    JsonValue& AsObject(const JsonValue& value);
    JsonValue& AsObject(JsonValue&& value);
    JsonValue& AsNull();

    JsonView View() const;

    // JSON text of the value. With `treatAsObject` a null value is written as "{}", so a request
    // body built from nothing is still an object.
    std::string WriteCompact(bool treatAsObject = true) const;
    // Indented text (two spaces per level, one member or element per line).
    std::string WriteReadable(bool treatAsObject = true) const;

private:
    friend struct Detail::JsonAccess;
    friend class Utils::Document;

    struct NullTag {};
    explicit JsonValue(NullTag) noexcept;

    // Null for a null value, and for an empty object nothing has been written into yet (a default
    // value, as held by every result and error, costs no allocation until it is written).
    std::unique_ptr<Detail::JsonTree> m_tree;
    bool m_emptyObject = false;  // without a tree: an empty object rather than null
};

// A non-owning, read-only view of a JSON value; cheap to copy. A default view, or the view of a
// missing key, is JSON null.
//
// Getters never fail: a missing key or a value of another kind gives the kind's default (empty
// string, false, 0, empty array, no members). Numbers convert between kinds: an integer getter
// truncates a double toward zero and saturates at the limits of its type (NaN gives 0), and a
// 64-bit value outside the 32-bit range saturates the same way; GetDouble and AsDouble give the
// nearest double of an integer. GetObject and AsObject give the value itself whatever its kind,
// so a free-form document under a key can be taken as it is; lookups on a value that is not an
// object find nothing, so it reads as an empty object.
class JsonView {
public:
    JsonView() = default;
    JsonView(const JsonValue& value);
    JsonView(const JsonValue&& value) = delete;  // would outlive the temporary it views

    // The key is present with a value that is not null.
    bool ValueExists(const std::string& key) const;
    // The key is present, whatever its value.
    bool KeyExists(const std::string& key) const;

    std::string GetString(const std::string& key) const;
    bool GetBool(const std::string& key) const;
    int GetInteger(const std::string& key) const;
    std::int64_t GetInt64(const std::string& key) const;
    double GetDouble(const std::string& key) const;
    JsonView GetObject(const std::string& key) const;
    Array<JsonView> GetArray(const std::string& key) const;
    // Every member, ordered by key (bytewise); with duplicate keys the first one is kept.
    std::map<std::string, JsonView> GetAllObjects() const;

    // Every member of an object in the order of the text, duplicate keys included, each as its key
    // and a view of its value; nothing is copied. A value of another kind has no members.
    JsonMembers Members() const;
    // Every element of an array, in order, without copying; a value of another kind has none.
    JsonElements Elements() const;
    // The bytes of a string value (they may include NUL) without copying; empty for another kind.
    // Valid as long as the view.
    std::string_view AsStringView() const;

    std::string AsString() const;
    bool AsBool() const;
    int AsInteger() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    JsonView AsObject() const;
    Array<JsonView> AsArray() const;

    bool IsObject() const;
    bool IsBool() const;
    bool IsString() const;
    bool IsIntegerType() const;
    bool IsFloatingPointType() const;
    bool IsListType() const;
    bool IsNull() const;

    std::string WriteCompact(bool treatAsObject = true) const;
    std::string WriteReadable(bool treatAsObject = true) const;

    // An owning copy of the viewed value (null for a null view).
    JsonValue Materialize() const;

private:
    friend struct Detail::JsonAccess;
    friend class JsonElements;

    explicit JsonView(const Detail::JsonNode* node) : m_node(node) {}

    const Detail::JsonNode* m_node = nullptr;
};

// One member of an object, as JsonView::Members() gives it. The key holds the bytes of the
// (unescaped) name with their length, so it may include NUL bytes.
struct JsonMember {
    std::string_view key;
    JsonView value;
};

// The members of an object in the order of the text; see JsonView::Members(). Valid as long as the
// viewed value.
class JsonMembers {
public:
    class Iterator {
    public:
        const JsonMember& operator*() const { return m_member; }
        const JsonMember* operator->() const { return &m_member; }
        Iterator& operator++();
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

    private:
        friend class JsonMembers;
        Iterator(const Detail::JsonMemberNode* at, const Detail::JsonMemberNode* end);

        const Detail::JsonMemberNode* m_at = nullptr;
        const Detail::JsonMemberNode* m_end = nullptr;
        JsonMember m_member;
    };

    Iterator begin() const { return Iterator(m_begin, m_end); }
    Iterator end() const { return Iterator(m_end, m_end); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    friend struct Detail::JsonAccess;
    JsonMembers() = default;

    const Detail::JsonMemberNode* m_begin = nullptr;
    const Detail::JsonMemberNode* m_end = nullptr;
    std::size_t m_size = 0;
};

// The elements of an array in order; see JsonView::Elements(). Valid as long as the viewed value.
class JsonElements {
public:
    class Iterator {
    public:
        JsonView operator*() const { return JsonView(m_at); }
        Iterator& operator++();
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

    private:
        friend class JsonElements;
        explicit Iterator(const Detail::JsonNode* at) : m_at(at) {}

        const Detail::JsonNode* m_at = nullptr;
    };

    Iterator begin() const { return Iterator(m_begin); }
    Iterator end() const { return Iterator(m_end); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    friend struct Detail::JsonAccess;
    JsonElements() = default;

    const Detail::JsonNode* m_begin = nullptr;
    const Detail::JsonNode* m_end = nullptr;
    std::size_t m_size = 0;
};

}  // namespace Json
}  // namespace Utils
}  // namespace Vexa
