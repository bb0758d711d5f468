#include <vexa/core/utils/json/JsonWriter.h>
#include <vexa/core/utils/ForkParts.h>

#include <vexa/core/utils/Document.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>

#include "JsonWriting.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// The text goes through RapidJSON's writers, configured as JsonValue's own (two spaces of
// indentation for the readable layout), so both give the same bytes for the same value.

namespace Vexa {
namespace Utils {
namespace Json {
namespace JsonText {

constexpr const char* LogTag = "JsonValue";

using Detail::ThrowingAllocator;
using Buffer = Detail::TextBuffer;
using rapidjson::SizeType;

using Detail::PutJsonString;
using Compact = Detail::CompactWriter;
using Readable = Detail::ReadableWriter;

constexpr std::size_t MaxLength = std::numeric_limits<SizeType>::max();

// The output buffers of finished texts are kept, up to KeptBuffers of them and KeptCapacity bytes
// each: a large text is then not written into a fresh buffer grown step by step (and faulted in
// page by page) each time. The text a buffer held is wiped before it is kept. They are shared by
// every thread (a buffer per thread would need a destructor registered at the thread's first text,
// which allocates where running out of memory can only end the process).
constexpr std::size_t KeptCapacity = std::size_t{4} << 20;
constexpr std::size_t KeptBuffers = 8;

class __attribute__((visibility("hidden"))) BufferShelf {
public:
    BufferShelf() { m_kept.reserve(KeptBuffers); }  // keeping one never allocates

    std::unique_ptr<Buffer> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kept.empty()) return nullptr;
        std::unique_ptr<Buffer> buffer = std::move(m_kept.back());
        m_kept.pop_back();
        return buffer;
    }
    void Keep(std::unique_ptr<Buffer>& buffer) noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kept.size() < KeptBuffers) m_kept.push_back(std::move(buffer));
    }

private:
    std::mutex m_mutex;
    ForkHeldLock<std::mutex> m_heldOverFork{m_mutex};
    std::vector<std::unique_ptr<Buffer>> m_kept;
};

// Never destroyed: a writer may finish during the program's exit.
BufferShelf& Shelf() {
    static BufferShelf* const shelf = new BufferShelf;
    return *shelf;
}

ThrowingAllocator& Allocator() {
    static ThrowingAllocator allocator;  // stateless, shared by every buffer
    return allocator;
}

std::unique_ptr<Buffer> TakeBuffer() {
    if (std::unique_ptr<Buffer> kept = Shelf().Take()) return kept;
    return std::unique_ptr<Buffer>(new Buffer(&Allocator()));
}

void KeepBuffer(std::unique_ptr<Buffer> buffer) {
    if (buffer->stack_.GetCapacity() > KeptCapacity) return;
    if (buffer->GetSize() != 0) std::memset(buffer->stack_.Bottom<char>(), 0, buffer->GetSize());
    buffer->Clear();
    Shelf().Keep(buffer);
}

}  // namespace JsonText

struct JsonWriter::Impl final : Detail::JsonEventSink {
    explicit Impl(Layout layout)
        : buffer(JsonText::TakeBuffer()),
          compact(*buffer, &JsonText::Allocator()),
          readable(*buffer, &JsonText::Allocator()),
          pretty(layout == Layout::Readable) {
        readable.SetIndent(' ', 2);
    }
    ~Impl() override { JsonText::KeepBuffer(std::move(buffer)); }

    // The writer of the layout, for any event.
    template <typename Event>
    bool Write(Event event) {
        return pretty ? event(readable) : event(compact);
    }

    bool Null() override {
        return Write([](auto& w) { return w.Null(); });
    }
    bool Bool(bool value) override {
        return Write([value](auto& w) { return w.Bool(value); });
    }
    bool Int(int value) {
        return Write([value](auto& w) { return w.Int(value); });
    }
    bool Int64(std::int64_t value) override {
        return Write([value](auto& w) { return w.Int64(value); });
    }
    bool Uint64(std::uint64_t value) override {
        return Write([value](auto& w) { return w.Uint64(value); });
    }
    bool Double(double value) override {
        return Write([value](auto& w) { return std::isfinite(value) ? w.Double(value) : w.Null(); });
    }
    bool String(const char* text, JsonText::SizeType length, bool) override {
        return Write([text, length](auto& w) { return w.String(text, length, false); });
    }
    bool Key(const char* text, JsonText::SizeType length, bool) override {
        return Write([text, length](auto& w) { return w.Key(text, length, false); });
    }
    bool StartObject() override {
        return Write([](auto& w) { return w.StartObject(); });
    }
    bool EndObject(JsonText::SizeType) override {
        return Write([](auto& w) { return w.EndObject(); });
    }
    bool StartArray() override {
        return Write([](auto& w) { return w.StartArray(); });
    }
    bool EndArray(JsonText::SizeType) override {
        return Write([](auto& w) { return w.EndArray(); });
    }

    bool Open(bool object) { return object ? StartObject() : StartArray(); }
    bool Close(bool object) { return object ? EndObject(0) : EndArray(0); }

