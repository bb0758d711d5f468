#pragma once

// What the JSON value and the JSON writer share to write text: the output buffer, and a value inside
// a tree sent as the events of RapidJSON's writers.

#include <rapidjson/rapidjson.h>
#include <rapidjson/stringbuffer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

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

// Counts one refused write of this thread (see RefusedWriteCount).
void CountRefusedWrite();

}  // namespace Detail
}  // namespace Json
}  // namespace Utils
}  // namespace Vexa
