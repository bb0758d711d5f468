#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vexa {
namespace Utils {

class DocumentView;

namespace Json {

class JsonView;

// Writes JSON text straight from values, as a stream of events (start an object, a key, a string,
// end the object, ...), with no tree in between. The text is exactly what JsonValue's writers give
// for the same value built as a tree (WriteReadable for the readable layout, WriteCompact for the
// compact one): the same indentation, number forms and escapes, members in the order written.
//
// The caller keeps the events well formed (a key before each member value, ends matching starts).
// As JsonValue does, the writer gives up on a value nested deeper than MaxNestingDepth and on
// running out of memory for the text: the error is logged, later events are ignored, and Text()
// answers "" and counts a refused write (RefusedWriteCount). A NaN or infinite double is written as
// null; a string longer than 4 GiB - 1 bytes as null, and a member whose key is that long is left
// out, both with an error logged. Each thread keeps one output buffer (up to 4 MiB, wiped) from one
// text to the next, so that large texts do not grow a fresh buffer each time.
class JsonWriter {
public:
    enum class Layout { Readable, Compact };

    explicit JsonWriter(Layout layout = Layout::Readable);
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // False once the writer has given up (the object or array is then not written): a writer of
    // nested values can stop descending.
    bool StartObject();
    void EndObject();
    bool StartArray();
    void EndArray();

    void Key(const char* key, std::size_t length);
    void Key(const std::string& key) { Key(key.data(), key.size()); }
    template <std::size_t N>
    void Key(const char (&key)[N]) {
        Key(key, N - 1);
    }

    void String(const char* text, std::size_t length);
    void String(const std::string& text) { String(text.data(), text.size()); }
    void Int(int value);
    void Int64(std::int64_t value);
    void Double(double value);
    void Bool(bool value);
    void Null();

    // A copy of the viewed value (null for a null view).
    void Value(const JsonView& value);
    void Value(const Utils::DocumentView& value);

    // The text written, taken out of the writer ("" once it has given up). Call once, after the
    // outermost value has ended.
    std::string Text();

    // The entries of `map` with the text of each key from `nameOf`, in the map's order, for a map
    // whose keys are written as names (enumeration values). Keys of the same name (an unset or an
    // unknown value has none) make one entry where the first of them stands, holding the value of
    // the last one, as setting an object's member twice does.
    template <typename Map, typename NameOf>
    static std::vector<std::pair<std::string, const typename Map::mapped_type*>> NamedEntries(const Map& map,
                                                                                             NameOf nameOf);

private:
    struct Impl;

    bool Open(bool object);
    void Close(bool object);
    bool Fail(const char* why, bool outOfMemory);
    bool Refuse(std::size_t length, const char* what);

    // Opaque storage of the implementation (no allocation for it).
    alignas(std::max_align_t) unsigned char m_storage[256];
    Impl* m_impl;
};

template <typename Map, typename NameOf>
std::vector<std::pair<std::string, const typename Map::mapped_type*>> JsonWriter::NamedEntries(const Map& map,
                                                                                             NameOf nameOf) {
    using Entry = std::pair<std::string, const typename Map::mapped_type*>;
    std::vector<Entry> entries;
    entries.reserve(map.size());
    for (const auto& item : map) entries.emplace_back(nameOf(item.first), &item.second);
    // Positions ordered by name, equal names in map order: a repeated name is seen at once.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
        const int byName = entries[a].first.compare(entries[b].first);
        return byName < 0 || (byName == 0 && a < b);
    });
    bool repeated = false;
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (entries[order[i]].first == entries[order[i - 1]].first) {
            repeated = true;
            break;
        }
    }
    if (!repeated) return entries;
    std::vector<bool> dropped(entries.size(), false);
    for (std::size_t i = 0; i < order.size();) {
        std::size_t end = i + 1;
        while (end < order.size() && entries[order[end]].first == entries[order[i]].first) ++end;
        entries[order[i]].second = entries[order[end - 1]].second;
        for (std::size_t j = i + 1; j < end; ++j) dropped[order[j]] = true;
        i = end;
    }
    std::vector<Entry> unique;
    unique.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!dropped[i]) unique.push_back(std::move(entries[i]));
    }
    return unique;
}

}  // namespace Json
}  // namespace Utils
}  // namespace Vexa
