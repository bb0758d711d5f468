#pragma once

#include <vexa/kivo/Allocator.h>
#include <vexa/kivo/ByteCursor.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Vexa {
namespace Kivo {
namespace Cbor {

// Kind of the next data item, as CborDecoder::PeekType reports it (RFC 8949 items). The numbers
// are part of the interface: model readers compare against them, so they never change.
//
//   1 UInt             major type 0
//   2 NegInt           major type 1 (value -1 - argument)
//   3 Float            half, single or double precision
//   4 Bytes            definite-length byte string
//   5 Text             definite-length text string
//   6 ArrayStart       definite-length array head
//   7 MapStart         definite-length map head
//   8 Tag              tag head (the tagged item follows)
//   9 Bool             false or true
//  10 Null
//  11 Undefined
//  12 Break            end of an indefinite-length item
//  13 IndefBytesStart  start of an indefinite-length byte string
//  14 IndefTextStart   start of an indefinite-length text string
//  15 IndefArrayStart  start of an indefinite-length array
//  16 IndefMapStart    start of an indefinite-length map
//  17 Simple           any other simple value (0 to 19, 32 to 255)
enum class CborType : std::uint8_t {
    UInt = 1,
    NegInt = 2,
    Float = 3,
    Bytes = 4,
    Text = 5,
    ArrayStart = 6,
    MapStart = 7,
    Tag = 8,
    Bool = 9,
    Null = 10,
    Undefined = 11,
    Break = 12,
    IndefBytesStart = 13,
    IndefTextStart = 14,
    IndefArrayStart = 15,
    IndefMapStart = 16,
    Simple = 17,
};

// Codes of CborDecoder::LastError. None and EndOfInput are not failures: EndOfInput only says that
// an operation found no further item (an empty body decodes to it). Every other code is a failure,
// and a decoder that has recorded one is spent: every later peek, pop or consume gives nothing.
namespace CborErrorCode {
constexpr std::uint32_t None = 0;
constexpr std::uint32_t UnexpectedType = 1;  // a pop or consume met an item of another kind
constexpr std::uint32_t Malformed = 2;       // not well-formed CBOR (reserved or forbidden encodings)
constexpr std::uint32_t EndOfInput = 3;      // no item left where one was asked for
constexpr std::uint32_t Truncated = 4;       // an item, or the items a count announces, run past the end
constexpr std::uint32_t TooDeep = 5;         // nesting deeper than CborDecoder::MaxNestingDepth
constexpr std::uint32_t TrailingData = 6;    // bytes after the one item that was expected
constexpr std::uint32_t TooManyItems = 7;    // more values than the caller allows in one document
}  // namespace CborErrorCode

// State of the encoder and the decoder, kept as plain data so that their working steps can stay
// private to the library.
namespace CborDetail {
struct EncoderBuffer {
    Allocator* allocator = nullptr;
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    bool failed = false;
};

struct DecoderState {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::size_t offset = 0;
    std::uint32_t lastError = CborErrorCode::None;
    // Major type of the indefinite-length string whose chunks are being read, or 0 for none.
    std::uint8_t openStringMajor = 0;
    // Nesting counter kept for readers that follow nested items by recursion (see ReaderDepth).
    std::uint32_t readerDepth = 0;
};
}  // namespace CborDetail

// Streaming CBOR writer. Writes definite-length items only, every head in its shortest form.
// The output buffer is owned by the encoder and comes from its allocator; should the allocator
// fail, the encoder drops everything and GetEncodedData() stays empty until Reset().
class CborEncoder {
public:
    // A null allocator selects ApiAllocator().
    explicit CborEncoder(Allocator* allocator);
    ~CborEncoder();
    CborEncoder(const CborEncoder&) = delete;
    CborEncoder& operator=(const CborEncoder&) = delete;

    void WriteMapStart(std::uint64_t pairCount);
    void WriteArrayStart(std::uint64_t elementCount);
    // All bytes of the cursor are written; a NUL byte is data like any other.
    void WriteText(ByteCursor text);
    void WriteBytes(ByteCursor bytes);
    void WriteUInt(std::uint64_t value);
    // Negative integer of head argument n, whose value is -1 - n (-1 is written as 0).
    void WriteNegInt(std::uint64_t argument);
    // The narrowest of half, single and double precision that holds the value exactly; every NaN is
    // written as the half-precision quiet NaN 0xF97E00.
    void WriteFloat(double value);
    void WriteBool(bool value);
    void WriteNull();
    void WriteUndefined();
    void WriteTag(std::uint64_t tag);

