#pragma once

#include <vexa/core/client/AsyncCall.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/runtime/VexaError.h>

#include <new>
#include <optional>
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

// The same in a service's error type (ERROR, a VexaError over the service's errors), converted
// while it is made, so that a conversion that runs out of memory falls back to the shorter words
// too: nothing is thrown. Made once for each error type, out of line: an operation calls it from
// its ending for memory running out, and so does its asynchronous form when its call cannot be
// made.
template <typename ERROR>
__attribute__((noinline, visibility("hidden"))) ERROR OutOfMemoryCallError() {
    std::optional<ERROR> error;
    AsyncCall::KeepOutOfMemoryError([&error](const VexaError<CoreErrors>& made) { error.emplace(made); });
    return std::move(*error);
}

}  // namespace Client
}  // namespace Vexa
