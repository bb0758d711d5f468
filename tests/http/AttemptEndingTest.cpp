// An attempt cut at its call's deadline, end to end (client, curl and a server on 127.0.0.1): it
// ends at the deadline by the steady clock, never before it, though curl may end it a hair early
// (curl counts elapsed time in whole milliseconds that round up when its clock passes a whole
// second): such an attempt is held to the deadline before it returns.
// Deadlines here are not whole milliseconds from anything, and several attempts run at once. And
// the timeout curl is given for a hop, from a chosen time left.
#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include "../../platform/core/source/http/HopTimeout.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vexa::Client::ClientConfiguration;
using Vexa::Http::CurlHttpClient;
using Vexa::Http::HttpMethod;
using Vexa::Http::HttpRequest;
using Vexa::Http::URI;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A socket listening on 127.0.0.1 at a port of the system's choice, with `backlog`; `address` is
// where.
int Listen(int backlog, sockaddr_in& address) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, backlog);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return listener;
}

// A server on 127.0.0.1 that answers nothing in time: each connection has its request's head read,
// then is left silent, or (dripping) is sent a head and a body one byte a millisecond that never
// ends. It notes, by the steady clock, when the client closed each connection.
class HoldingServer {
public:
    explicit HoldingServer(bool dripping) : m_dripping(dripping) {
        sockaddr_in address{};
        m_listener = Listen(64, address);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~HoldingServer() {
        m_stop = true;
        m_acceptor.join();
        for (std::thread& connection : m_connections) connection.join();
        ::close(m_listener);
    }
    HoldingServer(const HoldingServer&) = delete;
    HoldingServer& operator=(const HoldingServer&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    void Accept() {
        while (!m_stop) {
            pollfd listening{m_listener, POLLIN, 0};
            if (::poll(&listening, 1, 20) <= 0) continue;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd >= 0) m_connections.emplace_back([this, fd] { Hold(fd); });
        }
    }
    void Hold(int fd) {
        std::string head;
        std::string target;  // once the head came whole
        char buffer[4096];
        bool sent = false;
        while (!m_stop) {
            pollfd peer{fd, POLLIN, 0};
            const int ready = ::poll(&peer, 1, m_dripping && sent ? 1 : 20);
            if (ready > 0) {
                const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
                if (got <= 0) break;  // closed by the client
                head.append(buffer, static_cast<std::size_t>(got));
            }
            const std::size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos && target.empty()) {
                const std::size_t space = head.find(' ');
                target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_targets.insert(target);
            }
            if (!m_dripping || target.empty()) continue;
            static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
            const std::string& piece = sent ? std::string("x") : answer;
            sent = true;
            if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
        }
        const Clock::time_point closed = Clock::now();
        ::close(fd);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!target.empty()) m_closes.emplace(target, closed);
        m_closed.notify_all();
    }

    const bool m_dripping;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;  // touched by the acceptor alone until it is joined
    std::mutex m_mutex;
    std::condition_variable m_closed;
    std::set<std::string> m_targets;                    // of the requests received
    std::map<std::string, Clock::time_point> m_closes;  // by the request's target
};

