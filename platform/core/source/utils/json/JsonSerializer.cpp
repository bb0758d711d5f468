#include <vexa/core/utils/json/JsonSerializer.h>

#include <vexa/core/utils/Document.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>
#include <vexa/core/utils/memory/Memory.h>
#include <vexa/core/utils/stream/BodyStream.h>

#include "JsonWriting.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <utility>
#include <vector>

// The tree is a RapidJSON DOM whose memory comes from a pool (freed as a whole with the tree), so
// values are never freed node by node and dropping a deep tree costs no recursion. Everything else
// that walks a tree (copying, writing) turns it into a stream of SAX events with an explicit stack,
// and parsing is RapidJSON's iterative parser with a nesting bound; no code path recurses per level.

namespace Vexa {
namespace Utils {
namespace Json {
namespace JsonDom {

constexpr const char* AllocationTag = "JsonValue";

// Blocks that the text of a parsed body passes through (the pools that hold the trees, the
// reader's and the builder's stacks). A body may carry secrets, so each block is zeroed before it
// is freed; it keeps its size in a header in front of it for that.
class WipingAllocator {
public:
    static const bool kNeedFree = true;

    void* Malloc(std::size_t size) {
        if (size == 0) return nullptr;
        // Running out throws std::bad_alloc (RapidJSON has no way to go on without the block).
        auto* block = static_cast<unsigned char*>(::operator new(kHeader + size));
        std::memcpy(block, &size, sizeof size);
        return block + kHeader;
    }
    void* Realloc(void* original, std::size_t originalSize, std::size_t newSize) {
        if (newSize == 0) {
            Free(original);
            return nullptr;
        }
        void* grown = Malloc(newSize);
        if (original != nullptr) std::memcpy(grown, original, std::min(originalSize, newSize));
        Free(original);
        return grown;
    }
    static void Free(void* pointer) {
        if (pointer == nullptr) return;
        unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
        std::size_t size;
        std::memcpy(&size, block, sizeof size);
        Vexa::Security::SecureMemClear(block, kHeader + size);
        ::operator delete(block);
    }

private:
    static constexpr std::size_t kHeader = alignof(std::max_align_t);
};

inline WipingAllocator& BlockAllocator() {
    static WipingAllocator allocator;  // stateless, shared by every pool
    return allocator;
}

using Pool = rapidjson::MemoryPoolAllocator<WipingAllocator>;
using Node = rapidjson::GenericValue<rapidjson::UTF8<>, Pool>;
using Builder = rapidjson::GenericDocument<rapidjson::UTF8<>, Pool, WipingAllocator>;
using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator>;
using rapidjson::SizeType;

constexpr std::size_t BuilderStackCapacity = 1024;
constexpr std::size_t MinChunk = 1024;
constexpr std::size_t MaxChunk = 64 * 1024;

// Pool chunk size for a tree expected to hold about `bytes` of data.
inline std::size_t ChunkFor(std::size_t bytes) { return std::min(std::max(bytes, MinChunk), MaxChunk); }

}  // namespace JsonDom

namespace Detail {

struct JsonTree {
    explicit JsonTree(std::size_t chunkCapacity)
        : pool(chunkCapacity, &JsonDom::BlockAllocator()) {}