    // All bytes written since construction or the last Reset(); valid until the next write.
    ByteCursor GetEncodedData() const;
    // Forgets the written bytes, keeping the buffer for reuse.
    void Reset();

private:
    CborDetail::EncoderBuffer m_output;
};

// Streaming CBOR reader over one buffer. It only moves forward. A pop of the wrong kind, or of an
// item that is not well-formed, gives nothing, consumes nothing and records a failure code.
// Definite counts are checked against the input left: an array announcing more elements than
// there are bytes (a map: more pairs than byte pairs) is Truncated, so a caller that loops over a
// count is bounded by the input size.
class CborDecoder {
public:
    // Deepest nesting of arrays, maps and tags that ConsumeNextWholeDataItem walks.
    static constexpr std::size_t MaxNestingDepth = 128;

    // Decodes the bytes of the cursor, which must outlive the decoder.
    explicit CborDecoder(ByteCursor input);
    // Decodes bytes that the decoder owns; they are zeroed when the decoder is destroyed (a body
    // may carry secrets).
    explicit CborDecoder(std::string ownedBytes);
    ~CborDecoder();
    CborDecoder(const CborDecoder&) = delete;
    CborDecoder& operator=(const CborDecoder&) = delete;

    // Kind of the next item without consuming it; nothing at the end of input, for a head that is
    // not well-formed, or after a failure.
    std::optional<CborType> PeekType();

    // Definite map or array head: the number of pairs or elements.
    std::optional<std::uint64_t> PopNextMapStart();
    std::optional<std::uint64_t> PopNextArrayStart();
    // Definite text or byte string (also one chunk of an indefinite string): a cursor over its
    // bytes inside the decoder's buffer.
    std::optional<ByteCursor> PopNextTextVal();
    std::optional<ByteCursor> PopNextBytesVal();
    std::optional<std::uint64_t> PopNextUnsignedIntVal();
    // The head argument n of a negative integer; the item's value is -1 - n.
    std::optional<std::uint64_t> PopNextNegativeIntVal();
    // Half, single or double precision, widened to double.
    std::optional<double> PopNextFloatVal();
    std::optional<bool> PopNextBooleanVal();
    std::optional<std::uint64_t> PopNextTagVal();
    std::optional<std::uint8_t> PopNextSimpleVal();
    bool PopNextNullVal();
    bool PopNextUndefinedVal();

    // Pops of the common case, for readers that would otherwise peek first. When the next item is
    // a definite text string (a definite map head, a definite array head), it is popped as the
    // matching PopNext... pops it and the answer is true. Otherwise nothing is consumed and the
    // answer is false: an item of another kind records nothing (PeekType then tells what it is),
    // while the end of input, a head that is not well-formed or a string or count that runs past
    // the end records what PeekType or the pop would record.
    bool TryPopTextVal(ByteCursor& text);
    bool TryPopMapStart(std::uint64_t& pairCount);
    bool TryPopArrayStart(std::uint64_t& elementCount);

    // Consumes one head: a scalar item (a definite string with its bytes), a map or array head, an
    // indefinite-length start, a break or a tag head. After the start of an indefinite string only
    // chunks of the same major type and a break are accepted until that break.
    bool ConsumeNextSingleElement();
    // Consumes one whole data item with everything nested in it, definite or indefinite. Nothing is
    // consumed unless the whole item is well-formed and nests at most MaxNestingDepth deep.
    bool ConsumeNextWholeDataItem();
    // Checks, without consuming anything, that the remaining input is exactly one well-formed data
    // item; otherwise records why (EndOfInput when nothing remains) and returns false. With a limit,
    // an item holding more than `maxValues` values fails with TooManyItems: every data item counts
    // (the top one, elements, map values) except map keys, tag heads and breaks.
    bool CheckSingleDataItem();
    bool CheckSingleDataItem(std::uint64_t maxValues);

