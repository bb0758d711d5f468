#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/runtime/VexaError.h>

#include <new>

namespace Vexa {
namespace Client {

// What an operation answers when memory runs out while it builds, sends or reads a call: the
// failure becomes an error outcome instead of an exception leaving the operation.
inline VexaError<CoreErrors> OutOfMemoryCallError() {
    return VexaError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, "", "Out of memory during the call", false);
}

}  // namespace Client
}  // namespace Vexa