    JsonDom::Pool pool;
    JsonDom::Node root;
    // Trees taken over by move whose memory nodes of `root` still use; kept flat (one level).
    std::vector<std::unique_ptr<JsonTree>> adopted;
    std::string error;
    bool tooManyValues = false;  // the parse was refused for holding more values than allowed
};

}  // namespace Detail

namespace JsonDom {

// Strings and keys are held with a 32-bit length. A longer key finds nothing; a longer string or
// key is never stored truncated (see StringNode and JsonAccess::Put).
inline bool Fits(const std::string& text) { return text.size() <= std::numeric_limits<SizeType>::max(); }

void LogTooLong(const char* what, std::size_t size) {
    Logging::LogError(AllocationTag, std::string(what) + " of " + std::to_string(size) +
                                         " bytes exceeds the 4 GiB limit of JSON values and was not stored");
}

inline const Node* ToNode(const Detail::JsonNode* handle) { return reinterpret_cast<const Node*>(handle); }
inline const Detail::JsonNode* ToHandle(const Node* node) { return reinterpret_cast<const Detail::JsonNode*>(node); }

using Member = rapidjson::GenericMember<rapidjson::UTF8<>, Pool>;
inline const Member* ToMember(const Detail::JsonMemberNode* handle) { return reinterpret_cast<const Member*>(handle); }
inline const Detail::JsonMemberNode* ToHandle(const Member* member) {
    return reinterpret_cast<const Detail::JsonMemberNode*>(member);
}

// Sends the value as SAX events to `handler`, depth first, without recursion. A NaN or infinite
// double, which JSON cannot express, is sent as null. Stops, answering false, at a container
// nested deeper than `maxDepth`.
template <typename Handler>
bool EmitValue(const Node& root, Handler& handler, std::size_t maxDepth = static_cast<std::size_t>(-1)) {
    struct Frame {
        const Node* container;
        SizeType next;
    };
    std::vector<Frame> open;
    const Node* current = &root;
    while (current != nullptr) {
        switch (current->GetType()) {
            case rapidjson::kObjectType:
                if (open.size() >= maxDepth) return false;
                handler.StartObject();
                open.push_back({current, 0});
                break;
            case rapidjson::kArrayType:
                if (open.size() >= maxDepth) return false;
                handler.StartArray();
                open.push_back({current, 0});
                break;
            case rapidjson::kStringType:
                handler.String(current->GetString(), current->GetStringLength(), true);
                break;
            case rapidjson::kNumberType:
                if (current->IsInt64()) {
                    handler.Int64(current->GetInt64());
                } else if (current->IsUint64()) {
                    handler.Uint64(current->GetUint64());
                } else if (std::isfinite(current->GetDouble())) {
                    handler.Double(current->GetDouble());
                } else {
                    handler.Null();
                }
                break;
            case rapidjson::kTrueType:
            case rapidjson::kFalseType:
                handler.Bool(current->GetBool());
                break;
            case rapidjson::kNullType:
                handler.Null();
                break;
        }
        current = nullptr;
        while (current == nullptr && !open.empty()) {
            Frame& top = open.back();
            const Node& container = *top.container;
            if (container.IsObject()) {
                if (top.next < container.MemberCount()) {
                    const auto& member = container.MemberBegin()[top.next++];
                    handler.Key(member.name.GetString(), member.name.GetStringLength(), true);
                    current = &member.value;
                } else {
                    handler.EndObject(container.MemberCount());
                    open.pop_back();
                }
            } else if (top.next < container.Size()) {
                current = &container[top.next++];
            } else {
                handler.EndArray(container.Size());
                open.pop_back();
            }
        }
    }
    return true;
}

// Deep copy of `source` into `pool`; strings are copied too.
Node CopyValue(const Node& source, Pool& pool) {
    if (source.IsString()) return Node(source.GetString(), source.GetStringLength(), pool);
    if (!source.IsObject() && !source.IsArray()) {
        Node scalar;
        scalar.CopyFrom(source, pool);
        return scalar;
    }
    Builder builder(&pool, BuilderStackCapacity);
    auto generator = [&source](Builder& handler) {
        EmitValue(source, handler);
        return true;
    };
    builder.Populate(generator);
    Node copy;
    copy = static_cast<Node&>(builder);
    return copy;
}

// Forwards parse events to the tree builder; refuses nesting beyond MaxNestingDepth and more than
// `maxValues` values (member names not counted).
class DepthLimitedHandler {
public:
    DepthLimitedHandler(Builder& builder, std::uint64_t maxValues) : m_builder(builder), m_valuesLeft(maxValues) {}

