#pragma once

#include <vexa/kivo/Allocator.h>
#include <vexa/kivo/ByteCursor.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vexa {
namespace Kivo {
namespace Endpoints {

// A named value handed to a resolution. The views must stay valid during the call.
struct ParameterValue {
    enum class Type : std::uint8_t { Boolean, String, StringArray };

    static ParameterValue Boolean(std::string_view name, bool value) { return {name, Type::Boolean, value, {}}; }
    static ParameterValue String(std::string_view name, std::string_view value) {
        return {name, Type::String, false, value};
    }
    // A list value: no rule-set parameter is a list, so naming one with it is a type error.
    static ParameterValue StringArray(std::string_view name) { return {name, Type::StringArray, false, {}}; }

    std::string_view name;
    Type type = Type::String;
    bool boolValue = false;
    std::string_view stringValue;
};

// The answer of a resolution: an endpoint (URL and properties JSON text, possibly empty) or an
// error message.
class Resolution {
public:
    static Resolution Endpoint(std::string url, std::string properties) {
        Resolution r;
        r.m_url = std::move(url);
        r.m_properties = std::move(properties);
        return r;
    }
    static Resolution Error(std::string message) {
        Resolution r;
        r.m_isError = true;
        r.m_error = std::move(message);
        return r;
    }

    bool IsError() const { return m_isError; }
    const std::string& GetUrl() const { return m_url; }
    const std::string& GetProperties() const { return m_properties; }
    const std::string& GetErrorMessage() const { return m_error; }

private:
    Resolution() = default;
    bool m_isError = false;
    std::string m_url;
    std::string m_properties;
    std::string m_error;
};

// Rule engine over a compiled endpoint rule set (magic "RDPE") and the partition data.
//
// Construction reads and checks both inputs completely; when either cannot be read the native
// handle is null and every resolution answers an error. The rule-set reader accepts exactly the
// settled constructs: parameter types 1 and 2 (defaults for booleans only), function ids 0, 2, 4,
// 5, 11, 12 and 13 with their argument counts, expression kinds 0x01, 0x02, 0x04 and 0x05
// (nesting at most 16 deep), endpoint results without header entries, references that name a
// parameter or an assigned variable, well-formed templates, node references 1, -1, 2..n,
// 100000000 and 100000000 + k, node 0 as the terminal node and an acyclic diagram; the bytes end
// exactly with the last node. A zero-length string reference is accepted only as "no
// properties". The engine keeps its own copy of what it read, in a handle allocated from
// `allocator` (no allocator: no handle), so the input bytes need not outlive the constructor.
//
// Resolution:
// - Parameters are matched by name; when a name is given more than once the last one counts.
//   A value of the wrong type is an error; a parameter without a value takes its default when
//   it has one. Required parameters without a value are not refused: they are simply unset.
// - Functions: 0 is-set; 2 attribute of a record ("name", "dnsSuffix", "dualStackDnsSuffix",
//   "supportsFIPS", "supportsDualStack" of a partition; "partition", "service", "region",
//   "accountId", "resourceId" of a resource name); 4 text equality; 5 boolean equality;
//   11 IsValidHostLabel; 12 the partition of a region; 13 ParseResourceName. A function applied
//   to a missing or mistyped argument gives no value, and a condition without value fails.
// - Templates "{Name}" and "{Name#attr}" are filled with text values only. In an endpoint URL
//   every filled-in value must be a host name (IsValidHostLabel with dots), so that no
//   parameter text can add a user, port, path or query to the URL.
// - Reaching 100000000, 1 or -1 is a failed resolution with the engine's own message.
class BddEngine {
public:
    struct NativeHandle;

    // Throws std::bad_alloc when memory runs out (the allocator answering nothing included).
    BddEngine(ByteCursor ruleSet, ByteCursor partitions, Allocator* allocator);
    ~BddEngine();
    BddEngine(const BddEngine&) = delete;
    BddEngine& operator=(const BddEngine&) = delete;
    BddEngine(BddEngine&& other) noexcept;
    BddEngine& operator=(BddEngine&& other) noexcept;

    // Null when the rule set or the partition data could not be read.
    NativeHandle* GetNativeHandle() const { return m_handle; }

    Resolution Resolve(const std::vector<ParameterValue>& parameters) const;

    // Engine messages (rule-set messages are passed through unchanged).
    static constexpr const char* kNoEngineMessage = "Invalid KIVO endpoint engine state";
    static constexpr const char* kNoRuleMessage = "Endpoint resolution failed: no rule matches the parameters";

private:
    // Destroys the handle and gives its memory back to the allocator that it came from.
    static void ReleaseHandle(NativeHandle* handle);

    NativeHandle* m_handle = nullptr;
};

}  // namespace Endpoints
}  // namespace Kivo
}  // namespace Vexa
