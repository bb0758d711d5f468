"""C++ spellings of model types and member helpers shared by every protocol."""

from .model import upper_first

CPP_SCALARS = {
    "string": "std::string",
    "integer": "int",
    "long": "long long",
    "double": "double",
    "boolean": "bool",
    "timestamp": "Vexa::Utils::DateTime",
    "document": "Vexa::Utils::Document",
    "blob": "Vexa::Utils::ByteBuffer",
}

SCALAR_DEFAULTS = {"integer": "0", "long": "0", "double": "0.0", "boolean": "false"}


def cpp_type(t, member=None):
    if t.kind == "blob" and member is not None and member.options.get("sensitive"):
        return "Vexa::Utils::CryptoBuffer"
    if t.kind == "string" and member is not None and member.options.get("sensitive"):
        return "Vexa::Utils::SensitiveString"
    if t.kind in CPP_SCALARS:
        return CPP_SCALARS[t.kind]
    if t.kind == "enum":
        return t.name
    if t.kind == "struct":
        return t.name
    if t.kind == "list":
        return "std::vector<%s>" % cpp_type(t.element)
    if t.kind == "map":
        return "std::map<%s, %s>" % (cpp_type(t.key), cpp_type(t.element))
    raise ValueError(t)


def member_cpp_type(m):
    if m.options.get("recursive"):
        return "std::shared_ptr<%s>" % cpp_type(m.type)
    return cpp_type(m.type, m)


def field(m):
    return "m_" + m.name[:1].lower() + m.name[1:]


def flag(m):
    return field(m) + "HasBeenSet"


def default_init(m):
    if m.options.get("recursive"):
        return ""
    if m.type.kind in SCALAR_DEFAULTS:
        return "{%s}" % SCALAR_DEFAULTS[m.type.kind]
    if m.type.kind == "enum":
        return "{%s::NOT_SET}" % m.type.name
    return ""


def header_deps(t, acc):
    """Collects what a type needs included: ('std', hdr) or ('model', name) or ('core', hdr)."""
    for sub in t.walk():
        if sub.kind == "string":
            acc.add(("std", "string"))
        elif sub.kind == "list":
            acc.add(("std", "vector"))
        elif sub.kind == "map":
            acc.add(("std", "map"))
        elif sub.kind == "timestamp":
            acc.add(("core", "vexa/core/utils/DateTime.h"))
        elif sub.kind == "document":
            acc.add(("core", "vexa/core/utils/Document.h"))
        elif sub.kind == "blob":
            acc.add(("core", "vexa/core/utils/ByteBuffer.h"))
        elif sub.kind in ("enum", "struct"):
            acc.add(("model", sub.name))
    return acc


def is_movable(t):
    """Types that the setters take by forwarding reference."""
    return t.kind not in ("integer", "long", "double", "boolean", "enum")


def recursive_accessors(m, owner):
    """A member held through a shared pointer: Get gives the object (an empty one while unset; its
    body is in the source, where the type is complete), Set/With take a value and always store a
    fresh object, so a set member never holds a null pointer."""
    name, f, fl, vt = m.name, field(m), flag(m), cpp_type(m.type)
    tp = "%sT" % name
    return ["const %s& Get%s() const;" % (vt, name),
            "inline bool %sHasBeenSet() const { return %s; }" % (name, fl),
            "template <typename %s = %s>" % (tp, vt),
            "void Set%s(%s&& value) {" % (name, tp),
            "    %s = true;" % fl,
            "    %s = std::make_shared<%s>(std::forward<%s>(value));" % (f, vt, tp),
            "}",
            "template <typename %s = %s>" % (tp, vt),
            "%s& With%s(%s&& value) {" % (owner, name, tp),
            "    Set%s(std::forward<%s>(value));" % (name, tp),
            "    return *this;",
            "}"]


def recursive_getter_bodies(shape):
    """Source definitions of the recursive members' getters."""
    out = []
    for m in shape.members:
        if m.options.get("recursive"):
            vt = cpp_type(m.type)
            out += ["const %s& %s::Get%s() const {" % (vt, shape.name, m.name),
                    "    static const %s unset;" % vt,
                    "    return %s ? *%s : unset;" % (field(m), field(m)),
                    "}", ""]
    return out


