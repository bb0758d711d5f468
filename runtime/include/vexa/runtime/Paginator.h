#pragma once

#include <vexa/core/client/AsyncCallGate.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/runtime/OutOfMemory.h>
#include <vexa/runtime/Outcome.h>
#include <vexa/runtime/VexaError.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace Vexa {
namespace Client {

// How many pages a walk asks for, unless the host sets another bound (SetMaxPages; 0: none).
static constexpr std::size_t DEFAULT_MAX_PAGES = 10000;
// How many pages without items in a row an item walk follows before it gives the host its loop
// back with an error (SetMaxEmptyPages; 0: none).
static constexpr std::size_t DEFAULT_MAX_EMPTY_PAGES = 100;
// Largest next token a walk sends on (SetMaxTokenBytes; 0: none). A token travels in the next
// request's query or body, and a URL with its headers is sent only up to 1 MiB.
static constexpr std::size_t DEFAULT_MAX_TOKEN_BYTES = 64 * 1024;

namespace PageWalkDetail {
template <typename O>
struct OutcomeParts;
template <typename R, typename E>
struct OutcomeParts<Vexa::Utils::Outcome<R, E>> {
    using Result = R;
    using Error = E;
};

// The element of a walk that could not even be made (memory ran out): built once, then shared
// read-only by every such walk. Null when not even that could be built.
template <typename Outcome>
const Outcome* OutOfMemoryElement() noexcept {
    try {
        static const Outcome element{typename OutcomeParts<Outcome>::Error(OutOfMemoryCallError())};
        return &element;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
}  // namespace PageWalkDetail

// A client's walks learn whether it is still there through its gate (AsyncCallGate), the one its
// asynchronous calls pass. The client's init opens it when its asynchronous calls opened none (no
// executor, or a client without asynchronous calls); its destructor closes it, after which its
// walks end with NOT_INITIALIZED instead of touching it.
inline void OpenPageWalkGate(const void* client) noexcept {
    if (!AsyncCallGate::Find(client)) AsyncCallGate::Open(client, nullptr);
}
inline void ClosePageWalkGate(const void* client) noexcept { AsyncCallGate::Close(client); }

// A walk over the pages of one listing operation, asked for by the host through the client's
// `<Operation>Pages(request)`. The operations themselves never follow a next token; a walk calls
// the operation once per page, on the caller's thread, with its own copy of the request (the
// host's request is never changed), setting the token each page answered before asking for the
// next one. Each element is the operation's outcome:
//
//     for (const auto& page : client.ListThingsPages(request)) {
//         if (!page.IsSuccess()) { /* page.GetError(), the walk's last element */ break; }
//         for (const auto& thing : page.GetResult().GetThings()) { ... }
//     }
//
// The walk ends after the page that carries no token (an empty token counts as none), or with
// the first error as its last element: an error of the operation; an answer whose token is one
// this walk already sent (INVALID_RESPONSE; asking again would go round the same pages); a token
// longer than the walk's limit (INVALID_RESPONSE, SetMaxTokenBytes); the bound of pages reached
// with a token left (REQUEST_LIMIT_EXCEEDED); a client destroyed before the next page
// (NOT_INITIALIZED: the walk never touches a destroyed client); memory running out while the walk
// copies a request or a token (INTERNAL_FAILURE "Out of memory during the call"). None of these
// is retried by the walk. The host may leave the loop at any page; nothing more is asked for.
//
// A walk is walked once: `begin()` starts it (or returns where it stands); the walk object and its
// iterators are used from one thread. A walk can be moved, started or not: its iterators follow it
// (they point into what the walk holds, not into the walk object), and a moved-from walk is
// empty. It cannot be copied. A walk may outlive its client: it learns whether its client is still
// there through the client's gate (the same one the asynchronous calls pass), and a client
// destroyed on another thread waits for the page in flight. `Steps` holds the generated accessors
// of the operation: `Name()`, `Call`, `InputToken`, `SetInputToken`, `OutputToken`.
template <typename Client, typename Request, typename Outcome, typename Steps>
class Paginator {
    struct State;

public:
    using ClientType = Client;
    using RequestType = Request;
    using Result = typename PageWalkDetail::OutcomeParts<Outcome>::Result;
    using Error = typename PageWalkDetail::OutcomeParts<Outcome>::Error;

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Outcome;
        using difference_type = std::ptrdiff_t;
        using pointer = const Outcome*;
        using reference = const Outcome&;

        iterator() = default;
        reference operator*() const { return m_walk != nullptr ? *m_walk->page : *m_only; }
        pointer operator->() const { return &**this; }
        iterator& operator++() {
            if (m_walk == nullptr) {
                m_only = nullptr;
                return *this;
            }
            m_walk->Advance();
            if (m_walk->done) m_walk = nullptr;
            return *this;
        }
        bool operator==(const iterator& other) const { return m_walk == other.m_walk && m_only == other.m_only; }
        bool operator!=(const iterator& other) const { return !(*this == other); }

    private:
        friend class Paginator;
        explicit iterator(State* walk) : m_walk(walk) {}
        explicit iterator(const Outcome* only) : m_only(only) {}
        State* m_walk = nullptr;
        const Outcome* m_only = nullptr;  // the one element of a walk that could not be made
    };

    Paginator(const Client& client, const Request& request) {
        try {
            m_state = std::make_unique<State>(client, request);
        } catch (const std::bad_alloc&) {
            m_outOfMemory = true;  // reported as the walk's first and only element
        }
    }
    Paginator(const Paginator&) = delete;
    Paginator& operator=(const Paginator&) = delete;
    Paginator(Paginator&& other) noexcept
        : m_state(std::move(other.m_state)), m_outOfMemory(std::exchange(other.m_outOfMemory, false)) {}
    Paginator& operator=(Paginator&& other) noexcept {
        m_state = std::move(other.m_state);
        m_outOfMemory = std::exchange(other.m_outOfMemory, false);
        return *this;
    }
    ~Paginator() = default;

    // The bound of pages this walk asks for (DEFAULT_MAX_PAGES unless set; 0: no bound). A walk
    // that reaches it with a token left ends with an error instead of asking for another page.
    void SetMaxPages(std::size_t maxPages) {
        if (m_state) m_state->maxPages = maxPages;
    }
    Paginator& WithMaxPages(std::size_t maxPages) & {
        SetMaxPages(maxPages);
        return *this;
    }
    // On a temporary (`client.ListThingsPages(request).WithMaxPages(5)` in a range-for), the walk
    // is handed on by value so that it lives as long as the loop.
    Paginator WithMaxPages(std::size_t maxPages) && {
        SetMaxPages(maxPages);
        return std::move(*this);
    }
    std::size_t GetMaxPages() const { return m_state ? m_state->maxPages : DEFAULT_MAX_PAGES; }
    // The longest next token this walk sends on (DEFAULT_MAX_TOKEN_BYTES unless set; 0: no limit).
    // A page answering a longer one ends the walk with INVALID_RESPONSE.
    void SetMaxTokenBytes(std::size_t maxTokenBytes) {
        if (m_state) m_state->maxTokenBytes = maxTokenBytes;
    }
    Paginator& WithMaxTokenBytes(std::size_t maxTokenBytes) & {
        SetMaxTokenBytes(maxTokenBytes);
        return *this;
    }
    Paginator WithMaxTokenBytes(std::size_t maxTokenBytes) && {
        SetMaxTokenBytes(maxTokenBytes);
        return std::move(*this);
    }
    std::size_t GetMaxTokenBytes() const { return m_state ? m_state->maxTokenBytes : DEFAULT_MAX_TOKEN_BYTES; }
    // Pages asked for so far.
    std::size_t GetPageCount() const { return m_state ? m_state->pages : 0; }

    iterator begin() {
        if (!m_state) {
            if (!m_outOfMemory) return iterator();
            m_outOfMemory = false;
            return iterator(PageWalkDetail::OutOfMemoryElement<Outcome>());
        }
        if (!m_state->started) {
            m_state->started = true;
            m_state->Guarded([this] {
                m_state->context = CallContext::Current();
                m_state->Start();
            });
        }
        return m_state->done ? iterator() : iterator(m_state.get());
    }
    iterator end() { return iterator(); }

private:
    template <typename W, typename S>
    friend class ItemPaginator;

    struct State {
        State(const Client& c, const Request& r) : client(&c), gate(AsyncCallGate::Find(&c)), request(r) {}

        template <typename Step>
        void Guarded(Step step) {
            try {
                step();
            } catch (const std::bad_alloc&) {
                try {
                    Fail(OutOfMemoryCallError());
                } catch (const std::bad_alloc&) {
                    page.reset();  // not even the error could be made: the walk just ends
                    last = true;
                }
            }
        }

        void Fail(VexaError<CoreErrors> error) {
            page.reset();
            page.emplace(Error(std::move(error)));
            last = true;
        }

        static std::uint64_t Digest(const std::string& token) {
            return std::hash<std::string_view>()(std::string_view(token));
        }

        void Start() {
            const std::string& first = Steps::InputToken(request);
            if (!first.empty()) sent.insert(Digest(first));
            Fetch();
        }

        void Fetch() {
            if (maxPages != 0 && pages >= maxPages) {
                Fail(VexaError<CoreErrors>(CoreErrors::REQUEST_LIMIT_EXCEEDED, "",
                                           std::string("The walk over the pages of ") + Steps::Name() +
                                               " reached its limit of " + std::to_string(maxPages) +
                                               " pages with more pages left (SetMaxPages)",
                                           false));
                return;
            }
            page.reset();
            // The gate tells whether the client is still there, and holds a destruction on
            // another thread back until this page is answered.
            std::optional<AsyncCallGate::Pass> pass;
            if (gate) pass.emplace(*gate);
            if (!pass || !pass->IsOpen()) {
                Fail(VexaError<CoreErrors>(CoreErrors::NOT_INITIALIZED, "NOT_INITIALIZED",
                                           std::string("The client of the walk over the pages of ") + Steps::Name() +
                                               " is gone: the walk asks for nothing more",
                                           false));
                return;
            }
            ++pages;
            // Every page runs inside the scopes open where the walk started.
            const CallScope scope(context);
            page.emplace(Steps::Call(*client, request));
            last = !page->IsSuccess() || Steps::OutputToken(page->GetResult()).empty();
        }

        void Advance() {
            if (last || !page) {
                page.reset();
                done = true;
                return;
            }
            Guarded([this] {
                const std::string& next = Steps::OutputToken(page->GetResult());
                if (maxTokenBytes != 0 && next.size() > maxTokenBytes) {
                    Fail(VexaError<CoreErrors>(
                        CoreErrors::INVALID_RESPONSE, "",
                        std::string("Page ") + std::to_string(pages) + " of " + Steps::Name() +
                            " answered a next token of " + std::to_string(next.size()) +
                            " bytes, more than the walk's limit of " + std::to_string(maxTokenBytes) +
                            " bytes (SetMaxTokenBytes)",
                        false));
                    return;
                }
                if (next == Steps::InputToken(request)) {
                    Fail(VexaError<CoreErrors>(CoreErrors::INVALID_RESPONSE, "",
                                               std::string("Page ") + std::to_string(pages) + " of " + Steps::Name() +
                                                   " answered the token it was sent: the walk stops instead of "
                                                   "asking for the same page again",
                                               false));
                    return;
                }
                // A digest per token sent: a cycle through several pages ends as soon as it closes.
                if (!sent.insert(Digest(next)).second) {
                    Fail(VexaError<CoreErrors>(CoreErrors::INVALID_RESPONSE, "",
                                               std::string("Page ") + std::to_string(pages) + " of " + Steps::Name() +
                                                   " answered a token this walk already sent: the walk stops "
                                                   "instead of going round the same pages again",
                                               false));
                    return;
                }
                Steps::SetInputToken(request, next);
                Fetch();
            });
        }

        const Client* client;
        std::shared_ptr<AsyncCallGate> gate;  // null: the client's gate could not be made
        CallContext context;                  // the scopes open where the walk started
        Request request;
        std::optional<Outcome> page;
        std::unordered_set<std::uint64_t> sent;
        std::size_t maxPages = DEFAULT_MAX_PAGES;
        std::size_t maxTokenBytes = DEFAULT_MAX_TOKEN_BYTES;
        std::size_t pages = 0;
        bool started = false;
        bool last = false;
        bool done = false;
    };

    std::unique_ptr<State> m_state;  // null: moved from, or memory ran out making it
    bool m_outOfMemory = false;
};

// A walk over the items of every page of one listing operation (`<Operation>Items(request)`),
// for operations whose model names the member that holds a page's items. It walks the pages as
// `Paginator` does and hands out each item in order, pages without items skipped. A walk that
// ends with an error stops there: after the loop, `Failed()` tells and `GetError()` holds it,
// and `GetResumeToken()` gives the token a new walk starts from to carry on where this one
// stopped. A walk destroyed with an error that nobody asked about (`Failed()` never called) logs
// it at warning level, so that a list cut short is not taken for the whole list unseen.
//
//     auto things = client.ListThingsItems(request);
//     for (const auto& thing : things) { ... }
//     if (things.Failed()) std::cerr << things.GetError() << "\n";
//
// Pages without items are followed, but not without end: after SetMaxEmptyPages of them in a row
// (DEFAULT_MAX_EMPTY_PAGES) with a token left, the walk ends with REQUEST_LIMIT_EXCEEDED, so the
// host's loop gets control back even with no bound of pages. Moves, copies and the client's
// lifetime are as for `Paginator`.
template <typename Pages, typename Steps>
class ItemPaginator {
    struct State;

public:
    using Result = typename Pages::Result;
    using Error = typename Pages::Error;
    using Items = std::decay_t<decltype(Steps::Items(std::declval<const Result&>()))>;
    using Item = typename Items::value_type;

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = const Item*;
        using reference = const Item&;

