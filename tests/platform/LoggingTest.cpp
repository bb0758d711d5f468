/*
 * Drives the free logging functions against one installed log system shared by the whole process,
 * so each test installs its own before it logs. Recording systems show which lines arrive, a
 * file-backed one shows what is written out, and one that throws shows that its failures stay
 * inside the logging calls. The last test is apart from these and checks the memory helpers.
 */
#include <gtest/gtest.h>

#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>
#include <vexa/core/utils/memory/Memory.h>

#include "RecordingLogSystem.h"
#include "TempFile.h"

#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace Vexa::Utils::Logging;

TEST(Logging, NoLogSystemInstalledMeansNothingIsWritten) {
    // The installed system outlives a single test, so it is removed first rather than assumed
    // absent.
    ShutdownLogging();
    EXPECT_EQ(GetLogSystem(), nullptr);
    LogFatal("tag", "ignored");  // must not crash
}

TEST(Logging, LevelGatesMessagesAndFatalAlwaysFlushes) {
    VexaTest::ScopedRecordingLog log(LogLevel::Off);
    LogFatal("Outcome", "not written");
    EXPECT_TRUE(log->Entries().empty());
    EXPECT_EQ(log->Flushes(), 1);  // flushed although the level kept the message out

    // This second recorder goes in while the first is still in scope, and the lines below are
    // expected here.
    VexaTest::ScopedRecordingLog errorLog(LogLevel::Error);
    LogError("op", "written");
    // Info is more verbose than Error, so of the three calls only two leave an entry.
    LogText(LogLevel::Info, "op", "too verbose");
    LogFatal("op", "fatal");
    auto entries = errorLog->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, LogLevel::Error);
    EXPECT_EQ(entries[0].message, "written");
    EXPECT_EQ(entries[1].level, LogLevel::Fatal);
    EXPECT_EQ(errorLog->Flushes(), 1);  // error messages are not flushed
}

TEST(Logging, PeerTextIsNeverAFormatString) {
    VexaTest::ScopedRecordingLog log;
    // Read as a format, this text would fetch arguments nobody passed, and %n would write through
    // one of them.
    LogError("tag", "%s%n%x");
    ASSERT_EQ(log->Entries().size(), 1u);
    EXPECT_EQ(log->Entries()[0].message, "%s%n%x");
}

TEST(Logging, FileLoggerWritesFormattedLinesAndHonoursLevel) {
    const VexaTest::TempFile logFile("vexa-log");
    const char* path = logFile.Path().c_str();
    {
        // The block ends this reference before the file is read back.
        auto file = std::make_shared<FileLogSystem>(LogLevel::Warn, path);
        ASSERT_TRUE(file->IsOpen());
        InitializeLogging(file);
        LogError("MyTag", "first line");
        LogText(LogLevel::Debug, "MyTag", "dropped");
        std::ostringstream stream;
        stream << "streamed " << 42;
        // Calls the log system's own stream method, not the free function.
        GetLogSystem()->LogStream(LogLevel::Fatal, "Other", stream);
        ShutdownLogging();
    }
    const std::string all = logFile.Contents();
    EXPECT_NE(all.find("[ERROR]"), std::string::npos);
    EXPECT_NE(all.find("MyTag"), std::string::npos);
    // The newline in the pattern pins that the message ends its line; what stands before it is
    // left open.
    EXPECT_NE(all.find("first line\n"), std::string::npos);
    EXPECT_NE(all.find("[FATAL]"), std::string::npos);
    EXPECT_NE(all.find("streamed 42\n"), std::string::npos);
    EXPECT_EQ(all.find("dropped"), std::string::npos);
}

