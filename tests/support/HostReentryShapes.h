/*
 * Builds the rows in which host overrides and callables re-enter the SDK code that is running
 * them. Small subclasses count how often their override runs; a row drives one through a public
 * entry point, then compares the count and the visible result, such as an access key, an error or
 * a written line, with what it expects. ReentryRowList wraps the checks in InChildWithAlarm, and
 * the child process also keeps the installed log system and the environment variables of one row
 * away from the next. ReentryRows hands the list out as a Section.
 */
#pragma once
// Rows of the host-parts table (HostPartsTable.h) for host code that comes back into the SDK: an
// override that calls its base's other form, qualified (each runs once and the call ends, where the
// base would otherwise call the override again without end), host callables that call back into
// what runs them (refused with a logged error, or run outside the SDK's lock, never a hang), and a
// null request handed to the built-in HTTP client. Written as a host writes them against the
// public headers only; each row runs in a child process with an alarm, so a hang fails it alone.

#include "HostPartsTable.h"
#include "ScopedEnvironment.h"
#include "TempFile.h"

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/endpoint/BuiltInParameters.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/telemetry/TelemetryProvider.h>
#include <vexa/core/utils/logging/LogSystem.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

namespace VexaTest {
namespace HostParts {
namespace Reentry {

using Vexa::Client::CoreErrors;

// --- an override calling its base's other form ----------------------------------------------------

class OneFormCallsTheOther : public Vexa::Endpoint::BuiltInParameters {
public:
    using BuiltInParameters::SetFromClientConfiguration;
    // The row enters by the two-argument form, which has to reach this override; the qualified
    // call then goes back to that same form. The count stays at 1 only if the base does not
    // dispatch here a second time. The using-declaration keeps the base's other overloads visible,
    // which this override would otherwise hide from the row.
    void SetFromClientConfiguration(const Vexa::Client::ClientConfiguration& config) override {
        ++calls;
        BuiltInParameters::SetFromClientConfiguration(config, "probe");
    }
    int calls = 0;
};

class NamedFormCallsTheOther : public Vexa::Endpoint::BuiltInParameters {
public:
    using BuiltInParameters::SetFromClientConfiguration;
    // The explicit conversion picks the base's generic overload, the one the row entered by.
    // Passing config as it is would select the base's version of this very form, and the row would
    // test something else.
    void SetFromClientConfiguration(const Vexa::Client::ClientConfiguration& config, const std::string&) override {
        ++calls;
        BuiltInParameters::SetFromClientConfiguration(Vexa::Client::GenericClientConfiguration(config), "probe");
    }
    int calls = 0;
};

// Parameters has to be named by the caller, since it cannot be deduced from a lambda. Both checks
// are needed: a base that broke the circle by doing nothing would still give a count of 1, but
// would leave the region unset.
template <typename Parameters>
std::string FilledOnce(const std::function<void(Parameters&, const Vexa::Client::ClientConfiguration&)>& fill) {
    Vexa::Client::ClientConfiguration configuration;
    configuration.region = "north-1";
    Parameters parameters;
    fill(parameters, configuration);
    const auto* region = parameters.GetParameter("Region");
    return AllOf({Expect(parameters.calls == 1, "the override ran " + std::to_string(parameters.calls) + " times"),
                  Expect(region != nullptr, "the region was not filled")});
}

// Credentials providers whose GetVexaCredentials asks the base's GetVexaCredentialsInto.
template <typename Base>
class AsksTheBaseInto : public Base {
public:
    using Base::Base;
    // The qualified name skips virtual dispatch, so the base's own Into form runs. If that form
    // got its answer by calling GetVexaCredentials, it would land here again, and the count would
    // show it.
    Vexa::Auth::VexaCredentials GetVexaCredentials() override {
        ++calls;
        Vexa::Auth::VexaCredentials credentials;
        Base::GetVexaCredentialsInto(credentials);
        return credentials;
    }
    std::atomic<int> calls{0};
};

// Derives straight from the abstract provider, which has no source of credentials of its own: each
// of the two forms can only ask the other. The row therefore expects the signed call to end in a
// signing error, not in credentials.
class BareAsksTheBaseInto : public Vexa::Auth::VexaCredentialsProvider {
public:
    Vexa::Auth::VexaCredentials GetVexaCredentials() override {
        Vexa::Auth::VexaCredentials credentials;
        VexaCredentialsProvider::GetVexaCredentialsInto(credentials);
        return credentials;
    }
};

// An environment provider whose refresh asks for the credentials again, from both of its steps.
class RefreshAsksAgain : public Vexa::Auth::EnvironmentVexaCredentialsProvider {
protected:
    // The nested answer is dropped, because what the row tests is that asking in the middle of a
    // refresh returns at all. The base's step then runs as usual, so the outer request must still
    // end with the key from the environment.
    bool IsTimeToRefresh(long reloadFrequencyMs) override {
        (void)GetVexaCredentials();
        return EnvironmentVexaCredentialsProvider::IsTimeToRefresh(reloadFrequencyMs);
    }
    // The nested request comes before the base's Reload, so it asks while this reload has not yet
    // read anything.
    void Reload() override {
        (void)GetVexaCredentials();
        EnvironmentVexaCredentialsProvider::Reload();
    }
};

// Asks through the Into form, so that a provider overriding only GetVexaCredentials is reached by
// way of the base.
inline std::string CredentialsOf(const std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>& provider,
                                 const std::string& expectedKey) {
    Vexa::Auth::VexaCredentials credentials;
    provider->GetVexaCredentialsInto(credentials);
    return Expect(credentials.GetVexaAccessKeyId() == expectedKey,
                  "got access key \"" + credentials.GetVexaAccessKeyId() + "\"");
}

// A core call through a V4 signer over the provider, answered 200.
inline Ending SignedWith(std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> provider) {
    // The transport answers 200 to every attempt, so an error in the Ending comes from the
    // client's side of the call, such as the signing, and not from the answer.
    const Vexa::Client::VexaJsonClient client(
        QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200})),
        std::make_shared<Vexa::Client::VexaAuthV4Signer>(std::move(provider), "probe", "north-1"),
        std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    return CallOn(client, "http://127.0.0.1:9/probe");
}

// A log system whose vaLog formats the line itself and hands it to the base's Log.
class VaLogCallsLog : public Vexa::Utils::Logging::FormattedLogSystem {
public:
    VaLogCallsLog() : FormattedLogSystem(Vexa::Utils::Logging::LogLevel::Trace) {}
    // The arguments are spent once vsnprintf has read them, so the finished text is handed on in
    // place of the list. It goes as the argument of "%s", which keeps a percent sign in the text
    // from being read as a format again. Text beyond 255 characters is cut off, and the buffer is
    // still terminated.
    void vaLog(Vexa::Utils::Logging::LogLevel level, const char* tag, const char* format, va_list args) override {
        ++vaLogs;
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        FormattedLogSystem::Log(level, tag, "%s", text);
    }
    void Flush() override {}
    // Plain counters are enough here: the row calls Log on a local object from one thread and does
    // not install it as the SDK's log system.
    int vaLogs = 0;
    int lines = 0;

protected:
    void ProcessFormattedStatement(std::string&&) override { ++lines; }
};

// A log system that logs through the SDK's helpers from inside its own log calls.
class LogsThroughTheSdk : public Vexa::Utils::Logging::FormattedLogSystem {
public:
    LogsThroughTheSdk() : FormattedLogSystem(Vexa::Utils::Logging::LogLevel::Trace) {}
    // While this system is the installed one, FlushLog leads back to this method, so the SDK has
    // to stop the second round.
    void Flush() override { Vexa::Utils::Logging::FlushLog(); }
    std::atomic<int> lines{0};

protected:
    // The inner line would arrive here again and log yet another, without end. The row expects the
    // count to stay at 1, which means that the inner line is not delivered to this system.
    void ProcessFormattedStatement(std::string&&) override {
        ++lines;
        Vexa::Utils::Logging::LogError("host", std::string("a line about a line"));
    }
};

// Error marshallers whose overrides ask the base's other form.
class MarshallErrorAsksMarshall : public Vexa::Client::JsonErrorMarshaller {
public:
    // Marshall builds a second error from the same response, and only its message is taken over;
    // the error's type stays as it was passed in. The suffix shows how often the override ran: the
    // body's "bad" becomes "bad (seen twice)" after one run, and a nested run would add the suffix
    // again.
    void MarshallError(Vexa::Client::VexaError<CoreErrors>& error, const Vexa::Http::HttpResponse& response) const override {
        ++calls;
        const auto again = JsonErrorMarshaller::Marshall(response);
        error.SetMessage(again.GetMessage() + " (seen twice)");
    }
    mutable std::atomic<int> calls{0};
};

class FindErrorAsksMarshall : public Vexa::Client::JsonErrorMarshaller {
public:
    // Calls the form that takes a name and a message, on the root marshaller class. Only the name
    // is known at this point, so the "bad" that the row expects has to be filled in from the
    // response body after this lookup.
    Vexa::Client::VexaError<CoreErrors> FindErrorByName(const char* name) const override {
        ++calls;
        return VexaErrorMarshaller::Marshall(std::string(name), "");
    }
    mutable std::atomic<int> calls{0};
};

// The transport repeats its last status, so a retried call would get the same 400 and run the
// marshaller again. The rows' count of 1 thus also relies on this error not being retried. The
// "ns#" prefix must not keep the name from being recognised as a validation error.
inline Ending RefusedWith(std::shared_ptr<Vexa::Client::VexaErrorMarshaller> marshaller) {
    const Vexa::Client::VexaJsonClient client(
        QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{400},
                                                         R"({"__type":"ns#ValidationException","message":"bad"})")),
        std::make_shared<Vexa::Client::VexaAuthV4Signer>(
            std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials("AKIDHOST", "s")),
            "probe", "north-1"),
        std::move(marshaller));
    return CallOn(client, "http://127.0.0.1:9/probe");
}

