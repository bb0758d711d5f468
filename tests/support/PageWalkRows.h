/*
 * Scripts paged listings on a local server and checks, row by row, what page walks and item walks
 * make of them. A row builds a Listing, which owns both server and client, from a catalogue: the
 * token read from each request picks the page to answer, and that page names the next token. The
 * walk's elements and errors are flattened into a short string, which is compared with the
 * expected one along with the number of requests that arrived. A matching comparison is an empty
 * string, so a row's text tells only what differed. The JSON and CBOR helpers at the end build the
 * answers and find the sent token for the service adapters.
 */
#pragma once
// The rows of the page walks a generated client offers beside its listing operations, written the
// way a host writes them (public headers only), so that the same rows run in-tree and against the
// installed package (cmake/host-check/host_parts.cpp). Each row starts a server on 127.0.0.1 that
// answers a listing from a catalogue of pages keyed by the token a request carries, and walks it
// through the client, libcurl and the server.
//
// A service adapter `S` names what differs between services and protocols:
//   using Client; static std::unique_ptr<Client> Make(const std::string& url);
//   static auto Start();                           // a listing request with its required members
//   static Response Answer(items, next);           // a page's answer ("" next: no token)
//   static Response Refusal();                     // an error answer of the service
//   static std::string TokenSent(const RecordedRequest&, const std::vector<std::string>& tokens);
//   static auto Pages(const Client&, const Request&); static auto Items(...);
//   static std::string NameOf(const Item&); static std::string TokenOf(const Request&);
//   static void SetToken(Request&, const std::string&);