        iterator() = default;
        reference operator*() const { return m_walk->Current(); }
        pointer operator->() const { return &m_walk->Current(); }
        iterator& operator++() {
            ++m_walk->index;
            m_walk->Settle();
            if (m_walk->done) m_walk = nullptr;
            return *this;
        }
        bool operator==(const iterator& other) const { return m_walk == other.m_walk; }
        bool operator!=(const iterator& other) const { return m_walk != other.m_walk; }

    private:
        friend class ItemPaginator;
        explicit iterator(State* walk) : m_walk(walk) {}
        State* m_walk = nullptr;
    };

    // What a client's `<Operation>Items(request)` makes: a walk over the pages of that request.
    ItemPaginator(const typename Pages::ClientType& client, const typename Pages::RequestType& request)
        : ItemPaginator(Pages(client, request)) {}
    explicit ItemPaginator(Pages pages) {
        if (!pages.m_state) {  // moved from (an empty walk), or memory ran out making it
            m_outOfMemory = pages.m_outOfMemory;
            return;
        }
        try {
            m_state = std::make_unique<State>(std::move(pages));
        } catch (const std::bad_alloc&) {
            m_outOfMemory = true;
        }
    }
    ItemPaginator(const ItemPaginator&) = delete;
    ItemPaginator& operator=(const ItemPaginator&) = delete;
    ItemPaginator(ItemPaginator&& other) noexcept
        : m_state(std::move(other.m_state)), m_outOfMemory(std::exchange(other.m_outOfMemory, false)) {}
    ItemPaginator& operator=(ItemPaginator&& other) noexcept {
        WarnIfUnasked();
        m_state = std::move(other.m_state);
        m_outOfMemory = std::exchange(other.m_outOfMemory, false);
        return *this;
    }
    ~ItemPaginator() { WarnIfUnasked(); }