// A host transport whose WakeTransfersInFlight aborts them.
class WakeAborts : public ScriptedTransport {
public:
    WakeAborts() : ScriptedTransport({200}) {}
    // The row starts with AbortTransfersInFlight, which has to wake the transfers and so comes
    // here; the abort asked for here must not wake them again. The script of statuses plays no
    // part, as the row sends no request.
    void WakeTransfersInFlight() override {
        ++wakes;
        AbortTransfersInFlight();
    }
    std::atomic<int> wakes{0};
};

// --- host callables calling back --------------------------------------------------------------

inline std::string TelemetryCallablesCallBack() {
    // The callables need the provider before it exists, so they capture a shared box that is
    // filled by the assignment below. The box holds the provider, the provider holds the
    // callables, and the callables hold the box.
    auto provider = std::make_shared<std::shared_ptr<trellic::components::tracing::TelemetryProvider>>();
    int setUps = 0;
    int tearDowns = 0;
    *provider = std::make_shared<trellic::components::tracing::TelemetryProvider>(
        nullptr, nullptr,
        [&setUps, provider] {
            // Init() arrives while the set-up is still running, and Shutdown() before it has
            // finished. Neither may start another set-up or an extra tear-down: the counts must
            // both be 1 at the end.
            ++setUps;
            (*provider)->Init();
            (*provider)->Shutdown();
        },
        [&tearDowns, provider] {
            // The same in the other order: the Init() asked for during the tear-down must not
            // bring the provider up again, or the set-up count would reach 2.
            ++tearDowns;
            (*provider)->Shutdown();
            (*provider)->Init();
        });
    (*provider)->Init();
    (*provider)->Shutdown();
    // Emptying the box breaks the ownership circle, which would otherwise keep the provider alive
    // for good. It also has to happen before the function returns, because the callables refer to
    // its local counters. The counts are read afterwards, so a callable run by the provider's
    // destruction is counted too.
    provider->reset();
    return AllOf({Expect(setUps == 1, "the set-up ran " + std::to_string(setUps) + " times"),
                  Expect(tearDowns == 1, "the tear-down ran " + std::to_string(tearDowns) + " times")});
}

