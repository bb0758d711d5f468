#pragma once

namespace Vexa {
namespace Utils {
class EnumParseOverflowContainer;
}  // namespace Utils

// The process-wide store of enumeration names outside the models, or null when none is installed.
// A container is installed from the start of the process.
Utils::EnumParseOverflowContainer* GetEnumOverflowContainer();

// Installs the process-wide container (a no-op when one is installed). It starts empty.
void InstallEnumOverflowContainer();

// Uninstalls the container and forgets the names it held: GetEnumOverflowContainer() answers null
// afterwards. The container object itself stays alive, so a thread that fetched it just before
// keeps using a valid (emptied) container.
void RemoveEnumOverflowContainer();

}  // namespace Vexa
