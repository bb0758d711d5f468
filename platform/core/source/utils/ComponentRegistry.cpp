#include <vexa/core/utils/ComponentRegistry.h>

#include <algorithm>
#include <mutex>

namespace Vexa {
namespace Utils {
namespace ComponentRegistry {

namespace ComponentRegistryDetail {

struct Component {
    std::string name;
    void* component;
    ComponentShutdownFn shutdown;
};

struct Registry {
    // Recursive: a shutdown function that runs under the lock may register or deregister.
    std::recursive_mutex mutex;
    std::vector<Component> components;

    std::vector<Component>::iterator Find(void* component) {
        return std::find_if(components.begin(), components.end(),
                            [component](const Component& c) { return c.component == component; });
    }
};

// Never destroyed: clients held in static objects deregister during static destruction.
Registry& TheRegistry() {
    static auto* const registry = new Registry();
    return *registry;
}

}  // namespace ComponentRegistryDetail

void RegisterComponent(const char* name, void* component, ComponentShutdownFn shutdown) {
    if (component == nullptr) return;
    auto& registry = ComponentRegistryDetail::TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    auto found = registry.Find(component);
    ComponentRegistryDetail::Component entry{name ? name : "", component, shutdown};
    if (found != registry.components.end()) *found = std::move(entry);
    else registry.components.push_back(std::move(entry));
}

void DeRegisterComponent(void* component) {
    auto& registry = ComponentRegistryDetail::TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    auto found = registry.Find(component);
    if (found != registry.components.end()) registry.components.erase(found);
}

void ShutdownRegisteredComponents(std::int64_t timeoutMs) {
    auto& registry = ComponentRegistryDetail::TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    // Work on a copy: a shutdown function may change the list. A component that an earlier
    // shutdown function deregistered is skipped.
    const std::vector<ComponentRegistryDetail::Component> snapshot = registry.components;
    for (const auto& entry : snapshot) {
        auto current = registry.Find(entry.component);
        if (current == registry.components.end() || current->shutdown == nullptr) continue;
        current->shutdown(entry.component, timeoutMs);
    }
}

std::vector<std::string> RegisteredComponentNames() {
    auto& registry = ComponentRegistryDetail::TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    std::vector<std::string> names;
    names.reserve(registry.components.size());
    for (const auto& entry : registry.components) names.push_back(entry.name);
    return names;
}

}  // namespace ComponentRegistry
}  // namespace Utils
}  // namespace Vexa