    bool Null() { return Count() && m_builder.Null(); }
    bool Bool(bool value) { return Count() && m_builder.Bool(value); }
    bool Int(int value) { return Count() && m_builder.Int(value); }
    bool Uint(unsigned value) { return Count() && m_builder.Uint(value); }
    bool Int64(std::int64_t value) { return Count() && m_builder.Int64(value); }
    bool Uint64(std::uint64_t value) { return Count() && m_builder.Uint64(value); }
    bool Double(double value) { return Count() && m_builder.Double(value); }
    // Numbers arrive as validated text and are converted here: integers keep the narrowest kind
    // that holds them, everything else becomes the correctly rounded double (locale-independent).
    bool RawNumber(const char* text, SizeType length, bool) {
        if (!Count()) return false;
        const char* end = text + length;
        const bool integral = std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
        if (integral) {
            if (*text == '-') {
                std::int64_t value = 0;
                if (std::from_chars(text, end, value).ec == std::errc()) {
                    return value >= std::numeric_limits<int>::min() ? m_builder.Int(static_cast<int>(value))
                                                                    : m_builder.Int64(value);
                }
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(text, end, value).ec == std::errc()) {
                    if (value <= std::numeric_limits<unsigned>::max()) {
                        return value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                                   ? m_builder.Int(static_cast<int>(value))
                                   : m_builder.Uint(static_cast<unsigned>(value));
                    }
                    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                               ? m_builder.Int64(static_cast<std::int64_t>(value))
                               : m_builder.Uint64(value);
                }
            }
        }
        double value = 0;
        const auto converted = std::from_chars(text, end, value);
        if (converted.ec == std::errc::result_out_of_range) {
            // Too small for a double: zero with the number's sign; too large: refused.
            const char* exponent = std::find_if(text, end, [](char c) { return c == 'e' || c == 'E'; });
            if (exponent == end || exponent + 1 == end || exponent[1] != '-') return false;
            value = *text == '-' ? -0.0 : 0.0;
        } else if (converted.ec != std::errc()) {
            return false;
        }
        return m_builder.Double(value);
    }
    bool String(const char* text, SizeType length, bool copy) { return Count() && m_builder.String(text, length, copy); }
    bool Key(const char* text, SizeType length, bool copy) { return m_builder.Key(text, length, copy); }
    bool StartObject() { return Enter() && Count() && m_builder.StartObject(); }
    bool EndObject(SizeType members) {
        --m_depth;
        return m_builder.EndObject(members);
    }
    bool StartArray() { return Enter() && Count() && m_builder.StartArray(); }
    bool EndArray(SizeType elements) {
        --m_depth;
        return m_builder.EndArray(elements);
    }

    bool TooDeep() const { return m_tooDeep; }
    bool TooManyValues() const { return m_tooManyValues; }

private:
    bool Enter() {
        if (++m_depth > MaxNestingDepth) m_tooDeep = true;
        return !m_tooDeep;
    }
    bool Count() {
        if (m_valuesLeft == 0) {
            m_tooManyValues = true;
            return false;
        }
        --m_valuesLeft;
        return true;
    }

    Builder& m_builder;
    std::size_t m_depth = 0;
    std::uint64_t m_valuesLeft;
    bool m_tooDeep = false;
    bool m_tooManyValues = false;
};

constexpr unsigned ParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Parses the whole of `text` into `tree`: the root on success, otherwise a null root and the error.
// More than `maxValues` values (0: no limit) is an error too.
void ParseText(Detail::JsonTree& tree, const std::string& text, std::uint64_t maxValues = 0) {
    if (!Fits(text)) {
        tree.error = "JSON text of " + std::to_string(text.size()) + " bytes exceeds the 4 GiB limit";
        return;
    }
    Builder builder(&tree.pool, BuilderStackCapacity);
    auto generator = [&tree, &text, maxValues](Builder& handler) {
        DepthLimitedHandler limited(handler, maxValues == 0 ? ~std::uint64_t{0} : maxValues);
        // The text's terminating NUL ends the stream; a NUL inside the text stops the parser early,
        // which the position check below reports.
        rapidjson::StringStream stream(text.c_str());
        JsonDom::Reader reader;
        rapidjson::ParseResult result = reader.Parse<ParseFlags>(stream, limited);
        if (limited.TooDeep()) {
            tree.error = "JSON nested deeper than " + std::to_string(MaxNestingDepth) + " levels at offset " +
                         std::to_string(result.Offset());
        } else if (limited.TooManyValues()) {
            tree.tooManyValues = true;
            tree.error = "JSON holds more than " + std::to_string(maxValues) + " values at offset " +
                         std::to_string(result.Offset());
        } else if (result.IsError()) {
            tree.error = "JSON parse error at offset " + std::to_string(result.Offset()) + ": " +
                         rapidjson::GetParseError_En(result.Code());
        } else if (stream.Tell() != text.size()) {
            tree.error = "JSON parse error at offset " + std::to_string(stream.Tell()) + ": unexpected NUL byte.";
        }
        return tree.error.empty();
    };
    builder.Populate(generator);
    if (tree.error.empty()) tree.root = static_cast<Node&>(builder);
}

// Read on every write of a body: in the static TLS block, as BaseCallMark's slot.
thread_local std::uint64_t refusedWrites __attribute__((tls_model("initial-exec"))) = 0;
thread_local std::uint64_t outOfMemoryWrites __attribute__((tls_model("initial-exec"))) = 0;

using OutputBuffer = Detail::TextBuffer;  // throws when it cannot grow

// A value nested deeper than the parsers accept is not written (its readable text grows with the
// square of its depth), nor one whose text cannot be allocated: both give "" and are counted.
std::string WriteText(const Node* node, bool treatAsObject, bool readable) {
    if (node == nullptr || node->IsNull()) return treatAsObject ? "{}" : "null";
    try {
        OutputBuffer buffer;
        bool written;
        if (readable) {
            Detail::ReadableWriter writer(buffer);
            writer.SetIndent(' ', 2);
            written = EmitValue(*node, writer, MaxNestingDepth);
        } else {
            Detail::CompactWriter writer(buffer);
            written = EmitValue(*node, writer, MaxNestingDepth);
        }
        if (written) return std::string(buffer.GetString(), buffer.GetSize());
        Logging::LogError("JsonValue", Detail::TooDeepText());
    } catch (const std::bad_alloc&) {
        Logging::LogError("JsonValue", "Out of memory while writing a value");
        ++outOfMemoryWrites;
    }
    ++refusedWrites;
    return {};
}

inline Node KeyRef(const std::string& key) {
    return Node(rapidjson::StringRef(key.data(), static_cast<SizeType>(key.size())));
}

template <typename Integer>
Integer ToInteger(const Node* node) {
    using Limits = std::numeric_limits<Integer>;
    if (node == nullptr || !node->IsNumber()) return 0;
    if (node->IsInt64()) {
        std::int64_t value = node->GetInt64();
        if (value > static_cast<std::int64_t>(Limits::max())) return Limits::max();
        if (value < static_cast<std::int64_t>(Limits::min())) return Limits::min();
        return static_cast<Integer>(value);
    }
    if (node->IsUint64()) return Limits::max();  // above INT64_MAX
    double value = node->GetDouble();
    if (std::isnan(value)) return 0;
    // The limits of Integer are powers of two (minus one), so these comparisons are exact.
    if (value >= -static_cast<double>(Limits::min())) return Limits::max();
    if (value <= static_cast<double>(Limits::min())) return Limits::min();
    return static_cast<Integer>(value);
}

}  // namespace JsonDom

namespace Detail {

using JsonDom::Node;
using JsonDom::SizeType;

// Everything the implementation needs from inside JsonValue and JsonView.
struct JsonAccess {
    static JsonTree& Tree(JsonValue& value) {
        if (!value.m_tree) {
            value.m_tree.reset(new JsonTree(JsonDom::MinChunk));
            if (value.m_emptyObject) value.m_tree->root.SetObject();
        }
        value.m_emptyObject = false;
        return *value.m_tree;
    }

