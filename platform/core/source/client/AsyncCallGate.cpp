#include <vexa/core/client/AsyncCallGate.h>
#include <vexa/core/utils/ForkParts.h>
#include <vexa/core/utils/threading/CancellationHold.h>
#include <vexa/core/utils/threading/Executor.h>

#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace Vexa {
namespace Client {

namespace {

struct GateTable {
    std::shared_mutex mutex;
    std::unordered_map<const void*, std::shared_ptr<AsyncCallGate>> gates;
};

GateTable& Table() {
    static GateTable* table = new GateTable();  // never destroyed: clients may outlive static teardown
    static Utils::ForkHeldLock<std::shared_mutex> heldOverFork(table->mutex);
    return *table;
}

// The passes the current thread holds, innermost first (a handler may start a call that an
// executor runs at once on the same thread).
thread_local AsyncCallGate::Pass* t_innermostPass = nullptr;

}  // namespace

AsyncCallGate::AsyncCallGate(std::shared_ptr<Utils::Threading::Executor> executor) : m_executor(std::move(executor)) {}

AsyncCallGate::~AsyncCallGate() = default;

bool AsyncCallGate::Open(const void* client, std::shared_ptr<Utils::Threading::Executor> executor) noexcept {
    std::shared_ptr<AsyncCallGate> gate;
    std::shared_ptr<AsyncCallGate> replaced;
    try {
        gate = std::make_shared<AsyncCallGate>(std::move(executor));
        GateTable& table = Table();
        std::unique_lock<std::shared_mutex> lock(table.mutex);
        auto& slot = table.gates[client];
        replaced = std::move(slot);
        slot = std::move(gate);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::shared_ptr<AsyncCallGate> AsyncCallGate::Find(const void* client) noexcept {
    GateTable& table = Table();
    std::shared_lock<std::shared_mutex> lock(table.mutex);
    const auto found = table.gates.find(client);
    return found == table.gates.end() ? nullptr : found->second;
}

void AsyncCallGate::Close(const void* client) noexcept {
    // Part of a client's end (see ClientWithAsyncTemplateMethods): its waits are no cancellation
    // points, or the forced unwind of a cancelled thread would meet noexcept.
    const Utils::Threading::CancellationHold hold;
    std::shared_ptr<AsyncCallGate> gate;
    {
        GateTable& table = Table();
        std::unique_lock<std::shared_mutex> lock(table.mutex);
        const auto found = table.gates.find(client);
        if (found == table.gates.end()) return;
        gate = std::move(found->second);
        table.gates.erase(found);
    }
    std::shared_ptr<Utils::Threading::Executor> executor;
    {
        const std::size_t own = gate->PassesOfThisThread();
        std::unique_lock<std::mutex> lock(gate->m_mutex);
        gate->m_open = false;
        gate->m_idle.wait(lock, [&] { return gate->m_passes <= own; });
        executor = std::move(gate->m_executor);
    }
    // Released outside the gate's lock: the last holder of a pool runs its queued tasks here,
    // and they pass this (closed) gate.
    executor.reset();
}

std::shared_ptr<Utils::Threading::Executor> AsyncCallGate::TakeExecutor(const void* client) noexcept {
    const std::shared_ptr<AsyncCallGate> gate = Find(client);
    if (!gate) return nullptr;
    std::lock_guard<std::mutex> lock(gate->m_mutex);
    return std::move(gate->m_executor);
}

std::shared_ptr<Utils::Threading::Executor> AsyncCallGate::GetExecutor() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open ? m_executor : nullptr;
}

std::size_t AsyncCallGate::PassesOfThisThread() const {
    std::size_t count = 0;
    for (const Pass* pass = t_innermostPass; pass != nullptr; pass = pass->m_previous) {
        if (&pass->m_gate == this && pass->m_open) ++count;
    }
    return count;
}

AsyncCallGate::Pass::Pass(AsyncCallGate& gate) noexcept : m_gate(gate), m_previous(t_innermostPass), m_open(false) {
    {
        std::lock_guard<std::mutex> lock(gate.m_mutex);
        if (gate.m_open) {
            ++gate.m_passes;
            m_open = true;
        }
    }
    t_innermostPass = this;
}

AsyncCallGate::Pass::~Pass() {
    t_innermostPass = m_previous;
    if (!m_open) return;
    std::lock_guard<std::mutex> lock(m_gate.m_mutex);
    --m_gate.m_passes;
    m_gate.m_idle.notify_all();
}

}  // namespace Client
}  // namespace Vexa
