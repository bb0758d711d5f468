// A streamed sampling call with a body far larger than any buffer: the client (SampleTrainingSession,
// the caller's stream out, the response body into the caller's sink) against bare libcurl doing the
// same exchange (chunked POST from a read callback, response into a write callback), side by side
// against one local server that discards what it receives and answers a generated body of the
// same size. For each run: wall time, and the peak growth of the process's resident memory over
// its level before the run (sampled every millisecond). Medians of interleaved repetitions.
//
//   build/bench/bench/bench_draxis-training-session-runtime [--mib N] [--repetitions R]
//
// The smoke run of the test script passes --benchmark_min_time: then 4 MiB, one repetition.

#include <vexa/core/client/RetryStrategy.h>
#include <vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeClient.h>
#include <vexa/draxistrainingsessionruntime/model/SampleTrainingSessionRequest.h>

#include "GeneratedStream.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- A local server that discards request bodies and streams a generated answer ---------------

bool SendAll(int fd, const char* data, std::size_t size) {
    // One send may accept only part of the data, so the loop moves on by what was taken until
    // nothing is left. A size of zero succeeds without a call.
    while (size > 0) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
        // SIGPIPE could end the whole benchmark.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One thread accepts, and each connection gets a thread of its own. The server lives in the
// measured process, so its buffers count towards the resident memory; it therefore discards and
// generates in pieces of at most 64 KiB and never holds a whole body.
class DiscardingServer {
public:
    explicit DiscardingServer(std::uint64_t answerSize) : m_answerSize(answerSize) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // The port stays zero, which lets the system pick a free one; getsockname reads it back
        // below for Url().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_listener, 16);
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, because Serve uses the listener at once. The socket is already listening,
        // so a client that connects before the first accept simply waits in the queue.
        m_thread = std::thread([this] { Serve(); });
    }
    // The stop flag is set before the shutdown wakes the blocked accept, so Serve leaves its loop.
    // Serve then joins the connection threads, and those end when their peer closes, so this waits
    // for connections still open.
    ~DiscardingServer() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::uint64_t LastBodySize() const { return m_lastBodySize; }

private:
    // Reads from the connection into `buffer` when it holds less than `need` bytes.
    static bool Fill(int fd, std::string& buffer, std::size_t need) {
        char chunk[65536];
        // A read may bring more than was asked for. The surplus stays in the buffer for the next
        // call, so one buffer must serve the whole connection.
        while (buffer.size() < need) {
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            // Zero means the peer closed the connection and a negative value is an error; both end
            // the reading.
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    static bool ReadLine(int fd, std::string& buffer, std::string& line) {
        std::size_t end;
        while ((end = buffer.find("\r\n")) == std::string::npos) {
            // Asking for one byte more than is held forces at least one further read before the
            // search is repeated.
            if (!Fill(fd, buffer, buffer.size() + 1)) return false;
        }
        line = buffer.substr(0, end);
        // The line is returned without its CRLF, and both are removed here so that the buffer
        // starts at the next line or the body.
        buffer.erase(0, end + 2);
        return true;
    }
    // Discards `count` body bytes, `buffer` first.
    static bool Discard(int fd, std::string& buffer, std::uint64_t count) {
        while (count > 0) {
            if (buffer.empty() && !Fill(fd, buffer, 1)) return false;
            // Never takes more than `count`, since the bytes behind it belong to the next chunk
            // line or the next request.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
            buffer.erase(0, take);
            count -= take;
        }
        return true;
    }

    // Handles one request after another on a kept-alive connection until the peer closes or a
    // transfer fails. It owns the descriptor: a break reaches the Close at the end, while failures
    // inside the nested steps return through Close directly.
    void Connection(int fd) {
        std::string buffer;
        std::string line;
        for (;;) {
            if (!ReadLine(fd, buffer, line)) break;  // request line
            std::uint64_t length = 0;
            bool chunked = false;
            bool expectContinue = false;
            while (ReadLine(fd, buffer, line) && !line.empty()) {
                // Header names are case-insensitive, so the line is lowered before the prefix
                // tests.
                std::string lower(line);
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                // 15 is the length of "content-length:"; strtoull skips the space that may follow.
                if (lower.rfind("content-length:", 0) == 0) length = std::strtoull(lower.c_str() + 15, nullptr, 10);
                if (lower.rfind("transfer-encoding:", 0) == 0) chunked = lower.find("chunked") != std::string::npos;
                if (lower.rfind("expect:", 0) == 0) expectContinue = true;
            }
            // libcurl may hold back a large body until this interim answer arrives or a wait runs
            // out, and that pause would distort the time. 25 is the byte length of the text with
            // both line ends.
            if (expectContinue && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25)) break;
            std::uint64_t received = 0;
            if (chunked) {
                for (;;) {
                    if (!ReadLine(fd, buffer, line)) return Close(fd);
                    // Chunk sizes are hexadecimal: a line "10000" announces 65536 bytes.
                    const std::uint64_t size = std::strtoull(line.c_str(), nullptr, 16);
                    if (size == 0) {
                        // Reads past trailers up to the empty line, so that the next request line
                        // is found where the loop expects it.
                        while (ReadLine(fd, buffer, line) && !line.empty()) {
                        }
                        break;
                    }
                    // The two extra bytes are the CRLF after the chunk's data. They are discarded
                    // but not added to `received`.
                    if (!Discard(fd, buffer, size + 2)) return Close(fd);
                    received += size;
                }
            } else {
                if (!Discard(fd, buffer, length)) return Close(fd);
                received = length;
            }
            // Stored before the answer is sent, so a caller that has the response in hand reads
            // the size of its own upload.
            m_lastBodySize = received;
            const std::string head = "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ncontent-length: " +
                                     std::to_string(m_answerSize) + "\r\n\r\n";
            if (!SendAll(fd, head.data(), head.size())) break;
            std::vector<char> piece(65536);
            for (std::uint64_t sent = 0; sent < m_answerSize;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), m_answerSize - sent));
                // The byte depends on its offset in the whole answer and not on the piece, so the
                // content does not change with the piece size. A 4 MiB answer goes out in 64
                // pieces.
                for (std::size_t i = 0; i < n; ++i) piece[i] = VexaTest::GeneratedByte(sent + i);
                if (!SendAll(fd, piece.data(), n)) return Close(fd);
                sent += n;
            }
        }
        Close(fd);
    }
    static void Close(int fd) { ::close(fd); }

    void Serve() {
        std::vector<std::thread> connections;
        while (!m_stop) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) break;
            // The descriptor is captured by value, because `fd` belongs to this pass of the loop
            // and the thread outlives it.
            connections.emplace_back([this, fd] { Connection(fd); });
        }
        // The threads use this object's members, so they must finish before Serve returns and the
        // destructor goes on.
        for (auto& t : connections) t.join();
    }

    const std::uint64_t m_answerSize;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_lastBodySize{0};
    std::thread m_thread;
};