    void SetMaxPages(std::size_t maxPages) {
        if (m_state) m_state->pages.SetMaxPages(maxPages);
    }
    ItemPaginator& WithMaxPages(std::size_t maxPages) & {
        SetMaxPages(maxPages);
        return *this;
    }
    ItemPaginator WithMaxPages(std::size_t maxPages) && {
        SetMaxPages(maxPages);
        return std::move(*this);
    }
    std::size_t GetMaxPages() const { return m_state ? m_state->pages.GetMaxPages() : DEFAULT_MAX_PAGES; }
    void SetMaxTokenBytes(std::size_t maxTokenBytes) {
        if (m_state) m_state->pages.SetMaxTokenBytes(maxTokenBytes);
    }
    ItemPaginator& WithMaxTokenBytes(std::size_t maxTokenBytes) & {
        SetMaxTokenBytes(maxTokenBytes);
        return *this;
    }
    ItemPaginator WithMaxTokenBytes(std::size_t maxTokenBytes) && {
        SetMaxTokenBytes(maxTokenBytes);
        return std::move(*this);
    }
    std::size_t GetMaxTokenBytes() const {
        return m_state ? m_state->pages.GetMaxTokenBytes() : DEFAULT_MAX_TOKEN_BYTES;
    }
    // How many pages without items in a row the walk follows (DEFAULT_MAX_EMPTY_PAGES unless
    // set; 0: no bound, which with no bound of pages lets a service hold the loop for ever).
    void SetMaxEmptyPages(std::size_t maxEmptyPages) {
        if (m_state) m_state->maxEmptyPages = maxEmptyPages;
    }
    ItemPaginator& WithMaxEmptyPages(std::size_t maxEmptyPages) & {
        SetMaxEmptyPages(maxEmptyPages);
        return *this;
    }
    ItemPaginator WithMaxEmptyPages(std::size_t maxEmptyPages) && {
        SetMaxEmptyPages(maxEmptyPages);
        return std::move(*this);
    }
    std::size_t GetMaxEmptyPages() const { return m_state ? m_state->maxEmptyPages : DEFAULT_MAX_EMPTY_PAGES; }
    std::size_t GetPageCount() const { return m_state ? m_state->pages.GetPageCount() : 0; }

