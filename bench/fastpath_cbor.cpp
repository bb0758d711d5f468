// Typed CBOR read of a ~1 MB result, side by side with a hand-written reader over the same bytes:
// - TypedRead: what an operation does with the body (CborValue, protocol result, then
//   GetAccessGrantResult read from it);
// - HandReader: plain structs with the same members filled straight from a kivo decoder over the
//   bytes (texts, lists, maps, enumerations as enum values, the timestamp as a time value; an
//   unknown key's item skipped whole), the lean reader the typed read is measured against;
// - HandReaderTryPop: the same reader taking texts, map heads and array heads with the decoder's
//   TryPop entry points (the ones the typed read uses) instead of its PopNext ones;
// - Walk: the decoder visiting every item and building nothing, for scale.
// Every row reports the allocations per read (this program's malloc).

#include "fastpath_allocations.h"

#include <vexa/core/client/StreliaWebServiceResult.h>
#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/kivo/cbor/Cbor.h>
#include <vexa/skyrellulvar/model/GetAccessGrantResult.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Vexa::Kivo;
using namespace Vexa::Kivo::Cbor;

namespace {

// Number of scopedActions entries Body() writes. The typed and hand-reader rows compare what they
// read with this same constant, so changing it resizes the input and the check together.
constexpr int kScopes = 2300;

void Text(CborEncoder& e, const char* text) { e.WriteText(ByteCursorFromCString(text)); }

// Each start call announces how many items follow and nothing closes a container, so every count
// must match the writes below it. A map counts pairs: the 3 here stands for actions, resources and
// contextConditions, six items in all. Adding a member without raising its count would make the
// decoder take later items for the wrong container.
void WriteScope(CborEncoder& e, int i) {
    // The longer of the two names, the audit one, takes 56 characters plus the terminator, so 96
    // leaves room. The buffer is reused for the second name, which relies on WriteText being done
    // with the bytes when it returns.
    char kelm[96];
    e.WriteMapStart(3);
    Text(e, "actions");
    e.WriteArrayStart(3);
    Text(e, "logs:Read");
    Text(e, "logs:Write");
    Text(e, "metrics:Read");
    Text(e, "resources");
    e.WriteArrayStart(1);
    // Five pairs: resourceType, resourceKelms, tags, signalTypes and rowScopeGroups.
    e.WriteMapStart(5);
    Text(e, "resourceType");
    Text(e, "log-group");
    Text(e, "resourceKelms");
    e.WriteArrayStart(2);
    std::snprintf(kelm, sizeof kelm, "kelm:skyrell:north-1:123456789012:log-group/app-%06d", i);
    Text(e, kelm);
    std::snprintf(kelm, sizeof kelm, "kelm:skyrell:north-1:123456789012:log-group/audit-%06d", i);
    Text(e, kelm);
    Text(e, "tags");
    e.WriteMapStart(2);
    Text(e, "env");
    Text(e, "production");
    Text(e, "team");
    Text(e, "observability");
    Text(e, "signalTypes");
    e.WriteArrayStart(2);
    Text(e, "LOGS");
    Text(e, "TRACES");
    Text(e, "rowScopeGroups");
    // A list of groups, each a list of rows: here one group holding one row, whose map has the
    // three members field, operator and values.
    e.WriteArrayStart(1);
    e.WriteArrayStart(1);
    e.WriteMapStart(3);
    Text(e, "field");
    Text(e, "service");
    Text(e, "operator");
    Text(e, "IN");
    Text(e, "values");
    e.WriteArrayStart(2);
    Text(e, "checkout");
    Text(e, "payments");
    Text(e, "contextConditions");
    e.WriteMapStart(1);
    Text(e, "sourceIp");
    e.WriteArrayStart(2);
    Text(e, "10.0.0.0/8");
    Text(e, "192.168.0.0/16");
}

const std::string& Body() {
    // Built once, on the first call, and kept until the program ends, so the references and
    // cursors the rows take into it stay valid.
    static const std::string body = [] {
        CborEncoder e(ApiAllocator());
        e.WriteMapStart(1);
        Text(e, "accessGrant");
        // Nine members, scopedActions last. The reader also knows accountId, createdBy and
        // updatedAt, which are not written here, so those fields keep their defaults in every run.
        e.WriteMapStart(9);
        Text(e, "grantId");
        Text(e, "grant-0001");
        Text(e, "grantKelm");
        Text(e, "kelm:skyrell:north-1:123456789012:grant/grant-0001");
        Text(e, "name");
        Text(e, "observability readers");
        Text(e, "domainId");
        Text(e, "dom-123456");
        Text(e, "permission");
        Text(e, "CUSTOM");
        Text(e, "grantType");
        Text(e, "CUSTOMER_MANAGED");
        Text(e, "createdAt");
        // Tag 1 marks the number after it as seconds since the epoch. Tag and number together form
        // one data item, so they count as the single value of createdAt.
        e.WriteTag(1);
        e.WriteUInt(1700000000);
        Text(e, "spaceId");
        Text(e, "spc-123456");
        Text(e, "scopedActions");
        e.WriteArrayStart(kScopes);
        for (int i = 0; i < kScopes; ++i) WriteScope(e, i);
        // The cursor refers to the encoder's data, and the encoder is destroyed when the lambda
        // returns, so the bytes are copied into the string first.
        const ByteCursor out = e.GetEncodedData();
        return std::string(reinterpret_cast<const char*>(out.ptr), out.len);
    }();
    return body;
}

// Built before the runs, so that no row (nor an instruction count of one) pays for it.
const bool kBodyBuilt = !Body().empty();

// ---- the hand-written reader ----

enum class Permission { NotSet, SpaceAdmin, Read, ReadWriteDelete, Custom };
// The enumerators of these types must stay in the order of the name tables in Grant() and
// Resource(): Enum() turns a table index into a value by adding 1, with 0 kept for NotSet.
enum class GrantType { NotSet, ServiceManaged, CustomerManaged };
enum class Signal { NotSet, Logs, Traces };
enum class Operator { NotSet, In };

struct PlainRowScope {
    std::string field;
    Operator op = Operator::NotSet;
    std::vector<std::string> values;
};
struct PlainResourceScope {
    std::string resourceType;
    std::vector<std::string> resourceKelms;
    std::map<std::string, std::string> tags;
    std::vector<Signal> signalTypes;
    std::vector<std::vector<PlainRowScope>> rowScopeGroups;
};
struct PlainScopedActions {
    std::vector<std::string> actions;
    std::vector<PlainResourceScope> resources;
    std::map<std::string, std::vector<std::string>> contextConditions;
};
// The defaults double as "not in the input": a member whose key never appears keeps its empty
// text, NotSet or 0. The times are seconds since the epoch.
struct PlainGrant {
    std::string grantId, grantKelm, name, accountId, domainId, createdBy, spaceId;
    Permission permission = Permission::NotSet;
    GrantType grantType = GrantType::NotSet;
    double createdAt = 0, updatedAt = 0;
    std::vector<PlainScopedActions> scopedActions;
};

// Read(), Grant(), Scoped() and Resource() descend through the nesting and all advance the one
// decoder m_d. Each must therefore consume exactly the item it was called for, or the next key
// would be read from the wrong place. A false result travels straight up and ends the read,
// leaving the struct partly filled. The parameter is a compile-time constant, so each
// instantiation uses one family of pops.
template <bool kTryPop>
class HandReader {
public:
    // The decoder reads from the string's own storage, so the string must outlive the reader and
    // stay unchanged while it reads.
    explicit HandReader(const std::string& bytes)
        : m_d(ByteCursorFromArray(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {}

    // Everything the reading calls is inlined into it, and every name comparison folds its length:
    // left to itself, the compiler inlines a template's members less than it did those of the plain
    // class this reader was before it took the pops as a parameter.
    __attribute__((flatten)) bool Read(PlainGrant& grant) {
        std::uint64_t n = 0;
        if (!MapStart(n)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            ByteCursor key;
            if (!Key(key)) return false;
            if (Is(key, "accessGrant")) {
                if (!Grant(grant)) return false;
            } else if (!m_d.ConsumeNextWholeDataItem()) {
                return false;
            }
        }
        // Bytes left over after the outer map make the read fail, so true means the whole buffer
        // was accounted for.
        return m_d.GetRemainingLength() == 0;
    }

private:
    // The length is compared first, so memcmp never reads past the end of the key, which has no
    // terminator.
    __attribute__((always_inline)) static bool Is(const ByteCursor& key, const char* name) {
        const std::size_t length = std::strlen(name);
        return key.len == length && std::memcmp(key.ptr, name, length) == 0;
    }
    // On success n is the number of key and value pairs, not of items. In the PopNext form the
    // comma expression stores the count and yields true.
    bool MapStart(std::uint64_t& n) {
        if (kTryPop) return m_d.TryPopMapStart(n);
        const auto count = m_d.PopNextMapStart();
        return count ? (n = *count, true) : false;
    }
    bool ArrayStart(std::uint64_t& n) {
        if (kTryPop) return m_d.TryPopArrayStart(n);
        const auto count = m_d.PopNextArrayStart();
        return count ? (n = *count, true) : false;
    }
    // The result is a cursor into the body rather than a copy, so comparing names allocates
    // nothing. Enum() uses it for values as well.
    bool Key(ByteCursor& key) {
        if (kTryPop) return m_d.TryPopTextVal(key);
        const auto text = m_d.PopNextTextVal();
        return text ? (key = *text, true) : false;
    }
    bool String(std::string& out) {
        if (kTryPop) {
            ByteCursor text;
            if (!m_d.TryPopTextVal(text)) return false;
            out.assign(reinterpret_cast<const char*>(text.ptr), text.len);
            return true;
        }
        const auto text = m_d.PopNextTextVal();
        if (!text) return false;
        out.assign(reinterpret_cast<const char*>(text->ptr), text->len);
        return true;
    }
    // The vector gets its final size from the array head before any text is read, so it is
    // allocated once instead of growing, and the elements are then filled in place.
    bool Strings(std::vector<std::string>& out) {
        std::uint64_t n = 0;
        if (!ArrayStart(n)) return false;
        out.resize(n);
        for (auto& s : out)
            if (!String(s)) return false;
        return true;
    }
    // A tag is dropped without looking at its number, then an unsigned integer or a float is taken
    // as the time: tag 1 with 1700000000 gives 1700000000.0. A value of another kind is skipped
    // whole, which leaves out as it was and still counts as success if the skip works.
    bool Time(double& out) {
        if (m_d.PeekType() == CborType::Tag) m_d.PopNextTagVal();
        const auto kind = m_d.PeekType();
        if (kind == CborType::UInt) return out = static_cast<double>(*m_d.PopNextUnsignedIntVal()), true;
        if (kind == CborType::Float) return out = *m_d.PopNextFloatVal(), true;
        return m_d.ConsumeNextWholeDataItem();
    }
    // The position in names decides the value: "CUSTOM" is at index 3 of kPermission, so it
    // becomes 4, Permission::Custom. A text not in the table gives NotSet and is no error; only an
    // item that cannot be read as text fails.
    template <typename E, std::size_t N>
    bool Enum(E& out, const char* const (&names)[N]) {
        ByteCursor text;
        if (!Key(text)) return false;
        out = E::NotSet;
        for (std::size_t i = 0; i < N; ++i)
            if (Is(text, names[i])) out = static_cast<E>(i + 1);
        return true;
    }

    // Members may come in any order, since each key is tested against the known names in turn.
    bool Grant(PlainGrant& g) {
        static const char* const kPermission[] = {"SPACE_ADMIN", "READ", "READ_WRITE_DELETE", "CUSTOM"};
        static const char* const kGrantType[] = {"SERVICE_MANAGED", "CUSTOMER_MANAGED"};
        std::uint64_t n = 0;
        if (!MapStart(n)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            ByteCursor k;
            if (!Key(k)) return false;
            // Has no initial value, so every branch of the chain has to set it, the last else
            // included.
            bool ok;
            if (Is(k, "grantId")) ok = String(g.grantId);
            else if (Is(k, "grantKelm")) ok = String(g.grantKelm);
            else if (Is(k, "name")) ok = String(g.name);
            else if (Is(k, "accountId")) ok = String(g.accountId);
            else if (Is(k, "domainId")) ok = String(g.domainId);
            else if (Is(k, "createdBy")) ok = String(g.createdBy);
            else if (Is(k, "spaceId")) ok = String(g.spaceId);
            else if (Is(k, "permission")) ok = Enum(g.permission, kPermission);
            else if (Is(k, "grantType")) ok = Enum(g.grantType, kGrantType);
            else if (Is(k, "createdAt")) ok = Time(g.createdAt);
            else if (Is(k, "updatedAt")) ok = Time(g.updatedAt);
            else if (Is(k, "scopedActions")) {
                std::uint64_t count = 0;
                ok = ArrayStart(count);
                g.scopedActions.resize(count);
                // The vector is already at its final size, so the references stay valid during the
                // loop. After a first failure the && keeps Scoped() from being called again, and
                // the check below returns false.
                for (auto& s : g.scopedActions) ok = ok && Scoped(s);
            } else ok = m_d.ConsumeNextWholeDataItem();
            // Also reached for unknown keys, whose value was consumed whole above: without that,
            // the next Key() would meet the value instead of a key.
            if (!ok) return false;
        }
        return true;
    }

    bool Scoped(PlainScopedActions& s) {
        std::uint64_t n = 0;
        if (!MapStart(n)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            ByteCursor k;
            if (!Key(k)) return false;
            bool ok;
            if (Is(k, "actions")) ok = Strings(s.actions);
            else if (Is(k, "resources")) {
                std::uint64_t count = 0;
                ok = ArrayStart(count);
                s.resources.resize(count);
                for (auto& r : s.resources) ok = ok && Resource(r);
            } else if (Is(k, "contextConditions")) {
                std::uint64_t count = 0;
                ok = MapStart(count);
                for (std::uint64_t j = 0; ok && j < count; ++j) {
                    std::string name;
                    // The && fixes the order: the name is popped before the map entry is made and
                    // its list read. A name seen twice would reuse its entry, and the second list
                    // would replace the first.
                    ok = String(name) && Strings(s.contextConditions[name]);
                }
            } else ok = m_d.ConsumeNextWholeDataItem();
            if (!ok) return false;
        }
        return true;
    }

    // The deepest level: the rows inside rowScopeGroups are read here in nested loops rather than
    // by a method of their own.
    bool Resource(PlainResourceScope& r) {
        static const char* const kSignal[] = {"LOGS", "TRACES"};
        static const char* const kOperator[] = {"IN"};
        std::uint64_t n = 0;
        if (!MapStart(n)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            ByteCursor k;
            if (!Key(k)) return false;
            bool ok;
            if (Is(k, "resourceType")) ok = String(r.resourceType);
            else if (Is(k, "resourceKelms")) ok = Strings(r.resourceKelms);
            else if (Is(k, "tags")) {
                std::uint64_t count = 0;
                ok = MapStart(count);
                for (std::uint64_t j = 0; ok && j < count; ++j) {
                    std::string name;
                    ok = String(name) && String(r.tags[name]);
                }
            } else if (Is(k, "signalTypes")) {
                std::uint64_t count = 0;
                ok = ArrayStart(count);
                r.signalTypes.resize(count);
                for (auto& s : r.signalTypes) ok = ok && Enum(s, kSignal);
            } else if (Is(k, "rowScopeGroups")) {
                std::uint64_t groups = 0;
                ok = ArrayStart(groups);
                r.rowScopeGroups.resize(groups);
                // These loops do not return on failure; they run on with ok false and read nothing
                // more, until the check at the end of the member loop returns.
                for (auto& group : r.rowScopeGroups) {
                    std::uint64_t count = 0;
                    ok = ok && ArrayStart(count);
                    // Once something has failed the group is left empty, so the row loop below has
                    // nothing to visit.
                    group.resize(ok ? count : 0);
                    for (auto& row : group) {
                        std::uint64_t members = 0;
                        ok = ok && MapStart(members);
                        for (std::uint64_t m = 0; ok && m < members; ++m) {
                            ByteCursor key;
                            ok = Key(key);
                            // Key did not yield a name, so key must not be compared. The break
                            // leaves only the loop over this row's members.
                            if (!ok) break;
                            if (Is(key, "field")) ok = String(row.field);
                            else if (Is(key, "operator")) ok = Enum(row.op, kOperator);
                            else if (Is(key, "values")) ok = Strings(row.values);
                            else ok = m_d.ConsumeNextWholeDataItem();
                        }
                    }
                }
            } else ok = m_d.ConsumeNextWholeDataItem();
            if (!ok) return false;
        }
        return true;
    }

    // The decoder's position is the reader's whole state and is never rewound, so one reader
    // serves one Read(); HandRead() makes a new one for each iteration.
    CborDecoder m_d;
};

// ---- the rows ----

using Protocol = Vexa::StreliaWebServiceResult<Vexa::Utils::Cbor::CborValue>;

// Counting stops first because the statements after it can allocate themselves, for instance when
// the counter's entry is created. The byte count covers all iterations, from which the library
// derives the throughput.
void Finish(benchmark::State& state, VexaBench::AllocationCount& allocations) {
    allocations.Stop();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Body().size()));
    state.counters["allocs"] = allocations.PerIteration(state);
}

void BM_Cbor_TypedRead(benchmark::State& state) {
    const std::string& body = Body();
    VexaBench::AllocationCount allocations;
    for (auto _ : state) {
        // The CborValue is made from the bytes inside the loop, so decoding is part of the
        // measurement, as are the one-entry header collection and the result's destruction at the
        // end of each iteration.
        const Vexa::SkyrellUlvar::Model::GetAccessGrantResult result(
            Protocol(Vexa::Utils::Cbor::CborValue(body), {{"x-zelq-requestid", "req-1"}}, 200));
        if (result.GetAccessGrant().GetScopedActions().size() != static_cast<std::size_t>(kScopes))
            state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(&result);
    }
    Finish(state, allocations);
}

// The grant is new in each iteration, so no capacity is carried over from the previous read and
// every read pays for its own allocations, and for freeing them.
template <bool kTryPop>
void HandRead(benchmark::State& state) {
    const std::string& body = Body();
    VexaBench::AllocationCount allocations;
    for (auto _ : state) {
        PlainGrant grant;
        if (!HandReader<kTryPop>(body).Read(grant) || grant.scopedActions.size() != static_cast<std::size_t>(kScopes))
            state.SkipWithError("hand reader failed");
        benchmark::DoNotOptimize(&grant);
    }
    Finish(state, allocations);
}

void BM_Cbor_HandReader(benchmark::State& state) { HandRead<false>(state); }
void BM_Cbor_HandReaderTryPop(benchmark::State& state) { HandRead<true>(state); }

// The body is a single outer map, so one call passes over everything nested in it. The remaining
// length must then be 0, which shows that the walk reached the end.
void BM_Cbor_Walk(benchmark::State& state) {
    const std::string& body = Body();
    VexaBench::AllocationCount allocations;
    for (auto _ : state) {
        CborDecoder d(ByteCursorFromArray(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
        if (!d.ConsumeNextWholeDataItem() || d.GetRemainingLength() != 0) state.SkipWithError("walk failed");
    }
    Finish(state, allocations);
}

// Unless VEXA_BENCH_ITERATIONS is set, Apply leaves a row as it is and the library chooses the
// number of iterations.
BENCHMARK(BM_Cbor_TypedRead)->Unit(benchmark::kMicrosecond)->Apply(VexaBench::FixedIterations);
BENCHMARK(BM_Cbor_HandReader)->Unit(benchmark::kMicrosecond)->Apply(VexaBench::FixedIterations);
BENCHMARK(BM_Cbor_HandReaderTryPop)->Unit(benchmark::kMicrosecond)->Apply(VexaBench::FixedIterations);
BENCHMARK(BM_Cbor_Walk)->Unit(benchmark::kMicrosecond)->Apply(VexaBench::FixedIterations);

}  // namespace

// The body already exists when main starts, because initializing kBodyBuilt called Body().
BENCHMARK_MAIN();
