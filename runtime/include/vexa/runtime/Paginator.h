#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/runtime/OutOfMemory.h>
#include <vexa/runtime/Outcome.h>
#include <vexa/runtime/VexaError.h>

#include <cstddef>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace Vexa {
namespace Client {

// How many pages a walk asks for, unless the host sets another bound (SetMaxPages; 0: none).
static constexpr std::size_t DEFAULT_MAX_PAGES = 10000;

namespace PageWalkDetail {
template <typename O>
struct OutcomeParts;
template <typename R, typename E>
struct OutcomeParts<Vexa::Utils::Outcome<R, E>> {
    using Result = R;
    using Error = E;
};
}  // namespace PageWalkDetail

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
// the first error as its last element: an error of the operation, an answer whose token is the
// one just sent (INVALID_RESPONSE; asking again would loop), the bound of pages reached with a
// token left (REQUEST_LIMIT_EXCEEDED), memory running out while the walk copies a request or a
// token (INTERNAL_FAILURE "Out of memory during the call"). None of these is retried by the
// walk. The host may leave the loop at any page; nothing more is asked for. A walk is walked once:
// `begin()` starts it (or returns where it stands); the walk object and its iterators are used
// from one thread. `Steps` holds the generated accessors of the operation: `Name()`, `Call`,
// `InputToken`, `SetInputToken`, `OutputToken`.
template <typename Client, typename Request, typename Outcome, typename Steps>
class Paginator {
public:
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
        reference operator*() const { return *m_walk->m_page; }
        pointer operator->() const { return &*m_walk->m_page; }
        iterator& operator++() {
            m_walk->Advance();
            if (m_walk->m_done) m_walk = nullptr;
            return *this;
        }
        bool operator==(const iterator& other) const { return m_walk == other.m_walk; }
        bool operator!=(const iterator& other) const { return m_walk != other.m_walk; }

    private:
        friend class Paginator;
        explicit iterator(Paginator* walk) : m_walk(walk) {}
        Paginator* m_walk = nullptr;
    };

    Paginator(const Client& client, const Request& request) : m_client(&client) {
        try {
            m_request.emplace(request);
        } catch (const std::bad_alloc&) {
            // Reported as the walk's first and only element.
        }
    }

    // The bound of pages this walk asks for (DEFAULT_MAX_PAGES unless set; 0: no bound). A walk
    // that reaches it with a token left ends with an error instead of asking for another page.
    void SetMaxPages(std::size_t maxPages) { m_maxPages = maxPages; }
    Paginator& WithMaxPages(std::size_t maxPages) & {
        m_maxPages = maxPages;
        return *this;
    }
    // On a temporary (`client.ListThingsPages(request).WithMaxPages(5)` in a range-for), the walk
    // is handed on by value so that it lives as long as the loop.
    Paginator WithMaxPages(std::size_t maxPages) && {
        m_maxPages = maxPages;
        return std::move(*this);
    }
    std::size_t GetMaxPages() const { return m_maxPages; }
    // Pages asked for so far.
    std::size_t GetPageCount() const { return m_pages; }

    iterator begin() {
        if (!m_started) {
            m_started = true;
            Guarded([this] { Fetch(); });
        }
        return m_done ? iterator() : iterator(this);
    }
    iterator end() { return iterator(); }

private:
    template <typename W, typename S>
    friend class ItemPaginator;

    template <typename Step>
    void Guarded(Step step) {
        try {
            step();
        } catch (const std::bad_alloc&) {
            Fail(OutOfMemoryCallError());
        }
    }

    void Fail(VexaError<CoreErrors> error) {
        m_page.reset();
        m_page.emplace(Error(std::move(error)));
        m_last = true;
    }

    void Fetch() {
        if (!m_request) {
            Fail(OutOfMemoryCallError());
            return;
        }
        if (m_maxPages != 0 && m_pages >= m_maxPages) {
            Fail(VexaError<CoreErrors>(CoreErrors::REQUEST_LIMIT_EXCEEDED, "",
                                       std::string("The walk over the pages of ") + Steps::Name() +
                                           " reached its limit of " + std::to_string(m_maxPages) +
                                           " pages with more pages left (SetMaxPages)",
                                       false));
            return;
        }
        ++m_pages;
        m_page.reset();
        m_page.emplace(Steps::Call(*m_client, *m_request));
        m_last = !m_page->IsSuccess() || Steps::OutputToken(m_page->GetResult()).empty();
    }