namespace {

// A host's log system at Trace whose every method throws, its level too or not.
class ThrowingLogSystem : public LogSystemInterface {
public:
    explicit ThrowingLogSystem(bool levelThrows) : m_levelThrows(levelThrows) {}
    LogLevel GetLogLevel() const override {
        // An int does not derive from std::exception, so only a catch-all handler stops it.
        if (m_levelThrows) throw 42;
        // Trace lets messages of each level through, so that the throwing writers below are
        // reached.
        return LogLevel::Trace;
    }
    void Log(LogLevel, const char*, const char*, ...) override { throw std::runtime_error("host"); }
    void vaLog(LogLevel, const char*, const char*, va_list) override { throw std::runtime_error("host"); }
    void LogStream(LogLevel, const char*, const std::ostringstream&) override { throw std::bad_alloc(); }
    void Flush() override { throw 42; }

private:
    const bool m_levelThrows;
};

}  // namespace

// Lines held back on a thread reach the log system only when the outermost hold is released or
// ends, in the order they were made, with their level and tag (a streamed one through LogStream);
// another thread's lines are not held, and lines after the release go straight through.
TEST(Logging, LinesHeldBackReachTheLogSystemInOrderWhenTheOutermostHoldEnds) {
    VexaTest::ScopedRecordingLog log;
    {
        HeldLines outer;
        LogText(LogLevel::Warn, "first", "one");
        {
            HeldLines inner;
            std::ostringstream text;
            text << "two";
            // The stream dies with this inner block, long before the line is handed on, so the
            // held line cannot depend on it. The end of `inner` hands nothing on, as `outer` still
            // holds.
            LogStreamText(LogLevel::Debug, "second", text);
        }
        // Joining here fixes the order: this line is recorded before the held ones are released.
        std::thread([] { LogError("other", "not held"); }).join();
        LogError("third", "three");
        ASSERT_EQ(log->TaggedLines(), std::vector<std::string>{"other: not held"});
        // From here lines pass straight through, although `outer` stays in scope until the block
        // ends.
        outer.Release();
        LogText(LogLevel::Info, "fourth", "four");
        const std::vector<std::string> handed{"other: not held", "first: one", "second: two", "third: three",
                                              "fourth: four"};
        EXPECT_EQ(log->TaggedLines(), handed);
        // Index 2 is "second: two", because the other thread's line took index 0.
        EXPECT_EQ(log->Entries()[2].level, LogLevel::Debug);
    }
    {
        HeldLines ended;
        LogText(LogLevel::Warn, "fifth", "five");
    }
    EXPECT_EQ(log->TaggedLines().back(), "fifth: five");
    // Five lines from the first block and one from the second; a destructor that delivered
    // released lines again would raise the count.
    EXPECT_EQ(log->Entries().size(), 6u);
}

TEST(Logging, WhatTheLogSystemThrowsNeverLeavesTheLogFunctions) {
    for (const bool levelThrows : {false, true}) {
        InitializeLogging(std::make_shared<ThrowingLogSystem>(levelThrows));
        // A level that cannot be read counts as not logging.
        EXPECT_EQ(IsLogging(LogLevel::Error), !levelThrows);
        std::ostringstream text;
        text << "streamed";
        EXPECT_NO_THROW(LogText(LogLevel::Info, "tag", "text"));
        EXPECT_NO_THROW(LogError("tag", std::string("text")));
        EXPECT_NO_THROW(LogFatal("tag", "text"));
        EXPECT_NO_THROW(LogStreamText(LogLevel::Error, "tag", text));
        EXPECT_NO_THROW(FlushLog());
        EXPECT_NO_THROW(ShutdownLogging());
        // The system has to be gone even though its Flush throws, or it would stay installed for
        // later tests.
        EXPECT_EQ(GetLogSystem(), nullptr);
    }
}

TEST(Memory, SecureMemClearZeroesAndMallocFreeRoundTrip) {
    auto* block = static_cast<unsigned char*>(Vexa::Malloc("Test", 16));
    ASSERT_NE(block, nullptr);
    // A non-zero fill makes a clear that did nothing, or stopped early, show up below.
    for (int i = 0; i < 16; ++i) block[i] = 0xAB;
    Vexa::Security::SecureMemClear(block, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
    Vexa::Free(block);
}
