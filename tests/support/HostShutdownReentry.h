#pragma once
// Rows of the host-parts table (HostPartsTable.h) for host parts that a service client's shutdown
// runs while calls are still in flight: they may wait for those calls, which end under the
// client's shutdown lock, so the shutdown runs them outside it. Written as a host writes them
// against the public headers only; each row runs in a child process with an alarm.

#include "HostServiceParts.h"

#include <vexa/core/utils/threading/Executor.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VexaTest {
namespace HostParts {
namespace ShutdownReentry {

// A host transport whose transfers wait until WakeTransfersInFlight says their client aborted them,
// as a transport waiting for its peer does.
class WaitsUntilWoken : public ScriptedTransport {
public:
    WaitsUntilWoken()
        : ScriptedTransport({200}, ServiceParts::kServed.body,
                            [this](int, const std::shared_ptr<Vexa::Http::HttpRequest>& request,
                                   std::shared_ptr<Vexa::Http::HttpResponse>& answer) {
                                std::unique_lock<std::mutex> lock(m_mutex);
                                m_entered = true;
                                m_woken.wait(lock, [this] { return m_wakes > 0; });
                                answer = std::make_shared<Vexa::Http::HttpResponse>(request);
                                answer->SetClientError(Vexa::Client::CoreErrors::USER_CANCELLED, "woken");
                                return true;
                            }) {}
    void WakeTransfersInFlight() override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_wakes;
        m_woken.notify_all();
    }
    bool Entered() {
        for (int i = 0; i < 2000; ++i) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (m_entered) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_entered = false;
    int m_wakes = 0;
};

// The client's own executor runs a call that is still in flight at the shutdown's limit: the
// executor's destructor waits for it, the call waits for the transport to be woken.
inline std::string AnExecutorWaitingForItsCall() {
    const auto transport = std::make_shared<WaitsUntilWoken>();
    Vexa::Utils::Threading::Executor* executor = nullptr;
    ServiceParts::ServiceClient service(ServiceParts::kServed, [&](Vexa::Client::ClientConfiguration& c) {
        c.httpClient = transport;
        c.clientShutdownTimeoutMs = 50;
        auto own = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
        executor = own.get();
        c.executor = std::move(own);
    });
    std::atomic<bool> ended{false};
    if (!executor->Submit([&] {
            (void)service.ListRoles();
            ended = true;
        })) {
        return "the executor refused the call";
    }
    if (!transport->Entered()) return "the call never reached the transport";
    service.client.reset();
    return Expect(ended.load(), "the call did not end before the client was destroyed");
}

inline std::vector<Row> ShutdownReentryRowList() {
    return {InChildWithAlarm("shutdown: the client's executor waits for a call still in flight",
                             AnExecutorWaitingForItsCall, 20)};
}

}  // namespace ShutdownReentry

inline Section ShutdownReentryRows() {
    return {"a client's shutdown and the parts that wait for its calls", ShutdownReentry::ShutdownReentryRowList()};
}

}  // namespace HostParts
}  // namespace VexaTest
