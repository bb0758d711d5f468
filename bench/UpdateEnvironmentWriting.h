/*
 * Builds one large update request in memory and serializes its contents by hand, giving a baseline
 * for JSON-writing cost. LargeUpdate fills three lists in one loop and nests them under the
 * request's configuration. WriteUpdateEnvironmentBare walks that nesting through the getters, with
 * WriteObjectArray and WriteMember emitting the repeated parts into a buffer the caller owns. The
 * two functions are coupled: the writer emits a fixed set of members, so a field added to the
 * request appears in the output only once it is written here too.
 */
#pragma once

// A large Kestrin UpdateEnvironment request (12,000 list items in nested structures, ~1.3 MB of
// readable JSON) and the same JSON written with RapidJSON's pretty writer straight from its values:
// the two sides of the JSON-writing rows (bench_kestrin and bench_fastpath_jsonwrite).

#include <vexa/kestrin/model/UpdateEnvironmentRequest.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <string>

namespace VexaBench {

inline Vexa::Kestrin::Model::UpdateEnvironmentRequest LargeUpdate() {
    using namespace Vexa::Kestrin::Model;
    EnvironmentSourceConfiguration sources;
    EnvironmentNetworkConfiguration network;
    // Each pass adds one item to each of three lists, so 4000 passes give the 12,000 items.
    // Repository integration ids repeat every 16 items: i = 17 yields "int-1" beside
    // "organisation/repository-17".
    for (int i = 0; i < 4000; ++i) {
        sources.AddRepositorySources(EnvironmentRepositorySource()
                                         .WithIntegrationId("int-" + std::to_string(i % 16))
                                         .WithRepository("organisation/repository-" + std::to_string(i))
                                         .WithDefaultBranch("main"));
        sources.AddBramoSources(EnvironmentBramoIntegrationSource()
                                    .WithIntegrationId("int-b")
                                    .WithCodePrefix("code/" + std::to_string(i) + "/")
                                    .WithContextPrefix("context/" + std::to_string(i) + "/"));
        network.AddAllowedDomains("host-" + std::to_string(i) + ".example");
    }
    UpdateEnvironmentRequest request;
    request.SetEnvironmentId("env-1");
    request.SetName("production");
    request.SetConfiguration(UpdateEnvironmentConfiguration().WithCodeConfiguration(
        UpdateCodeConfiguration().WithSourceConfiguration(sources).WithEnvironmentConfiguration(
            EnvironmentConfiguration()
                .WithNetwork(network)
                .WithScanFrequency("DAILY")
                .WithPatchCreationPolicy(PatchCreationPolicy::ENABLED))));
    return request;
}

using PrettyJsonWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// The value goes in without its length, so RapidJSON measures it up to the first NUL; a value with
// an embedded NUL would be cut there.
inline void WriteMember(PrettyJsonWriter& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.c_str());
}

// "key": [{...}, ...], one object per item, its members written by writeMembers(item).
template <typename ITEMS, typename WRITE_MEMBERS>
void WriteObjectArray(PrettyJsonWriter& w, const char* key, const ITEMS& items, WRITE_MEMBERS writeMembers) {
    // The key and brackets are written even when there are no items, so an empty list becomes an
    // empty array rather than a missing member.
    w.Key(key);
    w.StartArray();
    for (const auto& item : items) {
        w.StartObject();
        writeMembers(item);
        w.EndObject();
    }
    w.EndArray();
}

// The request's payload written with RapidJSON's pretty writer straight from the values (the
// readable layout: two spaces of indentation).
inline void WriteUpdateEnvironmentBare(const Vexa::Kestrin::Model::UpdateEnvironmentRequest& request,
                                       rapidjson::StringBuffer& buffer) {
    const auto& code = request.GetConfiguration().GetCodeConfiguration();
    const auto& sources = code.GetSourceConfiguration();
    // The writer appends to the buffer without clearing it, so a caller reusing one must clear it
    // between documents.
    PrettyJsonWriter w(buffer);
    // RapidJSON's pretty writer indents by four spaces unless told otherwise.
    w.SetIndent(' ', 2);
    w.StartObject();
    // The environment id is left out of this document; its members start with the name.
    w.Key("name");
    w.String(request.GetName().c_str(), static_cast<rapidjson::SizeType>(request.GetName().size()));
    w.Key("configuration");
    w.StartObject();
    w.Key("codeConfiguration");
    w.StartObject();
    w.Key("sourceConfiguration");
    w.StartObject();
    // The lambda captures the writer by reference because the nesting state lives in it.
    WriteObjectArray(w, "bramoSources", sources.GetBramoSources(), [&w](const auto& s) {
        WriteMember(w, "integrationId", s.GetIntegrationId());
        WriteMember(w, "codePrefix", s.GetCodePrefix());
        WriteMember(w, "contextPrefix", s.GetContextPrefix());
    });
    WriteObjectArray(w, "repositorySources", sources.GetRepositorySources(), [&w](const auto& s) {
        WriteMember(w, "integrationId", s.GetIntegrationId());
        WriteMember(w, "repository", s.GetRepository());
        WriteMember(w, "defaultBranch", s.GetDefaultBranch());
    });
    w.EndObject();
    w.Key("environmentConfiguration");
    w.StartObject();
    w.Key("network");
    w.StartObject();
    w.Key("allowedDomains");
    w.StartArray();
    for (const auto& d : code.GetEnvironmentConfiguration().GetNetwork().GetAllowedDomains()) w.String(d.c_str());
    w.EndArray();
    w.EndObject();
    w.Key("scanFrequency");
    // This value and the policy below are literals, not read from the request, so they must be
    // kept equal to what LargeUpdate sets.
    w.String("DAILY");
    w.Key("patchCreationPolicy");
    w.String("ENABLED");
    // The four closings end environmentConfiguration, codeConfiguration, configuration and the
    // root, in that order.
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndObject();
}

}  // namespace VexaBench