    // The node an empty object without a tree is viewed through (never written).
    static const Node* EmptyObject() {
        static const Node empty(rapidjson::kObjectType);
        return &empty;
    }
    static const Node* RootOf(const JsonValue& value) {
        if (value.m_tree) return &value.m_tree->root;
        return value.m_emptyObject ? EmptyObject() : nullptr;
    }
    static const Node* NodeOf(const JsonView& view) { return JsonDom::ToNode(view.m_node); }
    static JsonView ViewOf(const Node* node) { return JsonView(JsonDom::ToHandle(node)); }

    static JsonValue NullValue() { return JsonValue(JsonValue::NullTag{}); }

    static JsonValue WithTree(std::unique_ptr<JsonTree> tree) {
        JsonValue value = NullValue();
        value.m_tree = std::move(tree);
        return value;
    }

    // A copy of `value` in `pool`.
    static Node CopyOf(const JsonValue& value, JsonDom::Pool& pool) {
        if (value.m_tree) return JsonDom::CopyValue(value.m_tree->root, pool);
        return value.m_emptyObject ? Node(rapidjson::kObjectType) : Node();
    }

    // The value of `value`, moved into `into`. A small self-contained tree is copied (and freed);
    // a larger one is taken over without copying: its nodes move and its memory stays alive as a
    // tree adopted by `into`, with the trees it had adopted. The list stays flat, and merging the
    // smaller list into the larger keeps long chains of take-overs cheap.
    static Node Take(JsonTree& into, JsonValue&& value) {
        std::unique_ptr<JsonTree> tree = std::move(value.m_tree);
        const bool emptyObject = value.m_emptyObject;
        value.m_emptyObject = false;
        if (!tree) return emptyObject ? Node(rapidjson::kObjectType) : Node();
        if (tree->adopted.empty() && tree->pool.Size() <= JsonDom::MinChunk)
            return JsonDom::CopyValue(tree->root, into.pool);
        Node node;
        node = tree->root;
        if (into.adopted.size() < tree->adopted.size()) into.adopted.swap(tree->adopted);
        for (auto& nested : tree->adopted) into.adopted.push_back(std::move(nested));
        tree->adopted.clear();
        into.adopted.push_back(std::move(tree));
        return node;
    }