// ---- Measuring ----------------------------------------------------------------------------------

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

struct Run {
    double seconds = 0;
    double peakGrowthMiB = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs `work` while a sampler records the highest resident size above the level before it.
template <typename WORK>
Run Measure(WORK work) {
    const long base = ResidentBytes();
    std::atomic<bool> done{false};
    // Starting at the base keeps the growth from going below zero when memory shrinks during the
    // run. Only the sampler writes it until the join, so the separate load and store lose no
    // update.
    std::atomic<long> peak{base};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), ResidentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto start = Clock::now();
    Run run;
    run.ok = work();
    // The time is taken before the sampler is stopped, so its last sleep and the join are not
    // counted.
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    sampler.join();
    // A last sample after the join, for work that ended between two samples.
    peak = std::max(peak.load(), ResidentBytes());
    run.peakGrowthMiB = static_cast<double>(peak - base) / (1024.0 * 1024.0);
    run.peakMiB = static_cast<double>(peak) / (1024.0 * 1024.0);
    return run;
}

// A sink stream that counts what is written into it and keeps nothing.
class CountingBuf : public std::streambuf {
public:
    std::uint64_t count = 0;

protected:
    // Returning n reports that everything was accepted; a smaller number would put the stream into
    // a failed state.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<std::uint64_t>(n);
        return n;
    }
    // The buffer has no put area, so single characters arrive here. not_eof makes sure that the
    // result never looks like a failure.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
        return traits_type::not_eof(c);
    }
};
class CountingStream : public std::iostream {
public:
    // The base class is constructed before m_buffer exists, so it starts with a null buffer. rdbuf
    // then attaches the real one and clears the error state that the null buffer caused.
    CountingStream() : std::iostream(nullptr) { rdbuf(&m_buffer); }
    std::uint64_t Count() const { return m_buffer.count; }

private:
    CountingBuf m_buffer;
};