// Log systems whose ProcessFormattedStatement writes the line, then calls one of the base's forms
// back (qualified) with a line about it: the console's, the file's and the formatting base's own.
template <typename Base, typename Form>
class WritesThenCallsTheBase : public Base {
public:
    template <typename... Arguments>
    explicit WritesThenCallsTheBase(Form form, Arguments&&... arguments)
        : Base(std::forward<Arguments>(arguments)...), m_form(std::move(form)) {}
    void Flush() override {
        // An abstract Base may have no Flush body to call, and a qualified call to one would fail
        // at link time. The condition depends on Base, so the call is dropped at compile time for
        // such a base.
        if constexpr (!std::is_abstract_v<Base>) Base::Flush();
    }
    std::atomic<int> lines{0};

protected:
    void ProcessFormattedStatement(std::string&&) override {
        // The cast lets the generic callable see a Base, so it works with the base's public forms.
        // Neither Log nor LogStream is overridden in this class, so the base's versions run, and
        // the line they format would come back to this override if it were dispatched in the
        // ordinary way.
        ++lines;
        m_form(static_cast<Base&>(*this));
    }

private:
    Form m_form;
};

// A log system whose GetLogLevel logs through the base's Log.
class LevelLogs : public Vexa::Utils::Logging::FormattedLogSystem {
public:
    LevelLogs() : FormattedLogSystem(Vexa::Utils::Logging::LogLevel::Trace) {}
    // Log asks for the level, and this answer logs first, so the two would call each other without
    // end if the inner Log asked again. The const_cast is needed because Log is not const; it is
    // valid as long as the object itself was not declared const, as in the row below.
    Vexa::Utils::Logging::LogLevel GetLogLevel() const override {
        ++asks;
        const_cast<LevelLogs*>(this)->FormattedLogSystem::Log(Vexa::Utils::Logging::LogLevel::Error, "host", "%s", "asked");
        return Vexa::Utils::Logging::LogLevel::Trace;
    }
    void Flush() override {}
    mutable std::atomic<int> asks{0};
    std::atomic<int> lines{0};

protected:
    void ProcessFormattedStatement(std::string&&) override { ++lines; }
};

