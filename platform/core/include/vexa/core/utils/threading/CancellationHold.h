#pragma once

#include <pthread.h>

namespace Vexa {
namespace Utils {
namespace Threading {

// Holds the calling thread's cancellation back for its scope. A pthread_cancel that arrives meanwhile
// only marks the thread, which acts on it at its first cancellation point after the scope; the state
// the thread had is put back at the end (a thread that had disabled cancellation keeps it disabled).
// For the waits of a client's end and of an executor's destructor: a forced unwind cannot leave a
// destructor (it is noexcept: std::terminate), and one that left a shutdown half way would leave the
// client half torn down.
class CancellationHold {
public:
    CancellationHold() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_outer); }
    ~CancellationHold() { pthread_setcancelstate(m_outer, nullptr); }
    CancellationHold(const CancellationHold&) = delete;
    CancellationHold& operator=(const CancellationHold&) = delete;

private:
    int m_outer = PTHREAD_CANCEL_ENABLE;
};

}  // namespace Threading
}  // namespace Utils
}  // namespace Vexa