    void Advance() {
        if (m_last || !m_page) {
            m_page.reset();
            m_done = true;
            return;
        }
        Guarded([this] {
            const std::string& next = Steps::OutputToken(m_page->GetResult());
            if (next == Steps::InputToken(*m_request)) {
                Fail(VexaError<CoreErrors>(CoreErrors::INVALID_RESPONSE, "",
                                           std::string("Page ") + std::to_string(m_pages) + " of " + Steps::Name() +
                                               " answered the token it was sent: the walk stops instead of asking "
                                               "for the same page again",
                                           false));
                return;
            }
            Steps::SetInputToken(*m_request, next);
            Fetch();
        });
    }

    const Client* m_client;
    std::optional<Request> m_request;
    std::optional<Outcome> m_page;
    std::size_t m_maxPages = DEFAULT_MAX_PAGES;
    std::size_t m_pages = 0;
    bool m_started = false;
    bool m_last = false;
    bool m_done = false;
};

// A walk over the items of every page of one listing operation (`<Operation>Items(request)`),
// for operations whose model names the member that holds a page's items. It walks the pages as
// `Paginator` does and hands out each item in order, pages without items skipped. A walk that
// ends with an error stops there: after the loop, `Failed()` tells and `GetError()` holds it.
//
//     auto things = client.ListThingsItems(request);
//     for (const auto& thing : things) { ... }
//     if (things.Failed()) std::cerr << things.GetError() << "\n";
template <typename Pages, typename Steps>
class ItemPaginator {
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
            ++m_walk->m_index;
            m_walk->Settle();
            if (m_walk->m_done) m_walk = nullptr;
            return *this;
        }
        bool operator==(const iterator& other) const { return m_walk == other.m_walk; }
        bool operator!=(const iterator& other) const { return m_walk != other.m_walk; }

    private:
        friend class ItemPaginator;
        explicit iterator(ItemPaginator* walk) : m_walk(walk) {}
        ItemPaginator* m_walk = nullptr;
    };

    explicit ItemPaginator(Pages pages) : m_pages(std::move(pages)) {}

    void SetMaxPages(std::size_t maxPages) { m_pages.SetMaxPages(maxPages); }
    ItemPaginator& WithMaxPages(std::size_t maxPages) & {
        m_pages.SetMaxPages(maxPages);
        return *this;
    }
    ItemPaginator WithMaxPages(std::size_t maxPages) && {
        m_pages.SetMaxPages(maxPages);
        return std::move(*this);
    }
    std::size_t GetMaxPages() const { return m_pages.GetMaxPages(); }
    std::size_t GetPageCount() const { return m_pages.GetPageCount(); }

    iterator begin() {
        if (!m_started) {
            m_started = true;
            m_page = m_pages.begin();
            m_index = 0;
            Settle();
        }
        return m_done ? iterator() : iterator(this);
    }
    iterator end() { return iterator(); }

    // Whether the walk ended with an error (the items before it were handed out).
    bool Failed() const { return m_error.has_value(); }
    // The error the walk ended with; call only when Failed().
    const Error& GetError() const { return m_error->GetError(); }

private:
    const Item& Current() const { return Steps::Items(m_page->GetResult())[m_index]; }

    void Settle() {
        while (m_page != m_pages.end()) {
            if (!m_page->IsSuccess()) {
                m_error.emplace(std::move(*m_pages.m_page));
                m_pages.m_page.reset();
                m_pages.m_done = true;
                m_page = m_pages.end();
                break;
            }
            if (m_index < Steps::Items(m_page->GetResult()).size()) return;
            ++m_page;
            m_index = 0;
        }
        m_done = true;
    }

    Pages m_pages;
    typename Pages::iterator m_page;
    std::size_t m_index = 0;
    std::optional<typename Pages::iterator::value_type> m_error;
    bool m_started = false;
    bool m_done = false;
};

}  // namespace Client
}  // namespace Vexa
