"""Structures that hold themselves (through a list, a map or a recursive member): their copy and
their destruction walk the nesting with a work list instead of recursing, so a chain of any depth
built by a caller is copied and freed without exhausting the stack."""

from .cpptypes import field, flag


def nested_members(shape):
    """The members holding the structure itself: a list or a map of it, or a recursive member."""
    out = []
    for m in shape.members:
        t = m.type
        inner = t.element if t.kind in ("list", "map") else t
        if inner.kind == "struct" and inner.name == shape.name:
            out.append(m)
    return out


def declarations(shape):
    """Public special members of a structure that holds itself; empty for any other."""
    if not nested_members(shape):
        return []
    n = shape.name
    return ["// Copied and destroyed level by level: a nesting of any depth never recurses.",
            "%s(const %s& other);" % (n, n),
            "%s(%s&&) = default;" % (n, n),
            "%s& operator=(const %s& other);" % (n, n),
            "%s& operator=(%s&&) = default;" % (n, n),
            "~%s();" % n]


def definitions(shape):
    """Their bodies, for the structure's source (which includes <deque>, <utility> and <vector>)."""
    nested = nested_members(shape)
    if not nested:
        return []
    n = shape.name
    out = ["%s::%s(const %s& other) {" % (n, n, n),
           "    std::vector<std::pair<%s*, const %s*>> pending;" % (n, n),
           "    const auto copyLevel = [&pending](%s& to, const %s& from) {" % (n, n)]
    for m in shape.members:
        if m in nested and m.type.kind == "list":
            out += ["        to.%s.resize(from.%s.size());" % (field(m), field(m)),
                    "        for (std::size_t i = 0; i < from.%s.size(); ++i) {" % field(m),
                    "            pending.emplace_back(&to.%s[i], &from.%s[i]);" % (field(m), field(m)),
                    "        }"]
        elif m in nested and m.type.kind == "map":
            out += ["        for (const auto& entry : from.%s) {" % field(m),
                    "            pending.emplace_back(&to.%s[entry.first], &entry.second);" % field(m),
                    "        }"]
        else:
            # Everything else as the implicit copy would (a recursive member shares its object).
            out.append("        to.%s = from.%s;" % (field(m), field(m)))
    for m in shape.members:
        out.append("        to.%s = from.%s;" % (flag(m), flag(m)))
    out += ["    };",
            "    copyLevel(*this, other);",
            "    while (!pending.empty()) {",
            "        const auto next = pending.back();",
            "        pending.pop_back();",
            "        copyLevel(*next.first, *next.second);",
            "    }",
            "}",
            "",
            "%s& %s::operator=(const %s& other) {" % (n, n, n),
            "    if (this != &other) *this = %s(other);" % n,
            "    return *this;",
            "}",
            "",
            "%s::~%s() {" % (n, n),
            "    if (%s) return;" % " && ".join(
                ("!%s" if m.options.get("recursive") else "%s.empty()") % field(m) for m in nested),
            "    // The nested objects are moved to a work list and taken apart there one level at a time;",
            "    // each leaves it with nothing nested, so its own destruction goes no deeper.",
            "    try {",
            "        std::deque<%s> pending;" % n,
            "        const auto takeNested = [&pending](%s& from) {" % n]
    for m in nested:
        f = field(m)
        if m.type.kind == "list":
            out += ["            for (auto& item : from.%s) pending.push_back(std::move(item));" % f,
                    "            from.%s.clear();" % f]
        elif m.type.kind == "map":
            out += ["            for (auto& entry : from.%s) pending.push_back(std::move(entry.second));" % f,
                    "            from.%s.clear();" % f]
        else:
            # A shared object is only released here: its last holder takes it apart.
            out += ["            if (from.%s.use_count() == 1) pending.push_back(std::move(*from.%s));" % (f, f),
                    "            from.%s.reset();" % f]
    out += ["        };",
            "        takeNested(*this);",
            "        while (!pending.empty()) {",
            "            %s last(std::move(pending.back()));" % n,
            "            pending.pop_back();",
            "            takeNested(last);",
            "        }",
            "    } catch (...) {",
            "        // No room for the work list: what is left is freed member by member.",
            "    }",
            "}",
            ""]
    return out