    static Node CopyList(const Array<JsonValue>& array, JsonDom::Pool& pool) {
        Node list(rapidjson::kArrayType);
        list.Reserve(static_cast<SizeType>(array.GetLength()), pool);
        for (const JsonValue& element : array) {
            Node copy = CopyOf(element, pool);
            list.PushBack(copy, pool);
        }
        return list;
    }

    static Node TakeList(JsonTree& into, Array<JsonValue>&& array) {
        Node list(rapidjson::kArrayType);
        list.Reserve(static_cast<SizeType>(array.GetLength()), into.pool);
        for (JsonValue& element : array) {
            Node taken = Take(into, std::move(element));
            list.PushBack(taken, into.pool);
        }
        return list;
    }

    // Stores `node` under `key` in the object `value` (made an object first when it is not one):
    // over the first member with that key, or as a new last member.
    static JsonValue& Put(JsonValue& value, const std::string& key, Node& node) {
        JsonTree& tree = Tree(value);
        if (!tree.root.IsObject()) tree.root.SetObject();
        if (!JsonDom::Fits(key)) {
            JsonDom::LogTooLong("A key", key.size());
            return value;
        }
        auto found = tree.root.FindMember(JsonDom::KeyRef(key));
        if (found != tree.root.MemberEnd()) {
            found->value = node;
            return value;
        }
        Node name(key.data(), static_cast<SizeType>(key.size()), tree.pool);
        tree.root.AddMember(name, node, tree.pool);
        return value;
    }

    static JsonValue& Set(JsonValue& value, Node& node) {
        Tree(value).root = node;
        return value;
    }

    static JsonMembers MembersOf(const Node* node) {
        JsonMembers members;
        if (node != nullptr && node->IsObject() && node->MemberCount() != 0) {
            members.m_begin = JsonDom::ToHandle(&*node->MemberBegin());
            members.m_size = node->MemberCount();
            members.m_end = JsonDom::ToHandle(&*node->MemberBegin() + node->MemberCount());
        }
        return members;
    }

    static JsonElements ElementsOf(const Node* node) {
        JsonElements elements;
        if (node != nullptr && node->IsArray() && node->Size() != 0) {
            elements.m_begin = JsonDom::ToHandle(node->Begin());
            elements.m_end = JsonDom::ToHandle(node->Begin() + node->Size());
            elements.m_size = node->Size();
        }
        return elements;
    }

