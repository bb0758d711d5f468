#pragma once

#include <cstddef>

namespace Vexa {
namespace Kivo {

// Allocator handed to the common-runtime objects (CBOR encoder, rule engine).
struct Allocator {
    void* (*acquire)(std::size_t size);
    void (*release)(void* memory);
};

// The process-wide allocator of the common runtime (backed by the system heap).
Allocator* ApiAllocator();

}  // namespace Kivo
}  // namespace Vexa