// `intoSink`: the caller hands the response body to a sink of its own (the flat way); otherwise the
// core keeps it in memory for the caller to read afterwards (the control row: memory grows).
bool ClientRun(const Vexa::DraxisTrainingSessionRuntime::DraxisTrainingSessionRuntimeClient& client, std::uint64_t size,
               const DiscardingServer& server, bool intoSink = true) {
    using namespace Vexa::DraxisTrainingSessionRuntime::Model;
    SampleTrainingSessionRequest request;
    request.SetTrainingSessionName("bench");
    request.SetContentType("application/octet-stream");
    request.SetBody(std::make_shared<VexaTest::GeneratedStream>(size));
    CountingStream* sink = nullptr;
    // The pointer is kept so that the count can be read after the call. It stays null if the
    // factory is never used, which the final check treats as a failed run.
    if (intoSink) request.SetResponseStreamFactory([&sink] { return sink = new CountingStream(); });
    auto outcome = client.SampleTrainingSession(request);
    if (!outcome.IsSuccess()) {
        std::cerr << outcome.GetError() << "\n";
        return false;
    }
    if (!intoSink) {
        std::istream& body = outcome.GetResult().GetBody();
        body.seekg(0, std::ios::end);
        // A failed tellg gives -1, which becomes a huge unsigned number and so does not equal the
        // size.
        return server.LastBodySize() == size && static_cast<std::uint64_t>(body.tellg()) == size;
    }
    return server.LastBodySize() == size && sink != nullptr && sink->Count() == size;
}

// One object serves both libcurl callbacks. The body is only borrowed and must live until the
// transfer ends.
struct BareTransfer {
    VexaTest::GeneratedStreamBuf* body;
    std::uint64_t received = 0;
};

std::size_t BareRead(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& transfer = *static_cast<BareTransfer*>(data);
    // size * count is the room in libcurl's buffer. At the end of the body sgetn yields 0, which
    // tells libcurl that the upload is complete.
    return static_cast<std::size_t>(transfer.body->sgetn(buffer, static_cast<std::streamsize>(size * count)));
}
std::size_t BareWrite(char*, std::size_t size, std::size_t count, void* data) {
    static_cast<BareTransfer*>(data)->received += size * count;
    // libcurl aborts the transfer when the callback returns anything other than the number of
    // bytes it was given.
    return size * count;
}

// The caller passes the same handle each time, so libcurl can reuse the connection. The handle
// keeps pointers to the local transfer and header list, so each run must set them again before
// performing.
bool BareRun(CURL* handle, std::uint64_t size, const DiscardingServer& server) {
    VexaTest::GeneratedStreamBuf body(size);
    BareTransfer transfer{&body};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "content-type: application/octet-stream");
    // With this header libcurl sends the body in chunks and needs no length beforehand.
    headers = curl_slist_append(headers, "transfer-encoding: chunked");
    const std::string url = server.Url() + "/training-sessions/bench/sample";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, BareRead);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, BareWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    long status = 0;
    const bool ok = curl_easy_perform(handle) == CURLE_OK &&
                    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    // The list may be freed only after the transfer, as libcurl does not copy it.
    curl_slist_free_all(headers);
    return ok && server.LastBodySize() == size && transfer.received == size;
}

