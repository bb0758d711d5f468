/*
 * On destruction, takes one off the counter and wakes waiters on m_cv, holding m_mutex throughout
 * if one is set.
 */
#include <vexa/core/utils/RAIICounter.h>

namespace Vexa {
namespace Utils {

RAIICounter::~RAIICounter() {
    if (m_mutex != nullptr) {
        std::lock_guard<std::mutex> lock(*m_mutex);
        Release();
    } else {
        Release();
    }
}

void RAIICounter::Release() {
    m_counter.fetch_sub(1, std::memory_order_acq_rel);
    if (m_cv != nullptr) m_cv->notify_all();
}

}  // namespace Utils
}  // namespace Vexa