    static const Node* Find(const JsonView& view, const std::string& key) {
        const Node* node = NodeOf(view);
        if (node == nullptr || !node->IsObject() || !JsonDom::Fits(key)) return nullptr;
        auto found = node->FindMember(JsonDom::KeyRef(key));
        return found == node->MemberEnd() ? nullptr : &found->value;
    }
};

}  // namespace Detail

namespace JsonDom {

using Access = Detail::JsonAccess;

// A string too long to hold is stored as null.
inline Node StringNode(const std::string& text, Pool& pool) {
    if (Fits(text)) return Node(text.data(), static_cast<SizeType>(text.size()), pool);
    LogTooLong("A string", text.size());
    return Node();
}

// JSON has no form for NaN and the infinities; such a double is stored (and written) as null.
inline Node DoubleNode(double value) { return std::isfinite(value) ? Node(value) : Node(); }

}  // namespace JsonDom

// ---- JsonValue ----

std::uint64_t RefusedWriteCount() { return JsonDom::refusedWrites; }
std::uint64_t OutOfMemoryWriteCount() { return JsonDom::outOfMemoryWrites; }

bool Detail::EmitView(const JsonView& view, JsonEventSink& sink, std::size_t maxDepth) {
    const JsonDom::Node* node = JsonDom::Access::NodeOf(view);
    if (node == nullptr) return sink.Null();
    return JsonDom::EmitValue(*node, sink, maxDepth);
}

void Detail::CountRefusedWrite(bool outOfMemory) {
    ++JsonDom::refusedWrites;
    if (outOfMemory) ++JsonDom::outOfMemoryWrites;
}

void Detail::LogTooLong(const char* what, std::size_t size) { JsonDom::LogTooLong(what, size); }

const std::string& Detail::TooDeepText() {
    static const std::string text =
        "A value nested deeper than " + std::to_string(MaxNestingDepth) + " levels was not written";
    return text;
}

JsonValue::JsonValue() : m_emptyObject(true) {}

JsonValue::JsonValue(NullTag) noexcept {}

JsonValue::JsonValue(const std::string& value) : m_tree(new Detail::JsonTree(JsonDom::ChunkFor(value.size()))) {
    JsonDom::ParseText(*m_tree, value);
}

JsonValue::JsonValue(std::istream& istream) : JsonValue(istream, 0) {}

JsonValue::JsonValue(std::istream& istream, std::uint64_t maxValues) {
    // A body received in memory is parsed where it lies, without a second copy.
    auto* body = Stream::AsInMemoryBody(istream.rdbuf());
    if (body != nullptr && istream.good() && body->ReadPosition() == 0) {
        const std::string& text = body->Contents();
        m_tree.reset(new Detail::JsonTree(JsonDom::ChunkFor(text.size())));
        JsonDom::ParseText(*m_tree, text, maxValues);
        istream.seekg(0, std::ios_base::end);
        return;
    }
    // Any other stream is gathered in a body buffer, which zeroes what it outgrows and frees.
    Stream::BodyBuffer gathered;
    gathered.AppendAll(istream);
    const std::string& text = gathered.Contents();
    m_tree.reset(new Detail::JsonTree(JsonDom::ChunkFor(text.size())));
    JsonDom::ParseText(*m_tree, text, maxValues);
}

JsonValue::JsonValue(const Utils::DocumentView& value) : JsonValue(value.m_view.Materialize()) {}

JsonValue::JsonValue(const JsonValue& value) : m_emptyObject(value.m_emptyObject) {
    if (!value.m_tree) return;
    m_tree.reset(new Detail::JsonTree(JsonDom::ChunkFor(value.m_tree->pool.Size())));
    m_tree->root = JsonDom::CopyValue(value.m_tree->root, m_tree->pool);
    m_tree->error = value.m_tree->error;
    m_tree->tooManyValues = value.m_tree->tooManyValues;
}

JsonValue::JsonValue(JsonValue&& value) noexcept
    : m_tree(std::move(value.m_tree)), m_emptyObject(value.m_emptyObject) {
    value.m_emptyObject = false;  // a moved-from value is null, as it always was
}
JsonValue::~JsonValue() = default;

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        JsonValue copy(other);
        m_tree.swap(copy.m_tree);
        std::swap(m_emptyObject, copy.m_emptyObject);
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        m_tree = std::move(other.m_tree);
        m_emptyObject = other.m_emptyObject;
        other.m_emptyObject = false;
    }
    return *this;
}

bool JsonValue::WasParseSuccessful() const { return !m_tree || m_tree->error.empty(); }

bool JsonValue::ExceededValueLimit() const { return m_tree && m_tree->tooManyValues; }

const std::string& JsonValue::GetErrorMessage() const {
    static const std::string none;
    return m_tree ? m_tree->error : none;
}

JsonValue& JsonValue::WithString(const std::string& key, const std::string& value) {
    JsonDom::Node node = JsonDom::StringNode(value, JsonDom::Access::Tree(*this).pool);
    return JsonDom::Access::Put(*this, key, node);
}

JsonValue& JsonValue::WithBool(const std::string& key, bool value) {
    JsonDom::Node node(value);
    return JsonDom::Access::Put(*this, key, node);
}

JsonValue& JsonValue::WithInteger(const std::string& key, int value) {
    JsonDom::Node node(value);
    return JsonDom::Access::Put(*this, key, node);
}

JsonValue& JsonValue::WithInt64(const std::string& key, std::int64_t value) {
    JsonDom::Node node(value);
    return JsonDom::Access::Put(*this, key, node);
}

JsonValue& JsonValue::WithDouble(const std::string& key, double value) {
    JsonDom::Node node = JsonDom::DoubleNode(value);
    return JsonDom::Access::Put(*this, key, node);
}

JsonValue& JsonValue::WithArray(const std::string& key, const Array<JsonValue>& array) {
    JsonDom::Node node = JsonDom::Access::CopyList(array, JsonDom::Access::Tree(*this).pool);
    return JsonDom::Access::Put(*this, key, node);
}

JsonValue& JsonValue::WithArray(const std::string& key, Array<JsonValue>&& array) {
    JsonDom::Node node = JsonDom::Access::TakeList(JsonDom::Access::Tree(*this), std::move(array));
    return JsonDom::Access::Put(*this, key, node);
}

JsonValue& JsonValue::WithObject(const std::string& key, const JsonValue& value) {
    JsonDom::Node node = JsonDom::Access::CopyOf(value, JsonDom::Access::Tree(*this).pool);
    return JsonDom::Access::Put(*this, key, node);
}

