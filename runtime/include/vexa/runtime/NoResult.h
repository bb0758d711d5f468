#pragma once

namespace Vexa {

// Result of an operation that has no output: it accepts and drops any protocol result.
class NoResult {
public:
    NoResult() = default;
    template <typename T>
    NoResult(const T&) {}
    template <typename T>
    NoResult& operator=(const T&) {
        return *this;
    }
};

}  // namespace Vexa
