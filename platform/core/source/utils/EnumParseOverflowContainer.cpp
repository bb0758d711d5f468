#include <vexa/core/utils/EnumParseOverflowContainer.h>

#include <mutex>

namespace Vexa {
namespace Utils {

void EnumParseOverflowContainer::StoreOverflow(int hashCode, const std::string& name) {
    {
        // The same few names arrive again and again; only a new one takes the exclusive lock.
        std::shared_lock<std::shared_mutex> readLock(m_mutex);
        if (m_overflowMap.count(hashCode) != 0) return;
    }
    std::unique_lock<std::shared_mutex> writeLock(m_mutex);
    m_overflowMap.emplace(hashCode, name);
}

std::string EnumParseOverflowContainer::RetrieveOverflow(int hashCode) const {
    std::shared_lock<std::shared_mutex> readLock(m_mutex);
    auto found = m_overflowMap.find(hashCode);
    return found != m_overflowMap.end() ? found->second : std::string();
}

void EnumParseOverflowContainer::Clear() {
    std::unique_lock<std::shared_mutex> writeLock(m_mutex);
    m_overflowMap.clear();
}

}  // namespace Utils
}  // namespace Vexa
