#include <vexa/core/utils/UUID.h>
#include <vexa/core/utils/UUIDRandomSources.h>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace Vexa {
namespace Utils {
namespace UUID {

namespace {

bool GeneratorBytes(unsigned char* bytes, std::size_t size) {
    if (RAND_bytes(bytes, static_cast<int>(size)) == 1) return true;
    ERR_clear_error();  // the failure is answered here; it must not surface in a later TLS call
    return false;
}

// Reads the device itself, whole: a short read is continued, an interrupted one repeated. Only a
// character device counts (a regular file put in its place is no random source).
bool DeviceBytes(unsigned char* bytes, std::size_t size) {
    int fd;
    do {
        fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat status;
    bool ok = ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
    std::size_t got = 0;
    while (ok && got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

std::atomic<RandomSource> g_primary{&GeneratorBytes};
std::atomic<RandomSource> g_fallback{&DeviceBytes};

}  // namespace

void SetRandomSourcesForTesting(RandomSource primary, RandomSource fallback) {
    g_primary.store(primary ? primary : &GeneratorBytes);
    g_fallback.store(fallback ? fallback : &DeviceBytes);
}

bool RandomUUID(std::string& text) {
    unsigned char bytes[16];
    if (!g_primary.load()(bytes, sizeof bytes) && !g_fallback.load()(bytes, sizeof bytes)) return false;
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // variant 10
    static const char digits[] = "0123456789abcdef";
    char out[36];
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        out[at++] = digits[bytes[i] >> 4];
        out[at++] = digits[bytes[i] & 0x0f];
    }
    text.assign(out, sizeof out);
    return true;
}

std::string RandomUUID() {
    std::string text;
    RandomUUID(text);
    return text;
}

}  // namespace UUID
}  // namespace Utils
}  // namespace Vexa
