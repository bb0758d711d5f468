#pragma once

#include <cstddef>

namespace Vexa {
namespace Endpoint {

// The partition data that every endpoint rule engine is built with (format: see
// Vexa::Kivo::Endpoints::PartitionTable).
class VexaPartitions {
public:
    static const char* GetPartitionsBlob();
    static std::size_t PartitionsBlobSize();
};

}  // namespace Endpoint
}  // namespace Vexa
