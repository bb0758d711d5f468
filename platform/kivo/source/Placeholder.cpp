// Replaced as the common-runtime sources land.
namespace Vexa { namespace Kivo { int KivoLibraryVersion() { return 1; } } }