def accessors(m, owner):
    """Get/Set/With/HasBeenSet (plus Add for lists and maps) declarations, inline."""
    if m.options.get("recursive"):
        return recursive_accessors(m, owner)
    name, f, fl = m.name, field(m), flag(m)
    t = member_cpp_type(m)
    out = []
    if t == "Vexa::Utils::SensitiveString":
        # A secret text reads and is set as a std::string; it is held in a wiping string.
        t = "std::string"
        out.append("inline const %s& Get%s() const { return %s.Value(); }" % (t, name, f))
    else:
        out.append("inline const %s& Get%s() const { return %s; }" % (t, name, f))
    out.append("inline bool %sHasBeenSet() const { return %s; }" % (name, fl))
    if is_movable(m.type) or m.options.get("recursive"):
        tp = "%sT" % name
        out.append("template <typename %s = %s>" % (tp, t))
        out.append("void Set%s(%s&& value) {" % (name, tp))
        out.append("    %s = true;" % fl)
        out.append("    %s = std::forward<%s>(value);" % (f, tp))
        out.append("}")
        out.append("template <typename %s = %s>" % (tp, t))
        out.append("%s& With%s(%s&& value) {" % (owner, name, tp))
        out.append("    Set%s(std::forward<%s>(value));" % (name, tp))
        out.append("    return *this;")
        out.append("}")
    else:
        out.append("inline void Set%s(%s value) {" % (name, t))
        out.append("    %s = true;" % fl)
        out.append("    %s = value;" % f)
        out.append("}")
        out.append("inline %s& With%s(%s value) {" % (owner, name, t))
        out.append("    Set%s(value);" % name)
        out.append("    return *this;")
        out.append("}")
    if m.type.kind == "list" and not m.options.get("recursive"):
        et = cpp_type(m.type.element)
        out.append("template <typename %sT = %s>" % (name, et))
        out.append("%s& Add%s(%sT&& value) {" % (owner, name, name))
        out.append("    %s = true;" % fl)
        out.append("    %s.emplace_back(std::forward<%sT>(value));" % (f, name))
        out.append("    return *this;")
        out.append("}")
    if m.type.kind == "map" and not m.options.get("recursive"):
        kt, vt = cpp_type(m.type.key), cpp_type(m.type.element)
        out.append("template <typename %sKeyT = %s, typename %sValueT = %s>" % (name, kt, name, vt))
        out.append("%s& Add%s(%sKeyT&& key, %sValueT&& value) {" % (owner, name, name, name))
        out.append("    %s = true;" % fl)
        out.append("    %s[std::forward<%sKeyT>(key)] = std::forward<%sValueT>(value);" % (f, name, name))
        out.append("    return *this;")
        out.append("}")
    return out


def lower_first(text):
    return text[:1].lower() + text[1:]


__all__ = ["recursive_getter_bodies", "cpp_type", "member_cpp_type", "field", "flag", "default_init", "header_deps",
           "accessors", "upper_first", "lower_first"]


def move_check(name):
    """Lines for a model's source: a static_assert that the class moves without allocating, so a
    result travels from its operation to the caller (through an outcome, a future or a handler)
    with its members' storage handed over, never copied. A class that declares its own destructor
    or copy must then declare its moves too, and a member whose move falls back to a copy fails the
    build here (a copy may throw; a move of the model's member types does not)."""
    return ["static_assert(std::is_nothrow_move_constructible<%s>::value &&" % name,
            "                  std::is_nothrow_move_assignable<%s>::value," % name,
            '              "%s moves its members without copying them");' % name]


def wiped_text(m, expr):
    """`expr`, a text made from a sensitive member's value (a blob's base64 form, read or written):
    held in a SensitiveString, so that it is wiped once the statement is done with it."""
    if m is not None and m.options.get("sensitive"):
        return "Vexa::Utils::SensitiveString(%s)" % expr
    return expr