JsonValue& JsonValue::WithObject(const std::string& key, JsonValue&& value) {
    if (&value == this) return WithObject(key, static_cast<const JsonValue&>(value));
    JsonDom::Node node = JsonDom::Access::Take(JsonDom::Access::Tree(*this), std::move(value));
    return JsonDom::Access::Put(*this, key, node);
}

JsonValue& JsonValue::AsString(const std::string& value) {
    JsonDom::Node node = JsonDom::StringNode(value, JsonDom::Access::Tree(*this).pool);
    return JsonDom::Access::Set(*this, node);
}

JsonValue& JsonValue::AsBool(bool value) {
    JsonDom::Node node(value);
    return JsonDom::Access::Set(*this, node);
}

JsonValue& JsonValue::AsInteger(int value) {
    JsonDom::Node node(value);
    return JsonDom::Access::Set(*this, node);
}

JsonValue& JsonValue::AsInt64(std::int64_t value) {
    JsonDom::Node node(value);
    return JsonDom::Access::Set(*this, node);
}

JsonValue& JsonValue::AsDouble(double value) {
    JsonDom::Node node = JsonDom::DoubleNode(value);
    return JsonDom::Access::Set(*this, node);
}

JsonValue& JsonValue::AsArray(const Array<JsonValue>& array) {
    JsonDom::Node node = JsonDom::Access::CopyList(array, JsonDom::Access::Tree(*this).pool);
    return JsonDom::Access::Set(*this, node);
}

JsonValue& JsonValue::AsArray(Array<JsonValue>&& array) {
    JsonDom::Node node = JsonDom::Access::TakeList(JsonDom::Access::Tree(*this), std::move(array));
    return JsonDom::Access::Set(*this, node);
}

JsonValue& JsonValue::AsObject(const JsonValue& value) {
    if (&value == this) return *this;
    JsonDom::Node node = JsonDom::Access::CopyOf(value, JsonDom::Access::Tree(*this).pool);
    return JsonDom::Access::Set(*this, node);
}

JsonValue& JsonValue::AsObject(JsonValue&& value) {
    if (&value == this) return *this;
    JsonDom::Node node = JsonDom::Access::Take(JsonDom::Access::Tree(*this), std::move(value));
    return JsonDom::Access::Set(*this, node);
}

JsonValue& JsonValue::AsNull() {
    m_tree.reset();
    m_emptyObject = false;
    return *this;
}

JsonView JsonValue::View() const { return JsonDom::Access::ViewOf(JsonDom::Access::RootOf(*this)); }

std::string JsonValue::WriteCompact(bool treatAsObject) const { return View().WriteCompact(treatAsObject); }

std::string JsonValue::WriteReadable(bool treatAsObject) const { return View().WriteReadable(treatAsObject); }

// ---- JsonView ----

JsonView::JsonView(const JsonValue& value) : JsonView(value.View()) {}

bool JsonView::ValueExists(const std::string& key) const {
    const JsonDom::Node* node = JsonDom::Access::Find(*this, key);
    return node != nullptr && !node->IsNull();
}

bool JsonView::KeyExists(const std::string& key) const { return JsonDom::Access::Find(*this, key) != nullptr; }

std::string JsonView::GetString(const std::string& key) const { return GetObject(key).AsString(); }
bool JsonView::GetBool(const std::string& key) const { return GetObject(key).AsBool(); }
int JsonView::GetInteger(const std::string& key) const { return GetObject(key).AsInteger(); }
std::int64_t JsonView::GetInt64(const std::string& key) const { return GetObject(key).AsInt64(); }
double JsonView::GetDouble(const std::string& key) const { return GetObject(key).AsDouble(); }
Array<JsonView> JsonView::GetArray(const std::string& key) const { return GetObject(key).AsArray(); }

JsonView JsonView::GetObject(const std::string& key) const {
    return JsonDom::Access::ViewOf(JsonDom::Access::Find(*this, key));
}

std::map<std::string, JsonView> JsonView::GetAllObjects() const {
    std::map<std::string, JsonView> members;
    const JsonDom::Node* node = JsonDom::Access::NodeOf(*this);
    if (node == nullptr || !node->IsObject()) return members;
    for (const auto& member : node->GetObject()) {
        members.emplace(std::string(member.name.GetString(), member.name.GetStringLength()),
                        JsonDom::Access::ViewOf(&member.value));
    }
    return members;
}

JsonMembers JsonView::Members() const { return JsonDom::Access::MembersOf(JsonDom::Access::NodeOf(*this)); }

JsonElements JsonView::Elements() const { return JsonDom::Access::ElementsOf(JsonDom::Access::NodeOf(*this)); }

