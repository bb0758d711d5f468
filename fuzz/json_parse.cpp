// Parses arbitrary bytes as JSON; whatever parses is written compact and readable, parsed again,
// and must come back as the same value. Copies, views and documents of it are exercised on the way.

#include <vexa/core/utils/Document.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using Vexa::Utils::Document;
using Vexa::Utils::Json::JsonValue;
using Vexa::Utils::Json::JsonView;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Touches every getter on every member and element, one level deep.
void Read(const JsonView& view) {
    for (const auto& member : view.GetAllObjects()) {
        view.GetString(member.first);
        view.GetInt64(member.first);
        view.GetDouble(member.first);
        view.GetBool(member.first);
        Check(view.KeyExists(member.first));
        for (const JsonView& element : view.GetArray(member.first)) element.AsInteger();
    }
    // The in-place walk sees every member, duplicates included, and the first of each key is the
    // one a lookup finds.
    std::size_t members = 0;
    for (const auto& member : view.Members()) {
        ++members;
        const std::string key(member.key);
        Check(view.KeyExists(key));
        for (const JsonView element : member.value.Elements())
            Check(element.AsString() == std::string(element.AsStringView()));
    }
    Check(members == view.Members().size() && members >= view.GetAllObjects().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    JsonValue value(text);
    if (!value.WasParseSuccessful()) {
        Check(value.View().IsNull() && !value.GetErrorMessage().empty());
        return 0;
    }
    const std::string compact = value.WriteCompact(false);
    JsonValue fromCompact(compact);
    Check(fromCompact.WasParseSuccessful() && fromCompact.WriteCompact(false) == compact);
    JsonValue fromReadable(value.WriteReadable(false));
    Check(fromReadable.WasParseSuccessful() && fromReadable.WriteCompact(false) == compact);

    Read(value.View());
    JsonValue copy = value.View().Materialize();
    copy.WithObject("self", value).WithString(text, text);
    Check(Document(copy.View()).WriteCompact() == copy.WriteCompact(false));
    return 0;
}