// A listener on 127.0.0.1 that never accepts, its queue of connections full: the kernel drops the
// first packet of any other connection to it, so none is made before the client gives up.
class FullListener {
public:
    FullListener() {
        sockaddr_in address{};
        m_listener = Listen(0, address);
        m_port = ntohs(address.sin_port);
        for (int& filler : m_fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
    }
    ~FullListener() {
        for (const int filler : m_fillers) ::close(filler);
        ::close(m_listener);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listener = -1;
    int m_port = 0;
    int m_fillers[8] = {};
};

// How long until `clock` next reads a whole second.
Clock::duration ToWholeSecond(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::nanoseconds(1000000000L - now.tv_nsec);
}

// What one attempt cut at its deadline gave.
struct Ending {
    std::string target;
    Clock::time_point deadline;
    Clock::time_point returned;
    std::string message;
};

// Runs one call per offset at once, each in a scope whose deadline is `base` plus its offset from
// when the calls start, and waits for them all.
std::vector<Ending> CutAtOnce(const CurlHttpClient& client, const std::string& url, std::chrono::milliseconds base,
                              const std::vector<std::chrono::microseconds>& offsets, int round) {
    std::vector<Ending> endings(offsets.size());
    std::vector<std::thread> callers;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        callers.emplace_back([&, i] {
            Ending& ending = endings[i];
            ending.target = "/held/" + std::to_string(round) + "/" + std::to_string(i);
            ending.deadline = start + base + offsets[i];
            const Vexa::Client::CallScope scope(ending.deadline);
            auto request = std::make_shared<HttpRequest>(URI(url + ending.target), HttpMethod::HTTP_GET);
            request->SetCallControl(Vexa::Client::CallScopeAccess::ControlOf(Vexa::Client::CallContext::Current()));
            const auto response = client.MakeRequest(request);
            ending.returned = Clock::now();
            ending.message = response->GetClientErrorMessage();
        });
    }
    for (std::thread& caller : callers) caller.join();
    return endings;
}

// Offsets of a tenth of a millisecond apart, so that what is left of some deadline when curl is
// given it is just short of a whole millisecond, and of others just over one.
std::vector<std::chrono::microseconds> Offsets() {
    std::vector<std::chrono::microseconds> offsets;
    for (int tenth = 0; tenth < 10; ++tenth) offsets.push_back(std::chrono::microseconds(50 + 100 * tenth));
    return offsets;
}

ClientConfiguration ManyConnections() {
    ClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    config.connectTimeoutMs = 2000;
    config.requestTimeoutMs = 10000;
    config.maxConnections = 16;
    return config;
}

// Each ending is the deadline's (the attempt cut, or on a loaded machine not sent), and came no
// sooner than its deadline.
void ExpectCutAtDeadline(const std::vector<Ending>& endings) {
    for (const Ending& ending : endings) {
        EXPECT_TRUE(ending.message.find("Operation timed out at the call's deadline (CallScope") != std::string::npos ||
                    ending.message.find("its call's deadline passed (CallScope)") != std::string::npos)
            << ending.message;
        EXPECT_GE(ending.returned, ending.deadline)
            << "returned "
            << std::chrono::duration_cast<std::chrono::microseconds>(ending.deadline - ending.returned).count()
            << " us before its deadline: " << ending.message;
    }
}

// An attempt curl ends a hair before its deadline (curl counts the time elapsed in whole
// milliseconds, rounded up where its clock passes a whole second, and looks again at every byte
// the server drips) still returns no sooner than its deadline. The calls are cut across a whole
// second of each monotonic clock (curl reads one of them), several rounds of each.
TEST(AttemptDeadline, AnAttemptCurlEndsAHairEarlyReturnsAtItsDeadline) {
    HoldingServer server(true);
    const CurlHttpClient client(ManyConnections());
    for (const clockid_t clock : {CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(clock == CLOCK_MONOTONIC ? "monotonic" : "raw") + " clock, round " +
                         std::to_string(round));
            // The deadlines fall 30 ms past the clock's next whole second.
            const Clock::duration next = ToWholeSecond(clock);
            std::this_thread::sleep_for(next > 80ms ? next - 70ms : next + 930ms);
            ExpectCutAtDeadline(CutAtOnce(client, server.BaseUrl(), 100ms, Offsets(), round));
        }
    }
}

// An attempt whose deadline comes while its connection is still being made (curl then says that it
// could not connect, or resolve its host, with a timeout; a loaded machine can be that slow on
// 127.0.0.1) ends as one cut at its deadline: named so, and no sooner.
TEST(AttemptDeadline, AnAttemptCutWhileItsConnectionIsMadeNamesItsDeadline) {
    FullListener listener;
    ClientConfiguration config = ManyConnections();
    config.connectTimeoutMs = 5000;
    const CurlHttpClient client(config);
    ExpectCutAtDeadline(CutAtOnce(client, listener.BaseUrl(), 200ms, Offsets(), 0));
}

// curl is never given less than what is left of the attempt's deadline: any part of a millisecond
// left counts as a whole one (else curl would cut the hop up to a millisecond early, and the hold
// to the deadline above would hide it). A first hop with nothing left still gets 1 ms, a redirect
// with nothing left gets no hop. Computed from a chosen time left, so a loaded machine does not
// change it.
TEST(AttemptDeadline, CurlIsGivenWhatIsLeftOfTheDeadlineRoundedUp) {
    using Vexa::Http::HopTimeoutMs;
    using std::chrono::microseconds;
    using std::chrono::nanoseconds;
    const struct {
        Clock::duration left;
        bool redirect;
        std::optional<std::int64_t> givenMs;
    } cases[] = {
        {nanoseconds(99300000), false, 100}, {nanoseconds(99300000), true, 100}, {microseconds(1001), false, 2},
        {250ms, false, 250},                 {250ms, true, 250},                  {nanoseconds(1), true, 1},
        {microseconds(400), true, 1},        {microseconds(400), false, 1},       {0ms, false, 1},
        {-5ms, false, 1},                    {0ms, true, std::nullopt},           {-5ms, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(std::chrono::duration_cast<nanoseconds>(c.left).count()) + " ns left" +
                     (c.redirect ? ", a redirect" : ""));
        EXPECT_EQ(HopTimeoutMs(c.left, c.redirect), c.givenMs);
    }
    // Across the first three milliseconds and around a second, in steps that are no whole number of
    // microseconds: never less than what is left, and less than a millisecond more.
    for (const Clock::duration from : {Clock::duration(0), Clock::duration(999ms)}) {
        for (Clock::duration left = from + nanoseconds(1); left < from + 3ms; left += nanoseconds(7919)) {
            const std::optional<std::int64_t> given = HopTimeoutMs(left, true);
            ASSERT_TRUE(given.has_value());
            const Clock::duration givenTime = std::chrono::milliseconds(*given);
            ASSERT_GE(givenTime, left) << std::chrono::duration_cast<nanoseconds>(left).count() << " ns left";
            ASSERT_LT(givenTime - left, 1ms) << std::chrono::duration_cast<nanoseconds>(left).count() << " ns left";
        }
    }
}

}  // namespace