std::string_view JsonView::AsStringView() const {
    const JsonDom::Node* node = JsonDom::Access::NodeOf(*this);
    if (node == nullptr || !node->IsString()) return std::string_view();
    return std::string_view(node->GetString(), node->GetStringLength());
}

std::string JsonView::AsString() const {
    const JsonDom::Node* node = JsonDom::Access::NodeOf(*this);
    if (node == nullptr || !node->IsString()) return std::string();
    return std::string(node->GetString(), node->GetStringLength());
}

bool JsonView::AsBool() const {
    const JsonDom::Node* node = JsonDom::Access::NodeOf(*this);
    return node != nullptr && node->IsBool() && node->GetBool();
}

int JsonView::AsInteger() const { return JsonDom::ToInteger<int>(JsonDom::Access::NodeOf(*this)); }

std::int64_t JsonView::AsInt64() const { return JsonDom::ToInteger<std::int64_t>(JsonDom::Access::NodeOf(*this)); }

double JsonView::AsDouble() const {
    const JsonDom::Node* node = JsonDom::Access::NodeOf(*this);
    return node != nullptr && node->IsNumber() ? node->GetDouble() : 0.0;
}

JsonView JsonView::AsObject() const { return *this; }

Array<JsonView> JsonView::AsArray() const {
    const JsonDom::Node* node = JsonDom::Access::NodeOf(*this);
    if (node == nullptr || !node->IsArray()) return Array<JsonView>();
    Array<JsonView> elements(node->Size());
    for (JsonDom::SizeType i = 0; i < node->Size(); ++i) elements[i] = JsonDom::Access::ViewOf(&(*node)[i]);
    return elements;
}

bool JsonView::IsObject() const { return !IsNull() && JsonDom::Access::NodeOf(*this)->IsObject(); }
bool JsonView::IsBool() const { return !IsNull() && JsonDom::Access::NodeOf(*this)->IsBool(); }
bool JsonView::IsString() const { return !IsNull() && JsonDom::Access::NodeOf(*this)->IsString(); }
bool JsonView::IsIntegerType() const {
    return !IsNull() && (JsonDom::Access::NodeOf(*this)->IsInt64() || JsonDom::Access::NodeOf(*this)->IsUint64());
}
bool JsonView::IsFloatingPointType() const { return !IsNull() && JsonDom::Access::NodeOf(*this)->IsDouble(); }
bool JsonView::IsListType() const { return !IsNull() && JsonDom::Access::NodeOf(*this)->IsArray(); }
bool JsonView::IsNull() const { return m_node == nullptr || JsonDom::Access::NodeOf(*this)->IsNull(); }

std::string JsonView::WriteCompact(bool treatAsObject) const {
    return JsonDom::WriteText(JsonDom::Access::NodeOf(*this), treatAsObject, false);
}

std::string JsonView::WriteReadable(bool treatAsObject) const {
    return JsonDom::WriteText(JsonDom::Access::NodeOf(*this), treatAsObject, true);
}

// ---- JsonMembers, JsonElements ----

namespace JsonDom {

// The key and value view of the member at `at` (which is not the end).
inline JsonMember MemberAt(const Detail::JsonMemberNode* at) {
    const Member* member = ToMember(at);
    return JsonMember{std::string_view(member->name.GetString(), member->name.GetStringLength()),
                      Access::ViewOf(&member->value)};
}

}  // namespace JsonDom

JsonMembers::Iterator::Iterator(const Detail::JsonMemberNode* at, const Detail::JsonMemberNode* end)
    : m_at(at), m_end(end) {
    if (m_at != m_end) m_member = JsonDom::MemberAt(m_at);
}

JsonMembers::Iterator& JsonMembers::Iterator::operator++() {
    m_at = JsonDom::ToHandle(JsonDom::ToMember(m_at) + 1);
    if (m_at != m_end) m_member = JsonDom::MemberAt(m_at);
    return *this;
}

JsonElements::Iterator& JsonElements::Iterator::operator++() {
    m_at = JsonDom::ToHandle(JsonDom::ToNode(m_at) + 1);
    return *this;
}

JsonValue JsonView::Materialize() const {
    const JsonDom::Node* node = JsonDom::Access::NodeOf(*this);
    if (node == nullptr) return JsonDom::Access::NullValue();
    std::unique_ptr<Detail::JsonTree> tree(new Detail::JsonTree(JsonDom::MinChunk));
    tree->root = JsonDom::CopyValue(*node, tree->pool);
    return JsonDom::Access::WithTree(std::move(tree));
}

}  // namespace Json
}  // namespace Utils
}  // namespace Vexa
