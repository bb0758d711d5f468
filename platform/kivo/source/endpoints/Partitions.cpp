/*
 * Turns JSON partition data into a table and finds the partition whose region prefix fits a region
 * name. Parsing runs in one forward pass: a single reader is handed from the outer object to each
 * partition object, and its position is the state they share. Syntax failures come back as false,
 * while bad values are gathered in a flag beside them, so a result counts only when both are good.
 * One bad entry rejects the whole table.
 */
#include <vexa/kivo/endpoints/EndpointFunctions.h>
#include <vexa/kivo/endpoints/Partitions.h>

#include <cstddef>
#include <cstdint>

namespace Vexa {
namespace Kivo {
namespace Endpoints {

namespace {
namespace PartitionsDetail {

// Reader of the strict JSON subset that the partition data uses. Every method answers false
// at the first byte that does not fit; the reader never looks past the end of its input.
class JsonSubsetReader {
public:
    // A null pointer counts as empty input whatever length comes with it.
    explicit JsonSubsetReader(ByteCursor data)
        : m_text(reinterpret_cast<const char*>(data.ptr), data.ptr ? data.len : 0) {}

    bool Consume(char expected) {
        SkipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != expected) return false;
        ++m_pos;
        return true;
    }

    // Consumes `c` when it is the next character; answers whether it did.
    bool TryConsume(char c) {
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // The result is a view into the input, without the quotes, and is set only on success.
    // Backslashes are refused, so the bytes between the quotes are the value and need no
    // unescaping.
    bool String(std::string_view& out) {
        if (!Consume('"')) return false;
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c < 0x20 || c > 0x7E || c == '\\') return false;
            ++m_pos;
        }
        if (m_pos >= m_text.size()) return false;
        out = m_text.substr(start, m_pos - start);
        ++m_pos;
        return true;
    }

    bool Boolean(bool& out) {
        SkipSpace();
        for (const bool candidate : {true, false}) {
            const std::string_view word = candidate ? "true" : "false";
            // The byte after the word is not looked at here: "truex" reads as true, and the "x"
            // then fails in ReadObject, which wants a comma or a closing brace.
            if (m_text.substr(m_pos, word.size()) == word) {
                m_pos += word.size();
                out = candidate;
                return true;
            }
        }
        return false;
    }

    bool AtEnd() {
        SkipSpace();
        return m_pos == m_text.size();
    }

private:
    void SkipSpace() {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r' || m_text[m_pos] == '\t'))
            ++m_pos;
    }

