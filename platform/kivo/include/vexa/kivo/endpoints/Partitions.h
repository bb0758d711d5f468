#pragma once

#include <vexa/kivo/ByteCursor.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vexa {
namespace Kivo {
namespace Endpoints {

// One partition of the cloud: a family of regions that share DNS suffixes and feature support.
struct Partition {
    std::string name;
    // Every region of the partition starts with this text ("" or lower-case words each followed by '-').
    std::string regionPrefix;
    std::string dnsSuffix;
    std::string dualStackDnsSuffix;
    bool supportsFIPS = false;
    bool supportsDualStack = false;
};

// The partition data that the rule engine's partition function reads.
//
// Format: one JSON object (a strict subset: no escapes, no numbers, no null, printable ASCII in
// strings) with exactly the keys "version" ("1.0") and "partitions", a non-empty array of
// objects with exactly the keys "id", "regionPrefix", "dnsSuffix", "dualStackDnsSuffix" (texts)
// and "supportsFIPS", "supportsDualStack" (booleans). Ids and region prefixes are unique; the
// suffixes are host names (IsValidHostLabel with dots).
//
// A region belongs to a partition when it is the partition's region prefix followed by 2 to 10
// lower-case letters, '-', and 1 or 2 digits (for example "north-1", or "gov-west-1" under the
// prefix "gov-"). Any other text, whatever it holds, belongs to no partition.
class PartitionTable {
public:
    // Reads partition data; no value when the bytes are not partition data as described above.
    static std::optional<PartitionTable> Parse(ByteCursor data);

    // The partition of `region`, or null when the region belongs to none.
    const Partition* FindForRegion(std::string_view region) const;

    const std::vector<Partition>& GetPartitions() const { return m_partitions; }

private:
    std::vector<Partition> m_partitions;
};

}  // namespace Endpoints
}  // namespace Kivo
}  // namespace Vexa
