/*
 * Captures log output in memory so a test can assert on it. The variadic, va_list and stream entry
 * points all end in Add, which appends one entry under the mutex. The readers take the same mutex,
 * so other threads may keep logging while a test reads. A guard object installs a recorder on
 * construction, hands it out through * and ->, and shuts logging down on destruction.
 */
#pragma once

#include <vexa/core/utils/logging/LogSystem.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VexaTest {

// A log system that keeps every message it admits, for assertions on level, tag and text.
class RecordingLogSystem : public Vexa::Utils::Logging::LogSystemInterface {
public:
    struct Entry {
        Vexa::Utils::Logging::LogLevel level;
        std::string tag;
        std::string message;
    };

    explicit RecordingLogSystem(Vexa::Utils::Logging::LogLevel level) : m_level(level) {}

    // Only reported here: a message below this level is still recorded if it reaches Log, vaLog or
    // LogStream.
    Vexa::Utils::Logging::LogLevel GetLogLevel() const override { return m_level; }

    void Log(Vexa::Utils::Logging::LogLevel level, const char* tag, const char* formatStr, ...) override {
        va_list args;
        va_start(args, formatStr);
        vaLog(level, tag, formatStr, args);
        va_end(args);
    }

    void vaLog(Vexa::Utils::Logging::LogLevel level, const char* tag, const char* formatStr, va_list args) override {
        // Formatted text is cut at 8191 characters plus the terminator; LogStream has no such
        // limit.
        char buffer[8192];
        std::vsnprintf(buffer, sizeof(buffer), formatStr, args);
        Add(level, tag, buffer);
    }

    void LogStream(Vexa::Utils::Logging::LogLevel level, const char* tag, const std::ostringstream& stream) override {
        Add(level, tag, stream.str());
    }

    void Flush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_flushes;
    }

    // Returns a copy, so TaggedLines and Contains walk a snapshot without holding the lock.
    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Every message as "tag: message", in the order logged.
    std::vector<std::string> TaggedLines() const {
        std::vector<std::string> lines;
        for (const auto& e : Entries()) lines.push_back(e.tag + ": " + e.message);
        return lines;
    }
    int Flushes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_flushes;
    }
    bool Contains(const std::string& text) const {
        for (const auto& e : Entries())
            if (e.message.find(text) != std::string::npos) return true;
        return false;
    }

private:
    void Add(Vexa::Utils::Logging::LogLevel level, const char* tag, std::string message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A null tag is stored as "", since building a std::string from null is undefined.
        m_entries.push_back({level, tag ? tag : "", std::move(message)});
    }

    Vexa::Utils::Logging::LogLevel m_level;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    int m_flushes = 0;
};

// Installs a RecordingLogSystem for the lifetime of the guard.
class ScopedRecordingLog {
public:
    explicit ScopedRecordingLog(Vexa::Utils::Logging::LogLevel level = Vexa::Utils::Logging::LogLevel::Trace)
        : m_log(std::make_shared<RecordingLogSystem>(level)) {
        Vexa::Utils::Logging::InitializeLogging(m_log);
    }
    // Runs before m_log is released, so the recorder still exists while logging shuts down.
    ~ScopedRecordingLog() { Vexa::Utils::Logging::ShutdownLogging(); }
    RecordingLogSystem& operator*() const { return *m_log; }
    RecordingLogSystem* operator->() const { return m_log.get(); }

private:
    std::shared_ptr<RecordingLogSystem> m_log;
};

}  // namespace VexaTest