    std::string_view m_text;
    // Never passes m_text.size(), which keeps the substr call in Boolean from throwing.
    std::size_t m_pos = 0;
};

// Reads the members of one object: `member(key, reader)` reads the value of each key and answers
// the bit of that key in `required` (0 for an unknown key). Every key must appear exactly once.
template <typename MemberFn>
bool ReadObject(JsonSubsetReader& reader, std::uint32_t required, MemberFn member) {
    if (!reader.Consume('{')) return false;
    std::uint32_t seen = 0;
    if (!reader.TryConsume('}')) {
        do {
            std::string_view key;
            if (!reader.String(key) || !reader.Consume(':')) return false;
            const std::uint32_t bit = member(key);
            // With seen at 3, a second key of bit 2 gives 3 & 2 = 2 and ends the read.
            if (bit == 0 || (seen & bit) != 0) return false;
            seen |= bit;
        } while (reader.TryConsume(','));
        if (!reader.Consume('}')) return false;
    }
    return seen == required;
}

// An empty prefix is valid. Otherwise the closing '-' is cut off and the rest must be a host
// label, so "ab-" passes while "-" and "ab--" fail.
bool IsRegionPrefix(std::string_view prefix) {
    if (prefix.empty()) return true;
    if (prefix.size() > 32 || prefix.back() != '-') return false;
    prefix.remove_suffix(1);
    for (char c : prefix) {
        if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
    }
    return IsValidHostLabel(prefix, false);
}

// 2 to 10 lower-case letters, '-', 1 or 2 digits.
bool IsRegionStem(std::string_view stem) {
    const std::size_t dash = stem.find('-');
    if (dash == std::string_view::npos || dash < 2 || dash > 10) return false;
    // Cannot wrap, since dash lies inside the stem. For "north-12" it is 8 - 5 - 1 = 2. A second
    // dash would land among the digits and fail in the loop.
    const std::size_t digits = stem.size() - dash - 1;
    if (digits < 1 || digits > 2) return false;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        const char c = stem[i];
        const bool ok = i < dash ? (c >= 'a' && c <= 'z') : i == dash || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

bool ReadPartition(JsonSubsetReader& reader, Partition& partition) {
    enum : std::uint32_t { kId = 1, kPrefix = 2, kDns = 4, kDualStackDns = 8, kFips = 16, kDualStack = 32 };
    bool valid = true;
    // 63 is the sum of the six bits, so a partition must give all six keys, in any order.
    const bool read = ReadObject(reader, 63, [&](std::string_view key) -> std::uint32_t {
        std::string_view text;
        if (key == "supportsFIPS") {
            valid = valid && reader.Boolean(partition.supportsFIPS);
            return kFips;
        }
        if (key == "supportsDualStack") {
            valid = valid && reader.Boolean(partition.supportsDualStack);
            return kDualStack;
        }
        // Once valid is false nothing more is read into the partition. The boolean branches still
        // answer their bit after a failed read, which is why the final result also tests valid.
        valid = valid && reader.String(text);
        if (!valid) return 0;
        if (key == "id") {
            // Stored before it is checked, so a failed read can leave the partition partly filled;
            // the caller must drop it.
            partition.name.assign(text);
            valid = IsValidHostLabel(text, false);
            return kId;
        }
        if (key == "regionPrefix") {
            partition.regionPrefix.assign(text);
            valid = IsRegionPrefix(text);
            return kPrefix;
        }
        if (key == "dnsSuffix") {
            partition.dnsSuffix.assign(text);
            valid = IsValidHostLabel(text, true);
            return kDns;
        }
        if (key == "dualStackDnsSuffix") {
            partition.dualStackDnsSuffix.assign(text);
            valid = IsValidHostLabel(text, true);
            return kDualStackDns;
        }
        return 0;
    });
    return read && valid;
}

}  // namespace PartitionsDetail
}  // namespace

std::optional<PartitionTable> PartitionTable::Parse(ByteCursor data) {
    using namespace PartitionsDetail;
    JsonSubsetReader reader(data);
    PartitionTable table;
    bool valid = true;
    const bool read = ReadObject(reader, 3, [&](std::string_view key) -> std::uint32_t {
        if (key == "version") {
            std::string_view version;
            // The version must be a quoted string; a bare number fails in String.
            valid = valid && reader.String(version) && version == "1.0";
            return 1;
        }
        if (key == "partitions") {
            valid = valid && reader.Consume('[');
            // The body runs before any test for ']', so an empty array is refused: ReadPartition
            // finds no '{'.
            do {
                Partition partition;
                valid = valid && ReadPartition(reader, partition);
                for (const Partition& other : table.m_partitions) {
                    // Distinct prefixes leave at most one match per region. A stem has exactly one
                    // '-', and a longer matching prefix would have to end at that dash, leaving
                    // only digits.
                    valid = valid && other.name != partition.name && other.regionPrefix != partition.regionPrefix;
                }
                if (valid) table.m_partitions.push_back(std::move(partition));
            } while (valid && reader.TryConsume(','));
            valid = valid && reader.Consume(']');
            return 2;
        }
        return 0;
    });
    // Only white space may follow the outer object.
    if (!read || !valid || !reader.AtEnd()) return std::nullopt;
    return table;
}

// The result points into this table and must not outlive it; it is null when no partition fits.
const Partition* PartitionTable::FindForRegion(std::string_view region) const {
    for (const Partition& partition : m_partitions) {
        // A region shorter than the prefix fails this comparison, so the second substr never
        // starts beyond its end. For "ab-north-1" an empty prefix fails, as 7 characters follow
        // the first dash, while "ab-" leaves "north-1" and matches.
        if (region.substr(0, partition.regionPrefix.size()) == partition.regionPrefix &&
            PartitionsDetail::IsRegionStem(region.substr(partition.regionPrefix.size())))
            return &partition;
    }
    return nullptr;
}

}  // namespace Endpoints
}  // namespace Kivo
}  // namespace Vexa