#include "HostPartsTable.h"
#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/runtime/Paginator.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace VexaTest {
namespace PageWalks {

// One page of the catalogue: its items and the token it answers; `refused` answers an error.
struct Page {
    std::vector<std::string> items;
    // Left empty on the last page, where the answer then carries no token at all. It may also name
    // a token the catalogue has no page for, as long as the walk is expected to stop before asking
    // for it.
    std::string next;
    bool refused = false;
    bool slow = false;  // answered 300 ms after the request came, which Listing::WaitForSlowPage() sees
};

using Catalogue = std::map<std::string, Page>;

// Ties one catalogue to one server and one client. Each walk that counts requests gets its own
// Listing, since the count and the recorded tokens cover everything the server received. The
// handler reads the catalogue and the flag on the server's side, so both are declared before
// m_server and outlive it.
template <typename S>
class Listing {
public:
    explicit Listing(Catalogue catalogue) : m_catalogue(std::move(catalogue)) {
        // The adapter gets the catalogue's own tokens because a protocol that carries the token in
        // its body finds it by searching for known ones. The empty key is left out: it stands for
        // a request without a token.
        std::vector<std::string> tokens;
        for (const auto& entry : m_catalogue) {
            if (!entry.first.empty()) tokens.push_back(entry.first);
        }
        // The handler captures this, so a Listing must stay where it was built. The token list is
        // captured by value because it is a local of the constructor.
        m_server.SetHandler([this, tokens](const RecordedRequest& request) {
            const auto found = m_catalogue.find(S::TokenSent(request, tokens));
            // A token without a page is refused rather than answered with an empty page, so a walk
            // that asks for something unexpected shows up as an error in the trace.
            if (found == m_catalogue.end()) return S::Refusal();
            if (found->second.refused) return S::Refusal();
            if (found->second.slow) {
                // The flag is raised before the sleep, so a thread that waits for it knows the
                // request has arrived and has the rest of the 300 ms to act while the answer is
                // pending.
                m_slowPage.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            return S::Answer(found->second.items, found->second.next);
        });
        // The client comes last because it needs the port the server is already listening on.
        client = S::Make(m_server.BaseUrl());
    }
    // Removes the handler while the catalogue it reads still exists; a request after this gets the
    // server's default response.
    ~Listing() { m_server.SetHandler(nullptr); }

    // The tokens the requests carried, in order ("" for none).
    std::vector<std::string> Sent(const std::vector<std::string>& tokens) const {
        // The caller's tokens must include each one that may have been sent, as an adapter that
        // searches a body reports an unlisted token as "". Requests come in the order the server
        // recorded them.
        std::vector<std::string> out;
        for (const auto& request : m_server.Requests()) out.push_back(S::TokenSent(request, tokens));
        return out;
    }
    // Counts arrivals at the server, not elements of a walk, so an attempt the client repeats
    // would count again.
    std::size_t Asked() const { return m_server.RequestCount(); }
    // Polls without a timeout, so it returns only once a page marked slow has been asked for. The
    // flag is not lowered again: later calls on the same Listing return at once.
    void WaitForSlowPage() const {
        while (!m_slowPage.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Open to the rows because some of them reset it to destroy the client while a walk still
    // exists. A row takes its reference through *client when it creates the walk, so that has to
    // come before the reset.
    std::unique_ptr<typename S::Client> client;

private:
    std::atomic<bool> m_slowPage{false};
    Catalogue m_catalogue;
    LocalHttpServer m_server;
};

// What a walk over pages gave: per element, "+items" for a success ("+a,b"), "!CODE" for an error.
template <typename Walk, typename S>
std::string Trace(Walk&& walk) {
    // Walk is named by the caller because S cannot be deduced. A plain type binds a temporary
    // walk, while decltype(walk)& collapses to an lvalue reference and accepts a named one. The
    // loop goes on after an error on purpose: anything that followed the error would appear in the
    // string and fail the comparison.
    std::string out;
    for (const auto& page : walk) {
        if (!out.empty()) out += " ";
        if (!page.IsSuccess()) {
            out += "!" + std::to_string(static_cast<int>(page.GetError().GetErrorType()));
            continue;
        }
        out += "+";
        std::string names;
        for (const auto& item : S::ItemsOf(page.GetResult())) names += (names.empty() ? "" : ",") + S::NameOf(item);
        out += names;
    }
    return out;
}

// An item walk hands out bare items and cannot show an error as an element, so the error is read
// after the loop and appended: "a,b !CODE", or " !CODE" with its leading space when no item came.
// Calling Failed() also counts as asking about the error, which keeps the walk from logging a
// warning when it is destroyed.
template <typename Walk, typename S>
std::string ItemTrace(Walk& walk) {
    std::string out;
    for (const auto& item : walk) out += (out.empty() ? "" : ",") + S::NameOf(item);
    if (walk.Failed()) out += " !" + std::to_string(static_cast<int>(walk.GetError().GetErrorType()));
    return out;
}

// Gives "" for a match and otherwise a sentence with both values. Numbers are passed as text so
// that this one check serves traces and counts alike.
inline std::string Same(const std::string& what, const std::string& got, const std::string& want) {
    return got == want ? "" : what + ": got \"" + got + "\", want \"" + want + "\"";
}

// Writes an empty part as "-" so that a request without a token stays visible: {"", "tok-1",
// "tok-2"} becomes "-,tok-1,tok-2".
inline std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + (p.empty() ? std::string("-") : p);
    return out;
}

// Error codes appear in traces as their numeric value, so an expected trace is built with the same
// conversion.
inline std::string Code(Vexa::Client::CoreErrors code) { return std::to_string(static_cast<int>(code)); }

// Each row is a closure that runs later, after this function has returned, so the rows capture the
// shared tokens and catalogue by copy. A row creates its own listings when it runs and leaves
// nothing for the next one.
template <typename S>
HostParts::Section PageWalkRows(const std::string& title) {
    using HostParts::AllOf;
    using HostParts::Row;
    const std::vector<std::string> tokens = {"tok-1", "tok-2", "tok-3", "tok-4"};
    // Pages of one, two and one items: the uneven sizes let a trace tell a page boundary from an
    // item boundary, "+a +b,c +d" against "a,b,c,d". Rows that need a failure copy this catalogue
    // and mark one page refused.
    const Catalogue three = {{"", {{"a"}, "tok-1"}}, {"tok-1", {{"b", "c"}, "tok-2"}}, {"tok-2", {{"d"}, ""}}};
    HostParts::Section section{title, {}};
    section.rows.push_back(Row{"every page, each asked for with the token the page before answered", [=] {
        Listing<S> pages(three);
        const auto request = S::Start();
        const std::string walked = Trace<decltype(S::Pages(*pages.client, request)), S>(S::Pages(*pages.client, request));
        const std::string sent = Joined(pages.Sent(tokens));
        Listing<S> items(three);
        auto itemWalk = S::Items(*items.client, request);
        const std::string itemsWalked = ItemTrace<decltype(itemWalk), S>(itemWalk);
        return AllOf({Same("pages", walked, "+a +b,c +d"), Same("tokens sent", sent, "-,tok-1,tok-2"),
                      Same("items", itemsWalked, "a,b,c,d"), Same("the host's request", S::TokenOf(request), ""),
                      HostParts::Expect(S::Pages(*pages.client, request).GetMaxPages() ==
                                            Vexa::Client::DEFAULT_MAX_PAGES,
                                        "the default bound is not DEFAULT_MAX_PAGES")});
    }});
    // An empty page is not the end of a listing; only a missing token is. The page walk shows it
    // as a bare "+", and the item walk passes over it without handing anything out.
    section.rows.push_back(Row{"an empty first page with a token is followed", [=] {
        const Catalogue catalogue = {{"", {{}, "tok-1"}}, {"tok-1", {{"a"}, ""}}};
        Listing<S> pages(catalogue);
        const auto request = S::Start();
        const std::string walked = Trace<decltype(S::Pages(*pages.client, request)), S>(S::Pages(*pages.client, request));
        Listing<S> items(catalogue);
        auto itemWalk = S::Items(*items.client, request);
        // The elements of a braced list are evaluated from left to right, so the item walk has run
        // by the time items.Asked() is read. Moving the count ahead of the trace would read 0.
        // Other rows that trace inside AllOf depend on the same order.
        return AllOf({Same("pages", walked, "+ +a"), Same("items", ItemTrace<decltype(itemWalk), S>(itemWalk), "a"),
                      Same("asked for", std::to_string(items.Asked()), "2")});
    }});
    section.rows.push_back(Row{"a token answered back as it was sent ends the walk with an error", [=] {
        // The second page answers tok-1 to a request that carried tok-1. Its item b is still
        // handed out, and the error follows as a third element without a third request: "++!CODE"
        // with two requests.
        const Catalogue catalogue = {{"", {{"a"}, "tok-1"}}, {"tok-1", {{"b"}, "tok-1"}}};
        Listing<S> pages(catalogue);
        const auto request = S::Start();
        auto walk = S::Pages(*pages.client, request);
        std::string message;
        std::string walked;
        for (const auto& page : walk) {
            walked += page.IsSuccess() ? "+" : "!" + std::to_string(static_cast<int>(page.GetError().GetErrorType()));
            if (!page.IsSuccess()) message = page.GetError().GetMessage();
        }
        Listing<S> items(catalogue);
        auto itemWalk = S::Items(*items.client, request);
        return AllOf({Same("pages", walked, "++!" + Code(Vexa::Client::CoreErrors::INVALID_RESPONSE)),
                      Same("asked for", std::to_string(pages.Asked()), "2"),
                      HostParts::Expect(message.find("answered the token it was sent") != std::string::npos,
                                        "message: " + message),
                      Same("items", ItemTrace<decltype(itemWalk), S>(itemWalk),
                           "a,b !" + Code(Vexa::Client::CoreErrors::INVALID_RESPONSE))});
    }});
    // The error code belongs to the service, so the row checks the shape of the trace and not the
    // number. "+a +b,c" takes 7 characters, then " !" must follow at position 7, and no further
    // space may come after it.
    section.rows.push_back(Row{"an error on the third page is the walk's last element", [=] {
        Catalogue catalogue = three;
        catalogue["tok-2"].refused = true;
        Listing<S> pages(catalogue);
        const auto request = S::Start();
        const std::string walked = Trace<decltype(S::Pages(*pages.client, request)), S>(S::Pages(*pages.client, request));
        Listing<S> items(catalogue);
        auto itemWalk = S::Items(*items.client, request);
        const std::string itemsWalked = ItemTrace<decltype(itemWalk), S>(itemWalk);
        return AllOf({Same("pages", walked.substr(0, 7), "+a +b,c"),
                      HostParts::Expect(walked.size() > 8 && walked.substr(7, 2) == " !" &&
                                            walked.find(' ', 8) == std::string::npos,
                                        "the walk did not end with one error: " + walked),
                      HostParts::Expect(itemsWalked.rfind("a,b,c !", 0) == 0 && itemWalk.Failed(),
                                        "items: " + itemsWalked),
                      Same("asked for", std::to_string(pages.Asked()), "3")});
    }});
    // Shows that pages are fetched on demand: with the loop left at the first element, one request
    // has been made, although the first page named a next token.
    section.rows.push_back(Row{"a host that stops early asks for nothing more", [=] {
        Listing<S> pages(three);
        const auto request = S::Start();
        int seen = 0;
        for (const auto& page : S::Pages(*pages.client, request)) {
            ++seen;
            if (page.IsSuccess()) break;
        }
        Listing<S> items(three);
        auto itemWalk = S::Items(*items.client, request);
        std::string first;
        for (const auto& item : itemWalk) {
            first = S::NameOf(item);
            break;
        }
        return AllOf({Same("pages seen", std::to_string(seen), "1"), Same("asked for", std::to_string(pages.Asked()), "1"),
                      Same("first item", first, "a"), Same("asked for items", std::to_string(items.Asked()), "1")});
    }});
    section.rows.push_back(Row{"a walk that reaches its bound of pages ends with an error", [=] {
        Catalogue endless;
        endless[""] = Page{{"x"}, "tok-1"};
        // Each page names a fresh token, so the repeat checks cannot end the walk before the bound
        // does. The last one names tok-5, which has no page, but bounds of 3 and 2 stop well
        // before it.
        for (int i = 1; i <= 4; ++i) endless["tok-" + std::to_string(i)] = Page{{"x"}, "tok-" + std::to_string(i + 1)};
        Listing<S> pages(endless);
        const auto request = S::Start();
        std::string walked;
        std::string message;
        // The bound counts pages asked for. Three succeed, and the error then takes the place of a
        // fourth request, giving "+++!CODE" with a count of 3.
        for (const auto& page : S::Pages(*pages.client, request).WithMaxPages(3)) {
            walked += page.IsSuccess() ? "+" : "!" + std::to_string(static_cast<int>(page.GetError().GetErrorType()));
            if (!page.IsSuccess()) message = page.GetError().GetMessage();
        }
        Listing<S> items(endless);
        auto itemWalk = S::Items(*items.client, request).WithMaxPages(2);
        return AllOf({Same("pages", walked, "+++!" + Code(Vexa::Client::CoreErrors::REQUEST_LIMIT_EXCEEDED)),
                      Same("asked for", std::to_string(pages.Asked()), "3"),
                      HostParts::Expect(message.find("limit of 3 pages") != std::string::npos, "message: " + message),
                      Same("items", ItemTrace<decltype(itemWalk), S>(itemWalk),
                           "x,x !" + Code(Vexa::Client::CoreErrors::REQUEST_LIMIT_EXCEEDED))});
    }});
    section.rows.push_back(Row{"a walk moved after it started goes on where it stood, its iterators with it", [=] {
        using Pages = decltype(S::Pages(*std::declval<typename S::Client*>(), S::Start()));
        using Items = decltype(S::Items(*std::declval<typename S::Client*>(), S::Start()));
        static_assert(!std::is_copy_constructible<Pages>::value && !std::is_copy_assignable<Pages>::value,
                      "a copy of a walk would share its pages");
        static_assert(!std::is_copy_constructible<Items>::value && !std::is_copy_assignable<Items>::value,
                      "a copy of a walk would share its pages");
        static_assert(std::is_nothrow_move_constructible<Pages>::value && std::is_nothrow_move_constructible<Items>::value,
                      "a walk moves without throwing");
        Listing<S> pages(three);
        const auto request = S::Start();
        auto walk = S::Pages(*pages.client, request);
        // The iterator is taken before any move and used to the end, so it has to keep following
        // the walk's state and not the address of the walk object it came from.
        auto page = walk.begin();
        // A vector gives the walk a second move for free: growing the storage relocates its
        // element.
        std::vector<Pages> moved;
        moved.push_back(std::move(walk));
        moved.reserve(8);  // the walk moves again, its iterator still good
        std::string walked;
        for (; page != moved[0].end(); ++page) {
            walked += walked.empty() ? "+" : " +";
            // Takes just the first item of each page, which is why the expected trace is "+a +b
            // +d" although the second page also holds c. It needs pages with at least one item.
            walked += page->IsSuccess() ? S::NameOf(S::ItemsOf(page->GetResult())[0]) : std::string("!");
        }
        std::size_t fromMovedFrom = 0;
        // Reads the moved-from walk deliberately: it must act as an empty range. A success adds 1
        // and an error 100, so a sum of 0 rules out both and a wrong sum tells which one came.
        for (const auto& rest : walk) fromMovedFrom += rest.IsSuccess() ? 1 : 100;
        Listing<S> items(three);
        auto itemWalk = S::Items(*items.client, request);
        auto item = itemWalk.begin();
        std::string itemsWalked = S::NameOf(*item);
        // Steps to b, the first item of the second page, so the moves happen with c on that page
        // and the whole third page still to come.
        ++item;
        auto elsewhere = std::move(itemWalk);
        // Gives the move assignment a live walk to replace. It is never iterated, so the expected
        // three requests all belong to the walk that was moved in.
        Items assigned = S::Items(*items.client, request);
        assigned = std::move(elsewhere);
        for (; item != assigned.end(); ++item) itemsWalked += "," + S::NameOf(*item);
        std::size_t itemsFromMovedFrom = 0;
        for (const auto& rest : itemWalk) itemsFromMovedFrom += S::NameOf(rest).size();
        return AllOf({Same("pages", walked, "+a +b +d"), Same("asked for", std::to_string(pages.Asked()), "3"),
                      Same("elements of the moved-from walk", std::to_string(fromMovedFrom), "0"),
                      Same("items", itemsWalked, "a,b,c,d"), Same("items asked for", std::to_string(items.Asked()), "3"),
                      Same("items of the moved-from walk", std::to_string(itemsFromMovedFrom), "0"),
                      HostParts::Expect(!assigned.Failed() && !itemWalk.Failed(), "a walk failed")});
    }});
    section.rows.push_back(Row{"a walk whose client is gone ends with NOT_INITIALIZED and asks for nothing more", [=] {
        // The walk itself has to notice that the client is gone and report it as an ordinary error
        // element. The request counts show that the check comes before anything is sent.
        const std::string gone = "!" + Code(Vexa::Client::CoreErrors::NOT_INITIALIZED);
        const auto request = S::Start();
        // Destroyed before the walk started.
        Listing<S> before(three);
        auto early = S::Pages(*before.client, request);
        auto earlyItems = S::Items(*before.client, request);
        // Both walks exist already but have not started. The count of 0 read later covers the two
        // of them.
        before.client.reset();
        const std::string beforeWalked = Trace<decltype(early)&, S>(early);
        const std::string beforeItems = ItemTrace<decltype(earlyItems), S>(earlyItems);
        // Destroyed between two pages.
        Listing<S> between(three);
        auto walk = S::Pages(*between.client, request);
        std::string betweenWalked;
        for (const auto& page : walk) {
            betweenWalked += (betweenWalked.empty() ? "" : " ") +
                             (page.IsSuccess() ? std::string("+") : "!" + std::to_string(static_cast<int>(page.GetError().GetErrorType())));
            // Runs in each pass, the error's included; resetting an empty unique_ptr does nothing.
            // The page in hand is not read after this within the pass.
            between.client.reset();
        }
        Listing<S> betweenItemPages(three);
        auto itemWalk = S::Items(*betweenItemPages.client, request);
        std::string itemsWalked;
        for (const auto& item : itemWalk) {
            itemsWalked += (itemsWalked.empty() ? "" : ",") + S::NameOf(item);
            // The first page holds a alone, so the next step needs a second page and meets the
            // missing client: "a !CODE".
            betweenItemPages.client.reset();
        }
        if (itemWalk.Failed()) itemsWalked += " !" + std::to_string(static_cast<int>(itemWalk.GetError().GetErrorType()));
        // Destroyed on another thread while a page is on its way: the destruction waits for it.
        Catalogue slow = three;
        // Only the first page is slow, which gives the other thread a window to destroy the client
        // while that answer is outstanding.
        slow[""].slow = true;
        Listing<S> during(slow);
        auto duringWalk = S::Pages(*during.client, request);
        std::atomic<bool> destroyed{false};
        // Once this thread runs, it alone touches during.client; the main thread goes on through
        // the walk it made earlier. The flag is set after reset() returns, so it means the
        // destruction is complete.
        std::thread destroyer([&] {
            during.WaitForSlowPage();
            during.client.reset();
            destroyed.store(true);
        });
        std::string duringWalked;
        for (const auto& page : duringWalk) {
            duringWalked += (duringWalked.empty() ? "" : " ") +
                            (page.IsSuccess() ? std::string("+") : "!" + std::to_string(static_cast<int>(page.GetError().GetErrorType())));
            while (page.IsSuccess() && !destroyed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        destroyer.join();
        return AllOf({Same("pages, client gone before", beforeWalked, gone), Same("asked for", std::to_string(before.Asked()), "0"),
                      Same("items, client gone before", beforeItems, " " + gone),
                      Same("pages, client gone between", betweenWalked, "+ " + gone),
                      Same("asked for between", std::to_string(between.Asked()), "1"),
                      Same("items, client gone between", itemsWalked, "a " + gone),
                      Same("pages, client gone during", duringWalked, "+ " + gone),
                      Same("asked for during", std::to_string(during.Asked()), "1")});
    }});
    // A repeat need not be immediate. In this cycle tok-3's page answers tok-1, which was sent two
    // requests earlier, so the walk has to remember all the tokens it has used and not just the
    // last one.
    section.rows.push_back(Row{"a token cycle ends the walk as soon as a token repeats, with or without a bound", [=] {
        struct Case {
            const char* name;
            std::string start;
            std::size_t maxPages;
            std::string want;
            std::size_t asked;
        };
        const std::string invalid = "!" + Code(Vexa::Client::CoreErrors::INVALID_RESPONSE);
        const Catalogue cycle = {{"", {{"a"}, "tok-1"}}, {"tok-1", {{"b"}, "tok-2"}}, {"tok-2", {{"c"}, "tok-3"}},
                                 {"tok-3", {{"d"}, "tok-1"}}};
        const std::vector<Case> cases = {
            {"three tokens", "", Vexa::Client::DEFAULT_MAX_PAGES, "+a +b +c +d " + invalid, 4},
            {"three tokens, no bound", "", 0, "+a +b +c +d " + invalid, 4},
            {"back to the request's own token", "tok-1", 0, "+b +c +d " + invalid, 3},
        };
        std::vector<std::string> failures;
        for (const auto& c : cases) {
            Listing<S> pages(cycle);
            auto request = S::Start();
            S::SetToken(request, c.start);
            std::string walked;
            std::string message;
            for (const auto& page : S::Pages(*pages.client, request).WithMaxPages(c.maxPages)) {
                walked += (walked.empty() ? "" : " ");
                if (page.IsSuccess()) {
                    walked += "+" + S::NameOf(S::ItemsOf(page.GetResult())[0]);
                } else {
                    walked += "!" + std::to_string(static_cast<int>(page.GetError().GetErrorType()));
                    message = page.GetError().GetMessage();
                }
            }
            failures.push_back(AllOf({Same(std::string(c.name) + ": pages", walked, c.want),
                                      Same(std::string(c.name) + ": asked for", std::to_string(pages.Asked()), std::to_string(c.asked)),
                                      HostParts::Expect(message.find("already sent") != std::string::npos, message)}));
        }
        Listing<S> items(cycle);
        auto itemWalk = S::Items(*items.client, S::Start()).WithMaxPages(0);
        failures.push_back(Same("items", ItemTrace<decltype(itemWalk), S>(itemWalk), "a,b,c,d " + invalid));
        // The entries are listed by index: three cases and the item walk. A case added to the
        // table needs its own index here, or its result is not reported.
        return AllOf({failures[0], failures[1], failures[2], failures[3]});
    }});
    section.rows.push_back(Row{"an item walk over pages without items gives the loop back after its bound of them in a row", [=] {
        const std::string limit = "!" + Code(Vexa::Client::CoreErrors::REQUEST_LIMIT_EXCEEDED);
        // Thirty empty pages with distinct tokens, so neither a repeated token nor the end of the
        // listing can stop the walk before its bound of 5 does.
        Catalogue endless;
        endless[""] = Page{{}, "tok-1"};
        for (int i = 1; i < 30; ++i) endless["tok-" + std::to_string(i)] = Page{{}, "tok-" + std::to_string(i + 1)};
        Listing<S> empty(endless);
        // The page bound is switched off to leave the empty-page bound as the only limit. Both end
        // with the same error code, so the message check tells them apart.
        auto walk = S::Items(*empty.client, S::Start()).WithMaxPages(0).WithMaxEmptyPages(5);
        const std::string walked = ItemTrace<decltype(walk), S>(walk);
        const std::string message = walk.Failed() ? walk.GetError().GetMessage() : "";
        // A page with items between two runs starts the count again.
        const Catalogue runs = {{"", {{}, "tok-1"}},       {"tok-1", {{"a"}, "tok-2"}}, {"tok-2", {{}, "tok-3"}},
                                {"tok-3", {{}, "tok-4"}}, {"tok-4", {{"b"}, ""}}};
        Listing<S> broken(runs);
        // The catalogue has three empty pages in total but no more than two in a row. A bound of 3
        // therefore passes only when the page holding a restarts the count.
        auto brokenWalk = S::Items(*broken.client, S::Start()).WithMaxEmptyPages(3);
        Listing<S> tooMany(runs);
        // With a bound of 2 the empty pages of tok-2 and tok-3 reach it, so the walk ends after
        // four requests and b is never handed out.
        auto tooManyWalk = S::Items(*tooMany.client, S::Start()).WithMaxEmptyPages(2);
        return AllOf({Same("items", walked, " " + limit), Same("asked for", std::to_string(empty.Asked()), "5"),
                      HostParts::Expect(message.find("5 pages in a row without items (SetMaxEmptyPages)") != std::string::npos,
                                        "message: " + message),
                      Same("runs shorter than the bound", ItemTrace<decltype(brokenWalk), S>(brokenWalk), "a,b"),
                      Same("a run as long as the bound", ItemTrace<decltype(tooManyWalk), S>(tooManyWalk), "a " + limit),
                      Same("asked for, run as long as the bound", std::to_string(tooMany.Asked()), "4"),
                      HostParts::Expect(S::Items(*empty.client, S::Start()).GetMaxEmptyPages() ==
                                            Vexa::Client::DEFAULT_MAX_EMPTY_PAGES,
                                        "the default bound is not DEFAULT_MAX_EMPTY_PAGES")});
    }});
    section.rows.push_back(Row{"a next token longer than the walk's limit ends it with INVALID_RESPONSE, unsent", [=] {
        const std::string invalid = "!" + Code(Vexa::Client::CoreErrors::INVALID_RESPONSE);
        // One byte over the default limit, the smallest length that must be refused. The page that
        // carries it still counts as a success, so the trace is one "+" and then the error, with a
        // single request.
        const std::string huge(Vexa::Client::DEFAULT_MAX_TOKEN_BYTES + 1, 'h');
        const Catalogue grown = {{"", {{"a"}, huge}}};
        Listing<S> pages(grown);
        std::string message;
        std::string walked;
        for (const auto& page : S::Pages(*pages.client, S::Start())) {
            walked += page.IsSuccess() ? "+" : invalid;
            if (!page.IsSuccess()) message = page.GetError().GetMessage();
        }
        const Catalogue small = {{"", {{"a"}, "tok-1"}}, {"tok-1", {{"b"}, "tok-22"}}};
        Listing<S> items(small);
        auto itemWalk = S::Items(*items.client, S::Start());
        // The limit is inclusive: tok-1 has 5 bytes and is followed, tok-22 has 6 and ends the
        // walk after b. It is set before the walk starts, so it applies to the first token too.
        itemWalk.SetMaxTokenBytes(5);
        return AllOf({Same("pages", walked, "+" + invalid), Same("asked for", std::to_string(pages.Asked()), "1"),
                      HostParts::Expect(message.find("next token of " + std::to_string(huge.size()) +
                                                     " bytes, more than the walk's limit of " +
                                                     std::to_string(Vexa::Client::DEFAULT_MAX_TOKEN_BYTES) +
                                                     " bytes (SetMaxTokenBytes)") != std::string::npos,
                                        "message: " + message),
                      Same("items", ItemTrace<decltype(itemWalk), S>(itemWalk), "a,b " + invalid)});
    }});
    section.rows.push_back(Row{"an item walk gives the token a new walk resumes from", [=] {
        Catalogue failing = three;
        failing["tok-2"].refused = true;
        struct Case {
            const char* name;
            std::size_t take;  // items the host takes before leaving the loop (0: all)
            bool fail;
            std::string want;
        };
        // The resume token is the one that fetched the page the host stopped in, not the one that
        // page answered. Leaving at c gives tok-1, so a new walk hands out b and c again and skips
        // nothing. An empty token comes both from the first page and from a finished walk, so it
        // does not tell the two apart.
        const std::vector<Case> cases = {
            {"failed on the third page", 0, true, "tok-2"},
            {"left inside the first page", 1, false, ""},
            {"left at the first item of the second page", 2, false, "tok-1"},
            {"left inside the second page", 3, false, "tok-1"},
            {"every item handed out", 0, false, ""},
        };
        std::vector<std::string> failures;
        for (const auto& c : cases) {
            Listing<S> items(c.fail ? failing : three);
            auto request = S::Start();
            auto walk = S::Items(*items.client, request);
            std::size_t taken = 0;
            for (const auto& item : walk) {
                (void)item;
                // The count is raised before the comparison, so it is at least 1 and a take of 0
                // never matches: the loop then runs to the end of the walk.
                if (++taken == c.take) break;
            }
            (void)walk.Failed();
            failures.push_back(Same(c.name, walk.GetResumeToken(), c.want));
        }
        // The resumed walk hands out the rest.
        Listing<S> resumed(three);
        auto request = S::Start();
        // tok-2 is what the failed walk above gave back. Put into a fresh request, it starts at
        // the third page, so only d is left.
        S::SetToken(request, "tok-2");
        auto rest = S::Items(*resumed.client, request);
        failures.push_back(Same("resumed", ItemTrace<decltype(rest), S>(rest), "d"));
        return AllOf({failures[0], failures[1], failures[2], failures[3], failures[4], failures[5]});
    }});
    section.rows.push_back(Row{"an item walk destroyed with a failure nobody asked about logs a warning", [=] {
        Catalogue failing = three;
        failing["tok-1"].refused = true;
        // The row keeps its own shared pointer so that the entries can still be read after logging
        // has been shut down.
        auto log = std::make_shared<VexaTest::RecordingLogSystem>(Vexa::Utils::Logging::LogLevel::Warn);
        Vexa::Utils::Logging::InitializeLogging(log);
        std::size_t seen = 0;
        {
            Listing<S> items(failing);
            auto unasked = S::Items(*items.client, S::Start());
            for (const auto& item : unasked) seen += S::NameOf(item).size();
            // The same failure a second time, but here Failed() is called afterwards. Only the
            // walk nobody asked may warn, hence one warning from two failed walks; the complete
            // walk adds none.
            auto asked = S::Items(*items.client, S::Start());
            for (const auto& item : asked) seen += S::NameOf(item).size();
            (void)asked.Failed();
            Listing<S> fine(three);
            auto complete = S::Items(*fine.client, S::Start());
            for (const auto& item : complete) seen += S::NameOf(item).size();
        }
        Vexa::Utils::Logging::ShutdownLogging();
        std::size_t warnings = 0;
        std::string text;
        for (const auto& entry : log->Entries()) {
            if (entry.level != Vexa::Utils::Logging::LogLevel::Warn) continue;
            ++warnings;
            text = entry.message;
        }
        // One item from each failed walk and four from the complete one make 6, as each name is
        // one character long.
        return AllOf({Same("items seen", std::to_string(seen), "6"), Same("warnings", std::to_string(warnings), "1"),
                      HostParts::Expect(text.find("ended with an error that nobody asked about (Failed()), after 2 pages") !=
                                            std::string::npos,
                                        "warning: " + text)});
    }});
    return section;
}

// The token a JSON listing sent in its query under `key` ("" for none).
inline std::string QueryToken(const RecordedRequest& request, const std::string& key) {
    // Takes the first pair with the key. The query is already percent-decoded, so the value
    // compares directly with a catalogue key.
    for (const auto& entry : request.query) {
        if (entry.first == key) return entry.second;
    }
    return "";
}

// The token a CBOR listing sent in its body: the first of `tokens` written there as a text ("" for
// none). The tokens are short texts, so each is its one-byte head and its bytes.
inline std::string CborBodyToken(const RecordedRequest& request, const std::vector<std::string>& tokens) {
    for (const auto& token : tokens) {
        // The head byte holds the text's length, which keeps one token from matching inside a
        // longer one: tok-1 is 0x65 and its bytes, tok-10 starts with 0x66. This form holds for
        // texts of up to 23 bytes.
        const std::string text = std::string(1, static_cast<char>(0x60 + token.size())) + token;
        if (request.body.find(text) != std::string::npos) return token;
    }
    return "";
}

inline std::string JsonList(const std::vector<std::string>& names, const std::string& nameKey) {
    std::string out = "[";
    // Names go in unescaped, so they must not hold quotes, backslashes or control characters. A
    // length above 1 means that an entry already follows the bracket and a comma is due.
    for (const auto& name : names) out += (out.size() > 1 ? "," : "") + std::string("{\"") + nameKey + "\":\"" + name + "\"}";
    return out + "]";
}

// A CBOR map of text keys to already encoded values.
inline std::string CborText(const std::string& text) {
    const std::size_t n = text.size();
    // Lengths up to 23 fit in the head byte itself. Longer texts take the head 0x7A and a
    // four-byte length, highest byte first: 300 is written 00 00 01 2C. The oversized token of the
    // length-limit row needs this form.
    if (n < 24) return std::string(1, static_cast<char>(0x60 + n)) + text;
    std::string head(1, '\x7A');
    for (int shift = 24; shift >= 0; shift -= 8) head += static_cast<char>((n >> shift) & 0xFF);
    return head + text;
}
inline std::string CborList(const std::vector<std::string>& names, const std::string& nameKey) {
    // The array head carries the count in its low five bits, which works for up to 23 names. Each
    // entry is a map of one pair, head 0xA1.
    std::string out(1, static_cast<char>(0x80 + names.size()));
    for (const auto& name : names) out += "\xA1" + CborText(nameKey) + CborText(name);
    return out;
}

// A page's answer of a JSON listing: {"<list>": [{"<name>": item}...], "<token>": next}.
inline Response JsonPage(const std::string& listKey, const std::string& nameKey, const std::string& tokenKey,
                         const std::vector<std::string>& items, const std::string& next) {
    std::string body = "{\"" + listKey + "\":" + JsonList(items, nameKey);
    // The key is left out altogether on the last page, since a missing token is what ends a
    // listing.
    if (!next.empty()) body += ",\"" + tokenKey + "\":\"" + next + "\"";
    return Response::Json(200, body + "}");
}

// The same in CBOR.
inline Response CborPage(const std::string& listKey, const std::string& nameKey, const std::string& tokenKey,
                         const std::vector<std::string>& items, const std::string& next) {
    // The map head must state the number of pairs that follow: 0xA1 for the list alone, 0xA2 when
    // the token is added below. Both places test the same condition, and changing just one would
    // make the body malformed.
    std::string body = std::string(1, static_cast<char>(next.empty() ? 0xA1 : 0xA2)) + CborText(listKey) +
                       CborList(items, nameKey);
    if (!next.empty()) body += CborText(tokenKey) + CborText(next);
    return Response::Cbor(200, body);
}

}  // namespace PageWalks
}  // namespace VexaTest
