#pragma once

#include <map>
#include <shared_mutex>
#include <string>

namespace Vexa {
namespace Utils {

// Keeps the names that arrived for an enumeration but are not among its modelled names, under
// their name hash (HashingUtils::HashString), so that the hash can stand in for the value and be
// turned back into the same name. Safe for concurrent use. Entries are never removed while the
// container is in use; Clear() forgets them all.
class EnumParseOverflowContainer {
public:
    // Keeps `name` under `hashCode`. A hash that already holds a name keeps its first name.
    void StoreOverflow(int hashCode, const std::string& name);
    // The name kept under `hashCode`, or an empty text when there is none.
    std::string RetrieveOverflow(int hashCode) const;
    void Clear();

private:
    friend struct EnumOverflowAtFork;  // reaches the process-wide container's lock, held over a fork

    mutable std::shared_mutex m_mutex;
    std::map<int, std::string> m_overflowMap;
};

}  // namespace Utils
}  // namespace Vexa
