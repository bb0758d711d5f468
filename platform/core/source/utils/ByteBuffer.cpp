#include <vexa/core/utils/ByteBuffer.h>

#include <vexa/core/utils/memory/Memory.h>

namespace Vexa {
namespace Utils {

void CryptoBuffer::Zero() {
    // The storage block holds exactly m_capacity bytes (Array allocates the length it is given).
    if (m_data != nullptr) Vexa::Security::SecureMemClear(m_data, m_capacity);
}

}  // namespace Utils
}  // namespace Vexa
