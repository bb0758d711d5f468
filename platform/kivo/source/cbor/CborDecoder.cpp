#include <vexa/kivo/cbor/Cbor.h>

#include <cmath>
#include <cstring>
#include <string.h>  // explicit_bzero
#include <limits>
#include <utility>

namespace Vexa {
namespace Kivo {
namespace Cbor {

namespace CborDecoderDetail {
namespace {

using CborDetail::DecoderState;

constexpr std::uint8_t kIndefinite = 31;  // additional information of indefinite starts and break

struct Head {
    std::uint8_t major = 0;
    std::uint8_t info = 0;         // additional information: the low five bits of the first byte
    std::uint64_t argument = 0;    // value, length, count, tag number, simple value or float bits
    std::size_t size = 0;          // bytes of the head itself
    CborType kind = CborType::UInt;
};

std::uint64_t LoadBigEndian(const std::uint8_t* p, std::size_t width) {
    switch (width) {
        case 1: return p[0];
        case 2: return std::uint64_t{p[0]} << 8 | p[1];
        case 4: return std::uint64_t{p[0]} << 24 | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 8 | p[3];
        default: return LoadBigEndian(p, 4) << 32 | LoadBigEndian(p + 4, 4);
    }
}

double HalfToDouble(std::uint16_t half) {
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    double magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(mantissa, -24);
    } else if (exponent == 31) {
        magnitude = mantissa == 0 ? std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::quiet_NaN();
    } else {
        magnitude = std::ldexp(mantissa + 1024, exponent - 25);
    }
    return (half & 0x8000) ? -magnitude : magnitude;
}

// What the first byte of a head tells: the item's kind, how many argument bytes follow, and
// whether the byte may start a head at all.
struct InitialByte {
    CborType kind = CborType::UInt;
    std::uint8_t argumentWidth = 0;
    bool wellFormed = true;
};

constexpr InitialByte ClassifyInitialByte(unsigned byte) {
    const unsigned major = byte >> 5;
    const unsigned info = byte & 0x1F;
    const bool indefinite = info == kIndefinite;
    InitialByte entry;
    if (info >= 24 && info <= 27) entry.argumentWidth = static_cast<std::uint8_t>(1u << (info - 24));
    // Reserved additional information, and indefinite integers and tags.
    entry.wellFormed = !(info >= 28 && info < kIndefinite) && !(indefinite && (major <= 1 || major == 6));
    constexpr CborType kDefinite[] = {CborType::UInt, CborType::NegInt, CborType::Bytes,
                                      CborType::Text, CborType::ArrayStart, CborType::MapStart, CborType::Tag};
    constexpr CborType kIndefiniteStart[] = {CborType::UInt, CborType::NegInt, CborType::IndefBytesStart,
                                             CborType::IndefTextStart, CborType::IndefArrayStart,
                                             CborType::IndefMapStart, CborType::Tag};
    if (major < 7) {
        entry.kind = indefinite ? kIndefiniteStart[major] : kDefinite[major];
    } else if (info == 20 || info == 21) {
        entry.kind = CborType::Bool;
    } else if (info == 22) {
        entry.kind = CborType::Null;
    } else if (info == 23) {
        entry.kind = CborType::Undefined;
    } else if (info >= 25 && info <= 27) {
        entry.kind = CborType::Float;
    } else if (indefinite) {
        entry.kind = CborType::Break;
    } else {
        entry.kind = CborType::Simple;
    }
    return entry;
}

struct InitialByteTable {
    InitialByte entries[256];
    constexpr InitialByteTable() {
        for (unsigned byte = 0; byte < 256; ++byte) entries[byte] = ClassifyInitialByte(byte);
    }
};
constexpr InitialByteTable kInitialBytes;

bool Failed(const DecoderState& state) {
    return state.lastError != CborErrorCode::None && state.lastError != CborErrorCode::EndOfInput;
}

std::size_t Remaining(const DecoderState& state) { return state.length - state.offset; }

// Decodes the head at `offset` alone, without the rules of an open indefinite string.
std::uint32_t DecodeHeadAt(const DecoderState& state, std::size_t offset, Head& head) {
    if (offset >= state.length) return CborErrorCode::EndOfInput;
    const std::uint8_t initial = state.data[offset];
    const InitialByte& entry = kInitialBytes.entries[initial];
    if (!entry.wellFormed) return CborErrorCode::Malformed;
    head.major = static_cast<std::uint8_t>(initial >> 5);
    head.info = static_cast<std::uint8_t>(initial & 0x1F);
    head.kind = entry.kind;
    head.size = 1 + std::size_t{entry.argumentWidth};
    if (entry.argumentWidth == 0) {
        head.argument = head.info;
        return CborErrorCode::None;
    }
    if (state.length - offset < head.size) return CborErrorCode::Truncated;
    head.argument = LoadBigEndian(state.data + offset + 1, entry.argumentWidth);
    // A two-byte simple value below 32 is not well-formed (RFC 8949, section 3.3).
    if (initial == 0xF8 && head.argument < 32) return CborErrorCode::Malformed;
    return CborErrorCode::None;
}

// The next head, or nothing with the reason recorded. A failed decoder gives nothing and records
// nothing more, so the first failure stays.
std::optional<Head> NextHead(DecoderState& state) {
    if (Failed(state)) return std::nullopt;
    Head head;
    std::uint32_t code = DecodeHeadAt(state, state.offset, head);
    if (state.openStringMajor != 0) {
        // Inside an indefinite string: definite chunks of its own major type, then a break.
        if (code == CborErrorCode::EndOfInput) {
            code = CborErrorCode::Truncated;
        } else if (code == CborErrorCode::None && head.kind != CborType::Break &&
                   (head.major != state.openStringMajor || head.info == kIndefinite)) {
            code = CborErrorCode::Malformed;
        }
    }
    if (code != CborErrorCode::None) {
        state.lastError = code;
        return std::nullopt;
    }
    return head;
}

std::optional<Head> NextHeadOfKind(DecoderState& state, CborType kind) {
    auto head = NextHead(state);
    if (head && head->kind != kind) {
        state.lastError = CborErrorCode::UnexpectedType;
        return std::nullopt;
    }
    return head;
}

// Consumes a head of the kind and gives its argument; `perItem` is the fewest bytes each of the
// `argument` items that follow must take (0: nothing follows).
std::optional<std::uint64_t> PopArgument(DecoderState& state, CborType kind, std::size_t perItem = 0) {
    auto head = NextHeadOfKind(state, kind);
    if (!head) return std::nullopt;
    if (perItem != 0 && head->argument > (Remaining(state) - head->size) / perItem) {
        state.lastError = CborErrorCode::Truncated;
        return std::nullopt;
    }
    state.offset += head->size;
    return head->argument;
}

std::optional<ByteCursor> PopString(DecoderState& state, CborType kind) {
    auto head = NextHeadOfKind(state, kind);
    if (!head) return std::nullopt;
    if (head->argument > Remaining(state) - head->size) {
        state.lastError = CborErrorCode::Truncated;
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(head->argument);
    const ByteCursor bytes{state.data + state.offset + head->size, length};
    state.offset += head->size + length;
    return bytes;
}

bool PopFixed(DecoderState& state, CborType kind) {
    auto head = NextHeadOfKind(state, kind);
    if (head) state.offset += head->size;
    return head.has_value();
}

// Byte length of the whole item at the current position, or 0 with the failure recorded. The walk
// is iterative: one frame per open array, map or tag, at most MaxNestingDepth of them, and every
// step moves past at least one byte, so it ends on any input. Heads are decoded in place; the
// common one, whose argument sits in its first byte, takes the shortest path.
// Length of the whole data item at the state's offset, 0 (with the reason recorded) when it is not
// well-formed or holds more than `maxValues` values (map keys, tag heads and breaks not counted).
std::size_t WholeItemLength(DecoderState& state, std::uint64_t maxValues = ~std::uint64_t{0}) {
    auto first = NextHead(state);
    if (!first) return 0;
    auto fail = [&state](std::uint32_t code) {
        state.lastError = code == CborErrorCode::EndOfInput ? CborErrorCode::Truncated : code;
        return std::size_t{0};
    };
    if (first->kind == CborType::Break) return fail(CborErrorCode::UnexpectedType);  // it closes an item, is none
    struct Frame {
        std::uint64_t remaining;  // items still to come in a definite array, map or tag
        bool indefinite;
        bool map;
        bool awaitingValue;       // an indefinite map has read a key without its value
    };
    Frame frames[CborDecoder::MaxNestingDepth];
    std::size_t depth = 0;
    const std::uint8_t* const data = state.data;
    const std::size_t length = state.length;
    std::size_t offset = state.offset;  // the first head is known to be there
    // Values are counted as every head of the walk less those that are no value: tag heads,
    // breaks and map keys (a definite map's keys counted when it opens, an indefinite map's as each
    // one completes). The count is compared once the item is known to be well-formed.
    std::uint64_t heads = 0;
    std::uint64_t notValues = 0;
    for (;;) {
        // One head: its major type, argument and size.
        const unsigned initial = data[offset];
        const unsigned major = initial >> 5;
        const unsigned info = initial & 0x1F;
        ++heads;
        std::uint64_t argument = info;
        if (info >= 24) {
            const InitialByte& entry = kInitialBytes.entries[initial];
            if (!entry.wellFormed) return fail(CborErrorCode::Malformed);
            const std::size_t width = entry.argumentWidth;
            if (length - offset < 1 + width) return fail(CborErrorCode::Truncated);
            if (width != 0) {
                argument = LoadBigEndian(data + offset + 1, width);
                // A two-byte simple value below 32 is not well-formed (RFC 8949, section 3.3).
                if (initial == 0xF8 && argument < 32) return fail(CborErrorCode::Malformed);
            }
            offset += 1 + width;
        } else {
            offset += 1;
        }
        bool complete = true;  // whether the head ended an item
        switch (major) {
            case 2:
            case 3:
                if (info != kIndefinite) {
                    if (argument > length - offset) return fail(CborErrorCode::Truncated);
                    offset += static_cast<std::size_t>(argument);
                    break;
                }
                // The chunks of an indefinite string: definite strings of its major type, then a break.
                for (;;) {
                    Head chunk;
                    const std::uint32_t code = DecodeHeadAt(state, offset, chunk);
                    if (code != CborErrorCode::None) return fail(code);
                    offset += chunk.size;
                    if (chunk.kind == CborType::Break) break;
                    if (chunk.major != major || chunk.info == kIndefinite) return fail(CborErrorCode::Malformed);
                    if (chunk.argument > length - offset) return fail(CborErrorCode::Truncated);
                    offset += static_cast<std::size_t>(chunk.argument);
                }
                break;
            case 4:
            case 5:
            case 6: {
                const bool map = major == 5;
                const bool indefinite = info == kIndefinite;
                std::uint64_t remaining = major == 6 ? 1 : argument;
                notValues += major == 6 ? 1 : (map && !indefinite ? argument : 0);
                if (!indefinite && remaining == 0) break;  // an empty container is complete
                if (!indefinite && major != 6) {
                    // Each element takes a byte at least, so a larger count cannot be satisfied.
                    if (remaining > (length - offset) / (map ? 2 : 1)) return fail(CborErrorCode::Truncated);
                    if (map) remaining *= 2;
                }
                if (depth == CborDecoder::MaxNestingDepth) return fail(CborErrorCode::TooDeep);
                frames[depth++] = Frame{remaining, indefinite, map, false};
                complete = false;
                break;
            }
            case 7:
                if (info == kIndefinite) {
                    if (depth == 0 || !frames[depth - 1].indefinite || frames[depth - 1].awaitingValue)
                        return fail(CborErrorCode::Malformed);
                    --depth;
                    ++notValues;
                }
                break;
            default:
                break;
        }
        // A completed item counts towards its container, which may complete in turn.
        while (complete && depth > 0) {
            Frame& top = frames[depth - 1];
            if (top.indefinite) {
                if (top.map) {
                    if (!top.awaitingValue) ++notValues;  // the item that completed was a key
                    top.awaitingValue = !top.awaitingValue;
                }
                complete = false;
            } else if (--top.remaining != 0) {
                complete = false;
            } else {
                --depth;
            }
        }
        if (complete) {
            if (heads - notValues > maxValues) return fail(CborErrorCode::TooManyItems);
            return offset - state.offset;
        }
        if (offset >= length) return fail(CborErrorCode::Truncated);
    }
}

}  // namespace
}  // namespace CborDecoderDetail

using namespace CborDecoderDetail;

CborDecoder::CborDecoder(ByteCursor input) {
    m_state.data = input.ptr;
    m_state.length = input.ptr ? input.len : 0;
}

CborDecoder::CborDecoder(std::string ownedBytes) : m_owned(std::move(ownedBytes)) {
    m_state.data = reinterpret_cast<const std::uint8_t*>(m_owned.data());
    m_state.length = m_owned.size();
}

CborDecoder::~CborDecoder() {
    if (!m_owned.empty()) explicit_bzero(&m_owned[0], m_owned.size());
}

std::optional<CborType> CborDecoder::PeekTypeSlow() {
    auto head = NextHead(m_state);
    if (!head) return std::nullopt;
    return head->kind;
}

std::optional<std::uint64_t> CborDecoder::PopNextMapStart() { return PopArgument(m_state, CborType::MapStart, 2); }
std::optional<std::uint64_t> CborDecoder::PopNextArrayStart() { return PopArgument(m_state, CborType::ArrayStart, 1); }
std::optional<ByteCursor> CborDecoder::PopNextTextVal() { return PopString(m_state, CborType::Text); }
std::optional<ByteCursor> CborDecoder::PopNextBytesVal() { return PopString(m_state, CborType::Bytes); }
std::optional<std::uint64_t> CborDecoder::PopNextUnsignedIntVal() { return PopArgument(m_state, CborType::UInt); }
std::optional<std::uint64_t> CborDecoder::PopNextNegativeIntVal() { return PopArgument(m_state, CborType::NegInt); }
std::optional<std::uint64_t> CborDecoder::PopNextTagVal() { return PopArgument(m_state, CborType::Tag); }
bool CborDecoder::PopNextNullVal() { return PopFixed(m_state, CborType::Null); }
bool CborDecoder::PopNextUndefinedVal() { return PopFixed(m_state, CborType::Undefined); }

std::optional<double> CborDecoder::PopNextFloatVal() {
    auto head = NextHeadOfKind(m_state, CborType::Float);
    if (!head) return std::nullopt;
    m_state.offset += head->size;
    if (head->info == 25) return HalfToDouble(static_cast<std::uint16_t>(head->argument));
    if (head->info == 26) {
        const auto bits = static_cast<std::uint32_t>(head->argument);
        float single;
        std::memcpy(&single, &bits, sizeof single);
        return static_cast<double>(single);
    }
    double value;
    std::memcpy(&value, &head->argument, sizeof value);
    return value;
}

std::optional<bool> CborDecoder::PopNextBooleanVal() {
    auto head = NextHeadOfKind(m_state, CborType::Bool);
    if (!head) return std::nullopt;
    m_state.offset += head->size;
    return head->info == 21;
}

std::optional<std::uint8_t> CborDecoder::PopNextSimpleVal() {
    auto value = PopArgument(m_state, CborType::Simple);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

bool CborDecoder::TryPopTextValSlow(ByteCursor& text) {
    const auto head = NextHead(m_state);
    if (!head || head->kind != CborType::Text) return false;
    const auto bytes = PopString(m_state, CborType::Text);
    if (!bytes) return false;
    text = *bytes;
    return true;
}

bool CborDecoder::TryPopMapStartSlow(std::uint64_t& pairCount) {
    const auto head = NextHead(m_state);
    if (!head || head->kind != CborType::MapStart) return false;
    const auto count = PopNextMapStart();
    if (!count) return false;
    pairCount = *count;
    return true;
}

bool CborDecoder::TryPopArrayStartSlow(std::uint64_t& elementCount) {
    const auto head = NextHead(m_state);
    if (!head || head->kind != CborType::ArrayStart) return false;
    const auto count = PopNextArrayStart();
    if (!count) return false;
    elementCount = *count;
    return true;
}

bool CborDecoder::ConsumeNextSingleElement() {
    auto head = NextHead(m_state);
    if (!head) return false;
    std::size_t size = head->size;
    if (head->kind == CborType::Bytes || head->kind == CborType::Text) {
        if (head->argument > GetRemainingLength() - size) {
            m_state.lastError = CborErrorCode::Truncated;
            return false;
        }
        size += static_cast<std::size_t>(head->argument);
    } else if (head->kind == CborType::IndefBytesStart || head->kind == CborType::IndefTextStart) {
        m_state.openStringMajor = head->major;
    } else if (head->kind == CborType::Break) {
        m_state.openStringMajor = 0;
    }
    m_state.offset += size;
    return true;
}

bool CborDecoder::ConsumeNextWholeDataItem() {
    const std::size_t length = WholeItemLength(m_state);
    m_state.offset += length;
    return length != 0;
}

bool CborDecoder::CheckSingleDataItem() { return CheckSingleDataItem(~std::uint64_t{0}); }

bool CborDecoder::CheckSingleDataItem(std::uint64_t maxValues) {
    const std::size_t length = WholeItemLength(m_state, maxValues);
    if (length == 0) return false;
    if (length != GetRemainingLength()) {
        m_state.lastError = CborErrorCode::TrailingData;
        return false;
    }
    return true;
}

}  // namespace Cbor
}  // namespace Kivo
}  // namespace Vexa
