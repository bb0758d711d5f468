#include <vexa/core/http/Scheme.h>

namespace Vexa {
namespace Http {

const char* SchemeToString(Scheme scheme) { return scheme == Scheme::HTTP ? "http" : "https"; }

}  // namespace Http
}  // namespace Vexa