// One line logged through the SDK into a log system whose ProcessFormattedStatement calls the
// base's form back: the override runs once, and the line it logs goes where the base writes.
template <typename Base, typename Form, typename... Arguments>
std::string OneLineThrough(Form form, Arguments&&... arguments) {
    // Base is named by the caller, while Form and the constructor arguments are deduced. The
    // pointer held here keeps the log system alive past ShutdownLogging, so its count can still be
    // read.
    const auto logSystem = std::make_shared<WritesThenCallsTheBase<Base, Form>>(std::move(form), std::forward<Arguments>(arguments)...);
    Vexa::Utils::Logging::InitializeLogging(logSystem);
    Vexa::Utils::Logging::LogError("host", std::string("one line"));
    Vexa::Utils::Logging::ShutdownLogging();
    return Expect(logSystem->lines.load() == 1, "ProcessFormattedStatement ran " + std::to_string(logSystem->lines.load()) +
                                                    " times for one line");
}

// Answers plain pairs instead of Rows, so that ReentryRowList can put them under the same alarm as
// its own checks. The checks run after this function has returned, which is why they capture the
// two callables by value.
inline std::vector<std::pair<std::string, std::function<std::string()>>> LogSystemCallbackRows() {
    using Vexa::Utils::Logging::ConsoleLogSystem;
    using Vexa::Utils::Logging::FileLogSystem;
    using Vexa::Utils::Logging::FormattedLogSystem;
    using Vexa::Utils::Logging::LogLevel;
    const auto logStream = [](auto& base) {
        std::ostringstream text;
        text << "a line about a line";
        base.LogStream(LogLevel::Error, "host", text);
    };
    const auto log = [](auto& base) { base.Log(LogLevel::Error, "host", "%s", "a line about a line"); };
    return {
        {"log system: a console log system's ProcessFormattedStatement calls the base's LogStream",
         [logStream] { return OneLineThrough<ConsoleLogSystem>(logStream, LogLevel::Error); }},
        {"log system: a console log system's ProcessFormattedStatement calls the base's Log",
         [log] { return OneLineThrough<ConsoleLogSystem>(log, LogLevel::Error); }},
        {"log system: a file log system's ProcessFormattedStatement calls the base's Log, which writes to the file",
         [log] {
             const TempFile file("reentry-log");
             // The file is read after OneLineThrough has returned and given up its own hold on the
             // log system, so that buffered text has had its chance to be written.
             const std::string failure = OneLineThrough<FileLogSystem>(log, LogLevel::Error, file.Path());
             const std::string written = file.Contents();
             // The override takes the place of the base's write, so "one line" is counted but not
             // written. Only the line sent back through the base's Log belongs in the file;
             // finding the first one there would mean that the override had been passed over.
             return AllOf({failure, Expect(written.find("a line about a line") != std::string::npos &&
                                               written.find("one line") == std::string::npos,
                                           "the file holds: " + written)});
         }},
        {"log system: a formatting log system's ProcessFormattedStatement calls the base's LogStream",
         [logStream] {
             // Leaves the pure functions undefined, so it serves only as a Base and
             // WritesThenCallsTheBase supplies them. This is the case in which the call to
             // Base::Flush is dropped.
             struct Formatting : FormattedLogSystem {
                 Formatting() : FormattedLogSystem(LogLevel::Error) {}
             };
             return OneLineThrough<Formatting>(logStream);
         }},
        {"log system: GetLogLevel calls the base's Log",
         [] {
             LevelLogs logSystem;
             logSystem.Log(LogLevel::Error, "host", "%s", "one line");
             // One question and two lines: "one line" makes Log ask for the level, the answer logs
             // "asked", and that inner Log must write its line without asking again.
             return AllOf({Expect(logSystem.asks.load() == 1, "GetLogLevel ran " + std::to_string(logSystem.asks.load()) + " times"),
                           Expect(logSystem.lines.load() == 2, std::to_string(logSystem.lines.load()) + " lines written")});
         }},
    };
}