    // A value event while quiet: the end of a left-out member's value ends the skipping.
    void QuietValue() {
        if (!failed && depth == skipDepth) quiet = false;
    }

    std::unique_ptr<JsonText::Buffer> buffer;
    JsonText::Compact compact;
    JsonText::Readable readable;
    const bool pretty;
    // Events are ignored while quiet: after giving up, or during the value of a left-out member.
    bool quiet = false;
    bool failed = false;
    std::size_t depth = 0;      // containers open
    std::size_t skipDepth = 0;  // where the value of a left-out member started
};

JsonWriter::JsonWriter(Layout layout) : m_impl(new (m_storage) Impl(layout)) {
    static_assert(sizeof(Impl) <= sizeof(m_storage), "the writer's storage holds its implementation");
}

JsonWriter::~JsonWriter() { m_impl->~Impl(); }

bool JsonWriter::Fail(const char* why, bool outOfMemory) {
    if (!m_impl->failed) {
        m_impl->failed = true;
        m_impl->quiet = true;
        Logging::LogError(JsonText::LogTag, why);
        Detail::CountRefusedWrite(outOfMemory);
    }
    return false;
}

// A string or key too long to write: logged as JsonValue logs one it cannot store.
bool JsonWriter::Refuse(std::size_t length, const char* what) {
    Detail::LogTooLong(what, length);
    return false;
}

#define VEXA_JSON_WRITE(event)                                          \
    try {                                                               \
        m_impl->event;                                                  \
    } catch (const std::bad_alloc&) {                                   \
        Fail("Out of memory while writing a value", true);              \
    }

bool JsonWriter::Open(bool object) {
    if (m_impl->quiet) {
        if (m_impl->failed) return false;
        ++m_impl->depth;
        return true;
    }
    if (m_impl->depth >= MaxNestingDepth) return Fail(Detail::TooDeepText().c_str(), false);
    ++m_impl->depth;
    VEXA_JSON_WRITE(Open(object))
    return !m_impl->failed;
}

void JsonWriter::Close(bool object) {
    --m_impl->depth;
    if (m_impl->quiet) return m_impl->QuietValue();
    VEXA_JSON_WRITE(Close(object))
}

bool JsonWriter::StartObject() { return Open(true); }
void JsonWriter::EndObject() { Close(true); }
bool JsonWriter::StartArray() { return Open(false); }
void JsonWriter::EndArray() { Close(false); }

void JsonWriter::Key(const char* key, std::size_t length) {
    if (m_impl->quiet) return;
    if (length > JsonText::MaxLength) {
        // The member is left out: its value, next, is skipped.
        Refuse(length, "A key");
        m_impl->quiet = true;
        m_impl->skipDepth = m_impl->depth;
        return;
    }
    VEXA_JSON_WRITE(Key(key, static_cast<JsonText::SizeType>(length), false))
}

void JsonWriter::String(const char* text, std::size_t length) {
    if (m_impl->quiet) return m_impl->QuietValue();
    if (length > JsonText::MaxLength) {
        Refuse(length, "A string");
        VEXA_JSON_WRITE(Null())
        return;
    }
    VEXA_JSON_WRITE(String(text, static_cast<JsonText::SizeType>(length), false))
}

// The same digits as Int64 gives, by the shorter 32-bit conversion.
void JsonWriter::Int(int value) {
    if (m_impl->quiet) return m_impl->QuietValue();
    VEXA_JSON_WRITE(Int(value))
}

void JsonWriter::Int64(std::int64_t value) {
    if (m_impl->quiet) return m_impl->QuietValue();
    VEXA_JSON_WRITE(Int64(value))
}

void JsonWriter::Double(double value) {
    if (m_impl->quiet) return m_impl->QuietValue();
    VEXA_JSON_WRITE(Double(value))
}

void JsonWriter::Bool(bool value) {
    if (m_impl->quiet) return m_impl->QuietValue();
    VEXA_JSON_WRITE(Bool(value))
}

void JsonWriter::Null() {
    if (m_impl->quiet) return m_impl->QuietValue();
    VEXA_JSON_WRITE(Null())
}

void JsonWriter::Value(const JsonView& value) {
    if (m_impl->quiet) return m_impl->QuietValue();
    try {
        if (!Detail::EmitView(value, *m_impl, MaxNestingDepth - m_impl->depth)) Fail(Detail::TooDeepText().c_str(), false);
    } catch (const std::bad_alloc&) {
        Fail("Out of memory while writing a value", true);
    }
}

void JsonWriter::Value(const Utils::DocumentView& value) { Value(value.m_view); }

#undef VEXA_JSON_WRITE

std::string JsonWriter::Text() {
    if (m_impl->failed) return {};
    try {
        return std::string(m_impl->buffer->GetString(), m_impl->buffer->GetSize());
    } catch (const std::bad_alloc&) {
        Fail("Out of memory while writing a value", true);
    }
    return {};
}

}  // namespace Json
}  // namespace Utils
}  // namespace Vexa
