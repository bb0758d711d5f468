#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vexa {
namespace Utils {
// Process-wide registry of live service clients, so that a host can shut them all down at once.
// Clients register on construction and deregister on destruction. Thread-safe.
namespace ComponentRegistry {

// Shuts one component down; the time limit is the longest wait for its calls in flight, in
// milliseconds (-1: the component's own configured limit).
using ComponentShutdownFn = void (*)(void* component, std::int64_t timeoutMs);

// Registers `component` under `name` (several components may share a name). Registering a
// component again replaces its name and shutdown function. A null component is ignored.
void RegisterComponent(const char* name, void* component, ComponentShutdownFn shutdown);
// Forgets `component`; unknown components are ignored.
void DeRegisterComponent(void* component);

// Calls the shutdown function of every registered component once, in registration order, with
// `timeoutMs`. Components stay registered (they deregister when destroyed). The registry stays
// locked during the calls, so a component cannot finish deregistering (and be freed) while its
// shutdown function runs; a shutdown function may itself register or deregister components.
void ShutdownRegisteredComponents(std::int64_t timeoutMs);

// Names of the registered components, in registration order.
std::vector<std::string> RegisteredComponentNames();

}  // namespace ComponentRegistry
}  // namespace Utils
}  // namespace Vexa