class FlushInstallsAnother : public Vexa::Utils::Logging::FormattedLogSystem {
public:
    FlushInstallsAnother() : FormattedLogSystem(Vexa::Utils::Logging::LogLevel::Error) {}
    // Replaces the installed log system, and then shuts logging down, from inside a call on the
    // system being replaced. The row keeps no pointer of its own, so the SDK's hold has to keep
    // this object alive until the method returns.
    void Flush() override {
        Vexa::Utils::Logging::InitializeLogging(std::make_shared<Vexa::Utils::Logging::ConsoleLogSystem>(
            Vexa::Utils::Logging::LogLevel::Off));
        Vexa::Utils::Logging::ShutdownLogging();
    }

protected:
    void ProcessFormattedStatement(std::string&&) override {}
};

inline std::vector<Row> ReentryRowList() {
    using Configuration = Vexa::Client::ClientConfiguration;
    std::vector<Row> rows;
    // A check still running after 20 seconds is ended by the alarm signal, which CheckInChild
    // reports as a process that died. The checks run after this function has returned, so they
    // must not capture its locals by reference.
    const auto add = [&rows](std::string name, std::function<std::string()> check) {
        rows.push_back(InChildWithAlarm(std::move(name), std::move(check), 20));
    };
    add("built-in parameters: the one-argument form calls the base's two-argument form", [] {
        return FilledOnce<OneFormCallsTheOther>([](auto& p, const Configuration& c) { p.SetFromClientConfiguration(c, "probe"); });
    });
    add("built-in parameters: the two-argument form calls the base's generic two-argument form", [] {
        return FilledOnce<NamedFormCallsTheOther>([](auto& p, const Configuration& c) {
            p.SetFromClientConfiguration(Vexa::Client::GenericClientConfiguration(c), "probe");
        });
    });
    add("credentials: a simple provider's GetVexaCredentials calls the base's GetVexaCredentialsInto", [] {
        using Provider = AsksTheBaseInto<Vexa::Auth::SimpleVexaCredentialsProvider>;
        const auto provider = std::make_shared<Provider>(Vexa::Auth::VexaCredentials("AKIDSIMPLE", "s"));
        // The elements of a braced list are evaluated from left to right, so the count is read
        // after both requests: one made by CredentialsOf and one by the signer, which gives 2.
        // Moving the count to the front would break the row.
        return AllOf({CredentialsOf(provider, "AKIDSIMPLE"), ExpectSuccess(SignedWith(provider)),
                      Expect(provider->calls.load() == 2, "GetVexaCredentials ran " + std::to_string(provider->calls.load()) +
                                                              " times for two requests")});
    });
    add("credentials: an environment provider's GetVexaCredentials calls the base's GetVexaCredentialsInto", [] {
        // Named objects keep the variables set until the check ends; unnamed temporaries would be
        // gone before the provider is asked.
        const ScopedEnvironment key("VEXA_ACCESS_KEY_ID", "AKIDENV");
        const ScopedEnvironment secret("VEXA_SECRET_ACCESS_KEY", "s");
        const auto provider = std::make_shared<AsksTheBaseInto<Vexa::Auth::EnvironmentVexaCredentialsProvider>>();
        return AllOf({CredentialsOf(provider, "AKIDENV"), ExpectSuccess(SignedWith(provider))});
    });
    add("credentials: an environment provider's refresh asks for the credentials again", [] {
        const ScopedEnvironment key("VEXA_ACCESS_KEY_ID", "AKIDENV");
        const ScopedEnvironment secret("VEXA_SECRET_ACCESS_KEY", "s");
        return CredentialsOf(std::make_shared<RefreshAsksAgain>(), "AKIDENV");
    });
    add("credentials: a provider's GetVexaCredentials calls the abstract base's GetVexaCredentialsInto", [] {
        return ExpectError(SignedWith(std::make_shared<BareAsksTheBaseInto>()), CoreErrors::CLIENT_SIGNING_FAILURE,
                           "The credentials provider threw an exception");
    });
    add("log system: vaLog calls the base's Log", [] {
        VaLogCallsLog logSystem;
        // The format yields "count 1" in vaLog, which passes it to the base's Log. One vaLog and
        // one line mean that the base wrote the text without calling the override again.
        logSystem.Log(Vexa::Utils::Logging::LogLevel::Error, "host", "%s %d", "count", 1);
        return AllOf({Expect(logSystem.vaLogs == 1, "vaLog ran " + std::to_string(logSystem.vaLogs) + " times"),
                      Expect(logSystem.lines == 1, std::to_string(logSystem.lines) + " lines written")});
    });
    for (auto& row : LogSystemCallbackRows()) add(std::move(row.first), std::move(row.second));
    add("log system: logs and flushes through the SDK from inside its own calls", [] {
        const auto logSystem = std::make_shared<LogsThroughTheSdk>();
        Vexa::Utils::Logging::InitializeLogging(logSystem);
        Vexa::Utils::Logging::LogError("host", std::string("one line"));
        // Goes through the system's Flush, which calls FlushLog once more; the row passes only if
        // that returns.
        Vexa::Utils::Logging::FlushLog();
        Vexa::Utils::Logging::ShutdownLogging();
        return Expect(logSystem->lines.load() == 1, std::to_string(logSystem->lines.load()) + " lines written");
    });
    add("error marshaller: MarshallError calls the base's Marshall(response)", [] {
        const auto marshaller = std::make_shared<MarshallErrorAsksMarshall>();
        const Ending ending = RefusedWith(marshaller);
        return AllOf({ExpectError(ending, CoreErrors::VALIDATION, "bad (seen twice)"),
                      Expect(marshaller->calls.load() == 1, "MarshallError ran " + std::to_string(marshaller->calls.load()) + " times")});
    });
    add("error marshaller: FindErrorByName calls the base's Marshall(name, message)", [] {
        const auto marshaller = std::make_shared<FindErrorAsksMarshall>();
        const Ending ending = RefusedWith(marshaller);
        return AllOf({ExpectError(ending, CoreErrors::VALIDATION, "bad"),
                      Expect(marshaller->calls.load() == 1, "FindErrorByName ran " + std::to_string(marshaller->calls.load()) + " times")});
    });
    add("HTTP client: WakeTransfersInFlight calls AbortTransfersInFlight", [] {
        WakeAborts transport;
        transport.AbortTransfersInFlight();
        return AllOf({Expect(transport.wakes.load() == 1, "woken " + std::to_string(transport.wakes.load()) + " times"),
                      Expect(transport.AreTransfersAborted(), "the transfers are not aborted")});
    });
    add("the built-in HTTP client asked to send a null request", [] {
        // The braces matter: with parentheses this line would declare a function instead of an
        // object.
        const Vexa::Http::CurlHttpClient transport{Vexa::Client::ClientConfiguration()};
        const auto response = transport.MakeRequest(nullptr);
        // The error has to arrive inside a response and not as a null pointer. The second check
        // tests the pointer again because both are evaluated, so a null answer gives two messages
        // and no crash.
        return AllOf({Expect(response != nullptr, "no response"),
                      Expect(response && response->HasClientError() &&
                                 response->GetClientErrorType() == CoreErrors::INVALID_PARAMETER_VALUE &&
                                 response->GetClientErrorMessage() == "Unexpected nullptr: request",
                             "not the null request's error")});
    });
    add("telemetry: the set-up and tear-down callables call Init() and Shutdown() of their provider",
        TelemetryCallablesCallBack);
    add("log system: Flush installs and shuts down logging", [] {
        // Nothing is compared here: the row passes when both calls return and the child exits
        // normally, and a deadlock or a crash fails it through the child's status.
        Vexa::Utils::Logging::InitializeLogging(std::make_shared<FlushInstallsAnother>());
        Vexa::Utils::Logging::ShutdownLogging();
        return std::string();
    });
    return rows;
}

}  // namespace Reentry

inline Section ReentryRows() { return {"host code that comes back into the SDK", Reentry::ReentryRowList()}; }

}  // namespace HostParts
}  // namespace VexaTest