// Takes a copy, so the caller's samples keep their order. Five values give index 2, the middle
// one; an even number gives the upper of the two middle values. The list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = 512;
    int repetitions = 5;
    // Arguments apply from left to right and a later one wins, so --benchmark_min_time replaces a
    // --mib given before it. Unknown arguments are ignored.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
        if (arg == "--repetitions" && i + 1 < argc) repetitions = std::atoi(argv[++i]);
        if (arg.rfind("--benchmark_min_time", 0) == 0) {
            mib = 4;
            repetitions = 1;
        }
    }
    const std::uint64_t size = mib * 1024 * 1024;
    // Called before the server starts its thread, since global initialisation is not thread-safe
    // in every libcurl build.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    DiscardingServer server(size);

    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    config.endpointOverride = server.Url();
    // Without retries a failed exchange ends the benchmark; a repeated one would add its time and
    // traffic to the measurement.
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    config.requestTimeoutMs = 0;
    const Vexa::DraxisTrainingSessionRuntime::DraxisTrainingSessionRuntimeClient client(
        Vexa::Auth::VexaCredentials("AKIDBENCH", "bench-secret"), nullptr, config);
    CURL* handle = curl_easy_init();

    // The three vectors gain one value per repetition, all from the same Run.
    struct Row {
        const char* name;
        std::function<bool()> work;
        std::vector<double> seconds, growth, peak;
    };
    std::vector<Row> rows{
        {"client", [&] { return ClientRun(client, size, server); }, {}, {}, {}},
        {"bare libcurl", [&] { return BareRun(handle, size, server); }, {}, {}, {}},
    };
    // Each round runs every row once, so a slow phase of the machine falls on both ways of sending
    // and not on one alone.
    for (int r = 0; r < repetitions; ++r) {
        for (Row& row : rows) {
            const Run run = Measure(row.work);
            if (!run.ok) {
                std::cerr << "a transfer failed: " << row.name << "\n";
                return 1;
            }
            row.seconds.push_back(run.seconds);
            row.growth.push_back(run.peakGrowthMiB);
            row.peak.push_back(run.peakMiB);
        }
    }
    // The control: the same call with the response kept in memory by the core, once, last.
    const Run control = Measure([&] { return ClientRun(client, size, server, false); });
    // Closes the connection kept by the handle, so the server thread reading from it ends and can
    // be joined when `server` is destroyed.
    curl_easy_cleanup(handle);

    std::printf("streamed sampling call, %llu MiB up and %llu MiB down, median of %d interleaved runs\n",
                static_cast<unsigned long long>(mib), static_cast<unsigned long long>(mib), repetitions);
    std::printf("%-34s %9s %11s %18s %14s\n", "", "seconds", "MiB/s (up)", "peak growth (MiB)", "peak RSS (MiB)");
    for (const Row& row : rows) {
        // The rate counts the upload only: 512 MiB in 2 seconds shows as 256.0. Each column has
        // its own median, so the values of one row may come from different runs.
        std::printf("%-34s %9.3f %11.1f %18.1f %14.1f\n", row.name, Median(row.seconds), mib / Median(row.seconds),
                    Median(row.growth), Median(row.peak));
    }
    std::printf("%-34s %9.3f %11.1f %18.1f %14.1f\n", "control: response kept in memory", control.seconds,
                mib / control.seconds, control.peakGrowthMiB, control.peakMiB);
    // A failed control run still prints its row and shows only in the exit code.
    return control.ok ? 0 : 1;
}
