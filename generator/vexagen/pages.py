"""Page walks: the client's pagination base, with a walk over the pages (and the items) of every
operation whose model says how it is paged. The walks are non-virtual members of a base without
data, forwarding to the runtime's `Vexa::Client::Paginator`."""

from .writer import Source


def paged_operations(s):
    return sorted((op for op in s.operations if op.pages is not None), key=lambda o: o.name)


def walk_names(s):
    """The member names the walks add to the client, checked against the operations' names."""
    names = {}
    for op in paged_operations(s):
        names[op.name + "Pages"] = op
        if op.pages.items is not None:
            names[op.name + "Items"] = op
    clash = sorted(set(names) & {op.name for op in s.operations})
    if clash:
        raise ValueError("%s: a page walk would hide the operation %s" % (s.id, clash[0]))
    return names


def emit_steps(h, op):
    p = op.pages
    h.line("// How a walk over the pages of %s calls it and reads and sets its tokens." % op.name)
    h.open("struct %s" % op.name)
    h.line("using RequestType = Model::%s;" % op.request.name)
    h.line("using OutcomeType = Model::%sOutcome;" % op.name)
    h.line('static const char* Name() { return "%s"; }' % op.name)
    h.line("template <typename Client, typename Request>")
    h.open("static auto Call(const Client& client, const Request& request) -> decltype(client.%s(request))"
           % op.name)
    h.line("return client.%s(request);" % op.name)
    h.close()
    h.line("template <typename Request>")
    h.line("static const std::string& InputToken(const Request& request) { return request.Get%s(); }"
           % p.input_token.name)
    h.line("template <typename Request>")
    h.line("static void SetInputToken(Request& request, const std::string& token) { request.Set%s(token); }"
           % p.input_token.name)
    h.line("template <typename Result>")
    h.line("static const std::string& OutputToken(const Result& result) { return result.Get%s(); }"
           % p.output_token.name)
    if p.items is not None:
        h.line("template <typename Result>")
        h.line("static auto Items(const Result& result) -> decltype(result.Get%s()) { return result.Get%s(); }"
               % (p.items.name, p.items.name))
    h.close("};")


def emit_pagination_base(layout, files):
    s = layout.s
    name = "%sPaginationBase" % s.id
    ops = paged_operations(s)
    walk_names(s)
    h = Source()
    h.line("#pragma once")
    h.line()
    if ops:
        h.line("#include %s" % layout.include("%sServiceClientModel" % s.id))
        h.line()
        h.line("#include <vexa/runtime/Paginator.h>")
        h.line()
        h.line("#include <string>")
        h.line()
        layout.open_ns(h, "PageSteps")
        for i, op in enumerate(ops):
            if i:
                h.line()
            emit_steps(h, op)
        layout.close_ns(h, "PageSteps")
        h.line()
    layout.open_ns(h)
    if ops:
        h.line("// Base of %s: walks over the pages of its listing operations (see" % s.client_class)
        h.line("// vexa/runtime/Paginator.h). It holds no data and adds no virtual member; the operations")
        h.line("// themselves never follow a next token.")
    else:
        h.line("// Extension point of %sClient; it adds nothing today." % s.id)
    h.line("template <typename DerivedClient>")
    if not ops and s.pagination_base != "polymorphic":
        h.line("class %s {};" % name)
        layout.close_ns(h)
        files.add(layout.header(name), h.text())
        return
    h.open("class %s" % name)
    h.access("public")
    if s.pagination_base == "polymorphic":
        # The client may be destroyed through a pointer to this base.
        h.line("virtual ~%s() = default;" % name)
        if not ops:
            h.close("};")
            layout.close_ns(h)
            files.add(layout.header(name), h.text())
            return
        h.line()
    h.line("// The walks over the pages and over the items of the operation `Steps` describes.")
    h.line("template <typename Steps>")
    h.line("using PageWalk = Vexa::Client::Paginator<DerivedClient, typename Steps::RequestType, typename Steps::OutcomeType, Steps>;")
    h.line("template <typename Steps>")
    h.line("using ItemWalk = Vexa::Client::ItemPaginator<PageWalk<Steps>, Steps>;")
    for op in ops:
        h.line()
        p = op.pages
        h.line("// Every page of %s, from the request's own %s on; the request is copied." % (op.name, p.input_token.name))
        h.line("PageWalk<PageSteps::%s> %sPages(const Model::%s& request) const { return {Self(), request}; }"
               % (op.name, op.name, op.request.name))
        if p.items is not None:
            h.line("// Every item of %s (the %s of each page), page after page." % (op.name, p.items.name))
            h.line("ItemWalk<PageSteps::%s> %sItems(const Model::%s& request) const { return {Self(), request}; }"
                   % (op.name, op.name, op.request.name))
    h.line()
    h.access("private")
    h.line("const DerivedClient& Self() const { return static_cast<const DerivedClient&>(*this); }")
    h.close("};")
    layout.close_ns(h)
    files.add(layout.header(name), h.text())