    iterator begin() {
        if (!m_state) return iterator();
        if (!m_state->started) {
            m_state->started = true;
            m_state->page = m_state->pages.begin();
            m_state->index = 0;
            m_state->Settle();
        }
        return m_state->done ? iterator() : iterator(m_state.get());
    }
    iterator end() { return iterator(); }

    // Whether the walk ended with an error (the items before it were handed out).
    bool Failed() const {
        if (!m_state) return m_outOfMemory && PageWalkDetail::OutOfMemoryElement<Outcome>() != nullptr;
        m_state->asked = true;
        return m_state->error.has_value();
    }
    // The error the walk ended with; call only when Failed().
    const Error& GetError() const {
        if (!m_state) return PageWalkDetail::OutOfMemoryElement<Outcome>()->GetError();
        m_state->asked = true;
        return m_state->error->GetError();
    }
    // The token to start a new walk from (the request's own token member) to carry on after the
    // items this one handed out: that of the first page whose items were not all handed out (the
    // page that failed, the page the host left the loop in, or the page a token cycle or limit led
    // to). Before any page was finished it is the request's own token; once the walk has handed
    // out every item it is empty.
    const std::string& GetResumeToken() const {
        static const std::string none;
        return m_state ? m_state->resume : none;
    }

private:
    using Outcome = typename Pages::iterator::value_type;

