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

#include "HostPartsTable.h"
#include "LocalHttpServer.h"

#include <vexa/core/client/CoreErrors.h>
#include <vexa/runtime/Paginator.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VexaTest {
namespace PageWalks {

// One page of the catalogue: its items and the token it answers; `refused` answers an error.
struct Page {
    std::vector<std::string> items;
    std::string next;
    bool refused = false;
};

using Catalogue = std::map<std::string, Page>;

template <typename S>
class Listing {
public:
    explicit Listing(Catalogue catalogue) : m_catalogue(std::move(catalogue)) {
        std::vector<std::string> tokens;
        for (const auto& entry : m_catalogue) {
            if (!entry.first.empty()) tokens.push_back(entry.first);
        }
        m_server.SetHandler([this, tokens](const RecordedRequest& request) {
            const auto found = m_catalogue.find(S::TokenSent(request, tokens));
            if (found == m_catalogue.end()) return S::Refusal();
            if (found->second.refused) return S::Refusal();
            return S::Answer(found->second.items, found->second.next);
        });
        client = S::Make(m_server.BaseUrl());
    }
    ~Listing() { m_server.SetHandler(nullptr); }

    // The tokens the requests carried, in order ("" for none).
    std::vector<std::string> Sent(const std::vector<std::string>& tokens) const {
        std::vector<std::string> out;
        for (const auto& request : m_server.Requests()) out.push_back(S::TokenSent(request, tokens));
        return out;
    }
    std::size_t Asked() const { return m_server.RequestCount(); }

    std::unique_ptr<typename S::Client> client;

private:
    Catalogue m_catalogue;
    LocalHttpServer m_server;
};

// What a walk over pages gave: per element, "+items" for a success ("+a,b"), "!CODE" for an error.
template <typename Walk, typename S>
std::string Trace(Walk&& walk) {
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

template <typename Walk, typename S>
std::string ItemTrace(Walk& walk) {
    std::string out;
    for (const auto& item : walk) out += (out.empty() ? "" : ",") + S::NameOf(item);
    if (walk.Failed()) out += " !" + std::to_string(static_cast<int>(walk.GetError().GetErrorType()));
    return out;
}

inline std::string Same(const std::string& what, const std::string& got, const std::string& want) {
    return got == want ? "" : what + ": got \"" + got + "\", want \"" + want + "\"";
}

inline std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + (p.empty() ? std::string("-") : p);
    return out;
}

inline std::string Code(Vexa::Client::CoreErrors code) { return std::to_string(static_cast<int>(code)); }

template <typename S>
HostParts::Section PageWalkRows(const std::string& title) {
    using HostParts::AllOf;
    using HostParts::Row;
    const std::vector<std::string> tokens = {"tok-1", "tok-2", "tok-3", "tok-4"};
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
    section.rows.push_back(Row{"an empty first page with a token is followed", [=] {
        const Catalogue catalogue = {{"", {{}, "tok-1"}}, {"tok-1", {{"a"}, ""}}};
        Listing<S> pages(catalogue);
        const auto request = S::Start();
        const std::string walked = Trace<decltype(S::Pages(*pages.client, request)), S>(S::Pages(*pages.client, request));
        Listing<S> items(catalogue);
        auto itemWalk = S::Items(*items.client, request);
        return AllOf({Same("pages", walked, "+ +a"), Same("items", ItemTrace<decltype(itemWalk), S>(itemWalk), "a"),
                      Same("asked for", std::to_string(items.Asked()), "2")});
    }});
    section.rows.push_back(Row{"a token answered back as it was sent ends the walk with an error", [=] {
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
        for (int i = 1; i <= 4; ++i) endless["tok-" + std::to_string(i)] = Page{{"x"}, "tok-" + std::to_string(i + 1)};
        Listing<S> pages(endless);
        const auto request = S::Start();
        std::string walked;
        std::string message;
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
    return section;
}

// The token a JSON listing sent in its query under `key` ("" for none).
inline std::string QueryToken(const RecordedRequest& request, const std::string& key) {
    for (const auto& entry : request.query) {
        if (entry.first == key) return entry.second;
    }
    return "";
}

// The token a CBOR listing sent in its body: the first of `tokens` written there as a text ("" for
// none). The tokens are short texts, so each is its one-byte head and its bytes.
inline std::string CborBodyToken(const RecordedRequest& request, const std::vector<std::string>& tokens) {
    for (const auto& token : tokens) {
        const std::string text = std::string(1, static_cast<char>(0x60 + token.size())) + token;
        if (request.body.find(text) != std::string::npos) return token;
    }
    return "";
}

inline std::string JsonList(const std::vector<std::string>& names, const std::string& nameKey) {
    std::string out = "[";
    for (const auto& name : names) out += (out.size() > 1 ? "," : "") + std::string("{\"") + nameKey + "\":\"" + name + "\"}";
    return out + "]";
}

// A CBOR map of text keys to already encoded values.
inline std::string CborText(const std::string& text) {
    return std::string(1, static_cast<char>(0x60 + text.size())) + text;
}
inline std::string CborList(const std::vector<std::string>& names, const std::string& nameKey) {
    std::string out(1, static_cast<char>(0x80 + names.size()));
    for (const auto& name : names) out += "\xA1" + CborText(nameKey) + CborText(name);
    return out;
}

// A page's answer of a JSON listing: {"<list>": [{"<name>": item}...], "<token>": next}.
inline Response JsonPage(const std::string& listKey, const std::string& nameKey, const std::string& tokenKey,
                         const std::vector<std::string>& items, const std::string& next) {
    std::string body = "{\"" + listKey + "\":" + JsonList(items, nameKey);
    if (!next.empty()) body += ",\"" + tokenKey + "\":\"" + next + "\"";
    return Response::Json(200, body + "}");
}

// The same in CBOR.
inline Response CborPage(const std::string& listKey, const std::string& nameKey, const std::string& tokenKey,
                         const std::vector<std::string>& items, const std::string& next) {
    std::string body = std::string(1, static_cast<char>(next.empty() ? 0xA1 : 0xA2)) + CborText(listKey) +
                       CborList(items, nameKey);
    if (!next.empty()) body += CborText(tokenKey) + CborText(next);
    return Response::Cbor(200, body);
}

}  // namespace PageWalks
}  // namespace VexaTest