    std::size_t GetRemainingLength() const { return m_state.length - m_state.offset; }
    // A counter that readers which follow nested items by recursion keep on the decoder they read
    // from, to bound their depth; the decoder itself neither reads nor changes it.
    std::uint32_t& ReaderDepth() { return m_state.readerDepth; }
    std::uint32_t LastError() const { return m_state.lastError; }
    // Spends the decoder with `code` (a reader that meets input it refuses, such as nesting deeper
    // than it follows); an earlier failure is kept.
    void Fail(std::uint32_t code) {
        if (!HasFailed()) m_state.lastError = code;
    }
    // True once a code other than None and EndOfInput has been recorded.
    bool HasFailed() const {
        return m_state.lastError != CborErrorCode::None && m_state.lastError != CborErrorCode::EndOfInput;
    }

private:
    std::optional<CborType> PeekTypeSlow();
    bool TryPopTextValSlow(ByteCursor& text);
    bool TryPopMapStartSlow(std::uint64_t& pairCount);
    bool TryPopArrayStartSlow(std::uint64_t& elementCount);
    // The first byte of the next head, when the decoder is healthy, outside an indefinite string
    // and not at the end; else -1.
    int PlainInitialByte() const {
        if (m_state.lastError != CborErrorCode::None || m_state.openStringMajor != 0 ||
            m_state.offset >= m_state.length)
            return -1;
        return m_state.data[m_state.offset];
    }

    std::string m_owned;
    CborDetail::DecoderState m_state;
};

// Heads whose argument sits in the first byte (below 24), and texts with a one-byte length, are
// taken here; every other case goes through the full head decoding.
inline std::optional<CborType> CborDecoder::PeekType() {
    const int initial = PlainInitialByte();
    if (initial >= 0 && initial < 0xC0 && (initial & 0x1F) < 24) {
        // Integers, definite strings, arrays and maps: the kinds numbered in major type order.
        constexpr CborType kByMajor[] = {CborType::UInt,  CborType::NegInt,     CborType::Bytes,
                                         CborType::Text,  CborType::ArrayStart, CborType::MapStart};
        return kByMajor[initial >> 5];
    }
    return PeekTypeSlow();
}

inline bool CborDecoder::TryPopTextVal(ByteCursor& text) {
    const int initial = PlainInitialByte();
    if (initial >= 0x60 && initial < 0x78) {
        const std::size_t length = static_cast<std::size_t>(initial - 0x60);
        if (length < m_state.length - m_state.offset) {
            text.ptr = m_state.data + m_state.offset + 1;
            text.len = length;
            m_state.offset += 1 + length;
            return true;
        }
    } else if (initial == 0x78 && m_state.length - m_state.offset >= 2) {
        // A length in the one byte that follows.
        const std::size_t length = m_state.data[m_state.offset + 1];
        if (length <= m_state.length - m_state.offset - 2) {
            text.ptr = m_state.data + m_state.offset + 2;
            text.len = length;
            m_state.offset += 2 + length;
            return true;
        }
    }
    return TryPopTextValSlow(text);
}

inline bool CborDecoder::TryPopMapStart(std::uint64_t& pairCount) {
    const int initial = PlainInitialByte();
    if (initial >= 0xA0 && initial < 0xB8) {
        const std::size_t count = static_cast<std::size_t>(initial - 0xA0);
        // Each pair takes two bytes at least.
        if (count <= (m_state.length - m_state.offset - 1) / 2) {
            pairCount = count;
            m_state.offset += 1;
            return true;
        }
    }
    return TryPopMapStartSlow(pairCount);
}

inline bool CborDecoder::TryPopArrayStart(std::uint64_t& elementCount) {
    const int initial = PlainInitialByte();
    if (initial >= 0x80 && initial < 0x98) {
        const std::size_t count = static_cast<std::size_t>(initial - 0x80);
        if (count <= m_state.length - m_state.offset - 1) {
            elementCount = count;
            m_state.offset += 1;
            return true;
        }
    }
    return TryPopArrayStartSlow(elementCount);
}

}  // namespace Cbor
}  // namespace Kivo
}  // namespace Vexa
