#pragma once

// What the JSON value and the JSON writer share to write text: the output buffer, and a value inside
// a tree sent as the events of RapidJSON's writers.

#include <rapidjson/prettywriter.h>
#include <rapidjson/rapidjson.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace Vexa {
namespace Utils {
namespace Json {

class JsonView;

namespace Detail {

// Output buffers and the writers' level stacks: a failed allocation throws instead of leaving a null
// block; the C runtime's realloc can grow a large buffer in place.
struct ThrowingAllocator {
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) {
        if (size == 0) return nullptr;
        void* block = std::malloc(size);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    void* Realloc(void* original, std::size_t, std::size_t newSize) {
        if (newSize == 0) {
            std::free(original);
            return nullptr;
        }
        void* block = std::realloc(original, newSize);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    static void Free(void* block) { std::free(block); }
};

using TextBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, ThrowingAllocator>;

// Indentation as one block, as RapidJSON does for its own default buffer (found by argument
// lookup, in place of the writers' character-by-character default).
inline void PutN(TextBuffer& buffer, char c, std::size_t n) { std::memset(buffer.Push(n), c, n); }

// `text` as a JSON string, with the escapes of RapidJSON's writers (its table: the control
// characters, '"' and '\\'; \uXXXX in upper-case hexadecimal; every other byte as it is), written
// through a local cursor, so that the buffer's end is not stored and read back after each character.
inline void PutJsonString(TextBuffer& buffer, const char* text, std::size_t length) {
    static const char hexDigits[] = "0123456789ABCDEF";
    static const char escape[256] = {
        'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',  // 00
        'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  // 10
        0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 20
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 30
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 40
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0, 0,   0,    // 50
    };  // 60 to FF: none
    const std::size_t room = 2 + length * 6;
    char* const begin = buffer.Push(room);
    char* out = begin;
    *out++ = '"';
    for (const char* end = text + length; text != end; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        const char escaped = escape[c];
        if (escaped == 0) {
            *out++ = static_cast<char>(c);
            continue;
        }
        *out++ = '\\';
        *out++ = escaped;
        if (escaped == 'u') {
            *out++ = '0';
            *out++ = '0';
            *out++ = hexDigits[c >> 4];
            *out++ = hexDigits[c & 0xF];
        }
    }
    *out++ = '"';
    buffer.Pop(static_cast<std::size_t>(begin + room - out));
}

// RapidJSON's writers with strings and keys written by PutJsonString (the same bytes; the room a
// string needs is counted in size_t, where RapidJSON's own count wraps past 715 MB in 32 bits).
class CompactWriter : public rapidjson::Writer<TextBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator> {
public:
    using Writer::Writer;
    bool String(const char* text, rapidjson::SizeType length, bool = false) {
        Prefix(rapidjson::kStringType);
        PutJsonString(*os_, text, length);
        return EndValue(true);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool = false) { return String(text, length); }
};

class ReadableWriter
    : public rapidjson::PrettyWriter<TextBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator> {
public:
    using PrettyWriter::PrettyWriter;
    bool String(const char* text, rapidjson::SizeType length, bool = false) {
        PrettyPrefix(rapidjson::kStringType);
        PutJsonString(*os_, text, length);
        return EndValue(true);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool = false) { return String(text, length); }
};

// Receives a value's events, named and shaped as RapidJSON's writers take them.
class JsonEventSink {
public:
    virtual ~JsonEventSink() = default;
    virtual bool Null() = 0;
    virtual bool Bool(bool value) = 0;
    virtual bool Int64(std::int64_t value) = 0;
    virtual bool Uint64(std::uint64_t value) = 0;
    virtual bool Double(double value) = 0;
    virtual bool String(const char* text, rapidjson::SizeType length, bool copy) = 0;
    virtual bool Key(const char* text, rapidjson::SizeType length, bool copy) = 0;
    virtual bool StartObject() = 0;
    virtual bool EndObject(rapidjson::SizeType members) = 0;
    virtual bool StartArray() = 0;
    virtual bool EndArray(rapidjson::SizeType elements) = 0;
};

// Sends the viewed value to `sink` (a null view as null), as the value's own writers see it (a NaN
// or infinite double as null). Stops, answering false, at a container nested `maxDepth` levels
// deep.
bool EmitView(const JsonView& view, JsonEventSink& sink, std::size_t maxDepth);

// Counts one refused write of this thread (see RefusedWriteCount and OutOfMemoryWriteCount).
void CountRefusedWrite(bool outOfMemory);

// What the value and the writer log alike: a string or key too long to store, and a value nested
// too deep to write.
void LogTooLong(const char* what, std::size_t size);
const std::string& TooDeepText();

}  // namespace Detail
}  // namespace Json
}  // namespace Utils
}  // namespace Vexa
