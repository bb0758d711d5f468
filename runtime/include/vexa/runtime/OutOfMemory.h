#pragma once

#include <vexa/core/client/AsyncCall.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/runtime/VexaError.h>

#include <new>
#include <utility>

namespace Vexa {
namespace Client {

// What an operation answers when memory runs out while it builds, sends or reads a call: the
// failure becomes an error outcome instead of an exception leaving the operation. Made whatever the
// heap does (AsyncCall::KeepOutOfMemoryError): its words, or shorter ones that a copy makes without
// allocating when the heap has no room for them.
inline VexaError<CoreErrors> OutOfMemoryCallError() {
    VexaError<CoreErrors> error;
    AsyncCall::KeepOutOfMemoryError([&error](VexaError<CoreErrors>&& made) { error = std::move(made); });
    return error;
}

}  // namespace Client
}  // namespace Vexa