    struct State {
        explicit State(Pages&& walk) : pages(std::move(walk)), resume(Steps::InputToken(pages.m_state->request)) {}

        const Item& Current() const { return Steps::Items(page->GetResult())[index]; }

        void Settle() {
            auto& walk = *pages.m_state;
            while (page != pages.end()) {
                if (!page->IsSuccess()) {
                    Stop(std::move(*walk.page));
                    break;
                }
                const std::size_t count = Steps::Items(page->GetResult()).size();
                if (index < count) return;
                // The page is finished: a new walk would start from its token.
                try {
                    resume = Steps::OutputToken(page->GetResult());
                } catch (const std::bad_alloc&) {
                    Stop(Outcome(OutOfMemoryCallError<Error>()));
                    break;
                }
                emptyRun = count == 0 ? emptyRun + 1 : 0;
                if (maxEmptyPages != 0 && emptyRun >= maxEmptyPages && !walk.last) {
                    Stop(Outcome(Error(VexaError<CoreErrors>(
                        CoreErrors::REQUEST_LIMIT_EXCEEDED, "",
                        std::string("The walk over the items of ") + Steps::Name() + " met " +
                            std::to_string(emptyRun) + " pages in a row without items (SetMaxEmptyPages)",
                        false))));
                    break;
                }
                ++page;
                index = 0;
            }
            done = true;
        }

        void Stop(Outcome&& outcome) {
            try {
                error.emplace(std::move(outcome));
            } catch (const std::bad_alloc&) {
                error.reset();
            }
            auto& walk = *pages.m_state;
            walk.page.reset();
            walk.done = true;
            page = pages.end();
        }

        Pages pages;
        typename Pages::iterator page;
        std::size_t index = 0;
        std::size_t emptyRun = 0;
        std::size_t maxEmptyPages = DEFAULT_MAX_EMPTY_PAGES;
        std::optional<Outcome> error;
        std::string resume;
        bool asked = false;
        bool started = false;
        bool done = false;
    };

    void WarnIfUnasked() noexcept {
        if (!m_state || !m_state->error || m_state->asked) return;
        try {
            const Error& error = m_state->error->GetError();
            Vexa::Utils::Logging::LogText(
                Vexa::Utils::Logging::LogLevel::Warn, Steps::Name(),
                std::string("The walk over the items of ") + Steps::Name() +
                    " ended with an error that nobody asked about (Failed()), after " +
                    std::to_string(m_state->pages.GetPageCount()) + " pages: the items handed out are not the whole "
                    "list (resume from the walk's GetResumeToken()). " +
                    Vexa::Utils::StringUtils::EscapeControlCharacters(error.GetExceptionName() + ": " +
                                                                      error.GetMessage()));
        } catch (const std::bad_alloc&) {
        }
    }

    std::unique_ptr<State> m_state;  // null: moved from, or memory ran out making it
    bool m_outOfMemory = false;
};

}  // namespace Client
}  // namespace Vexa
