"""The operation reference, from the model alone: the comment above each operation member of the
client header, and the library's reference page (docs/reference/<directory>.md)."""

from . import tables, telemetry
from .writer import Source

RETRIED = {0: "not retried", 1: "retried", 2: "retried after the throttling backoff"}


def anchor(kind, name):
    return "%s-%s" % (kind, name.lower())


def type_cell(t):
    """The member's type as code, each structure and enumeration in it linked to its entry."""
    pieces = []

    def add(piece, link=None):
        if link is None and pieces and pieces[-1][1] is None:
            pieces[-1] = (pieces[-1][0] + piece, None)
        else:
            pieces.append((piece, link))

    def walk(t):
        if t.kind in ("struct", "enum"):
            add("%s:%s" % (t.kind, t.name), anchor("structure" if t.kind == "struct" else "enum", t.name))
        elif t.kind == "list":
            add("list<")
            walk(t.element)
            add(">")
        elif t.kind == "map":
            add("map<")
            walk(t.key)
            add(",")
            walk(t.element)
            add(">")
        else:
            add(t.kind)

    walk(t)
    return "".join("`%s`" % text if link is None else "[`%s`](#%s)" % (text, link) for text, link in pieces)


def reachable(s):
    """The structures and enumerations reachable from the operations, by name, each with the places
    that hold it directly: (holder kind, holder name, operation or None, member name)."""
    structs, enums = {}, {}
    todo = []

    def visit(shape, holder):
        for m in shape.members:
            for t in m.type.walk():
                if t.kind not in ("struct", "enum"):
                    continue
                found = structs if t.kind == "struct" else enums
                if t.name not in found:
                    found[t.name] = []
                    if t.kind == "struct":
                        todo.append(t.name)
                place = holder + (m.name,)
                if place not in found[t.name]:
                    found[t.name].append(place)

    for op in s.operations:
        visit(op.request, ("request", op.name))
        if op.result is not None:
            visit(op.result, ("result", op.name))
    while todo:
        name = todo.pop()
        visit(s.structure(name), ("structure", name))
    return structs, enums


def place_text(place):
    kind, name, member = place
    if kind == "structure":
        return "[`%s`](#%s) `%s`" % (name, anchor("structure", name), member)
    return "[`%s`](#%s) %s `%s`" % (name, anchor("operation", name), kind, member)


def operations_reaching(structs, enums, name, kind):
    """The operations whose request or result reaches the structure or enumeration, by name."""
    seen, found, todo = set(), set(), [(kind, name)]
    while todo:
        key = todo.pop()
        if key in seen:
            continue
        seen.add(key)
        for holder, held_by, member in (structs if key[0] == "struct" else enums)[key[1]]:
            if holder == "structure":
                todo.append(("struct", held_by))
            else:
                found.add(held_by)
    return sorted(found)


def core_error_rows(s, root):
    """(enumerator, code, names, retried) of the core errors the service may answer by name, in code
    order: the core's own table of names, less any name the service's own errors take first."""
    codes = dict(tables.core_errors(root))
    own = {e.name for e in s.errors}
    rows = {}
    for name, enumerator, retry in tables.core_named_errors(root):
        if name in own:
            continue
        rows.setdefault((codes[enumerator], enumerator, retry), []).append(name)
    return [(enumerator, code, names, RETRIED[retry])
            for (code, enumerator, retry), names in sorted(rows.items())]


# The core codes that no name of an error answer maps to and that a call ends with: when the client
# gives each itself, and whether it retries it (the words hold no code span: a page's test reads
# the names in a row's second cell as names the core maps).
CLIENT_CODES = [
    ("NOT_INITIALIZED", "the client is not initialised or already shut down, or has no telemetry provider or "
     "meter; a queued call or a page walk whose client is gone", 0),
    ("INVALID_RESPONSE", "the answer cannot be read: a body that does not parse or passes maxResponseBodyBytes "
     "or maxResponseValues, a page walk's next token that repeats or passes its limit", 0),
    ("NETWORK_CONNECTION", "the transport failed: the host not resolved, no connection, the connection lost, an "
     "attempt still transferring at httpRequestTimeoutMs", 1),
    ("CLIENT_SIGNING_FAILURE", "the request cannot be signed: no signer, a credentials or bearer-token source "
     "that failed, credentials or a token refused; nothing is sent", 0),
    ("USER_CANCELLED", "the call was cancelled: by its CallCancellation, by the request's continue-request "
     "handler or by the client's shutdown", 0),
    ("ENDPOINT_RESOLUTION_FAILURE", "the client has no endpoint provider, or it answered no endpoint or an "
     "error; nothing is sent", 0),
]
# The core codes said in the line below the tables instead.
NOTED_CODES = ("NOT_SET", "REQUEST_CONTINUES_ASYNC", "UNKNOWN", "INVALID_REQUEST", "SERVICE_EXTENSION_START_RANGE")


def client_code_rows(root):
    """(enumerator, code, when, retried) of CLIENT_CODES, in code order. A core code that neither the
    core's table of names, CLIENT_CODES nor NOTED_CODES holds (or one of these the core no longer
    has) stops the generator, so a page never leaves a core code out."""
    codes = dict(tables.core_errors(root))
    named = {enumerator for _, enumerator, _ in tables.core_named_errors(root)}
    said = [enumerator for enumerator, _, _ in CLIENT_CODES] + list(NOTED_CODES)
    unsaid = sorted(set(codes) - named - set(said), key=codes.get)
    if unsaid:
        raise ValueError("%s: the reference cannot say when a call ends with %s"
                         % (tables.CORE_ERRORS_HEADER, ", ".join(unsaid)))
    gone = [enumerator for enumerator in said if enumerator not in codes or enumerator in named]
    if gone:
        raise ValueError("%s: %s no longer a core code without a name"
                         % (tables.CORE_ERRORS_HEADER, ", ".join(gone) + (" is" if len(gone) == 1 else " are")))
    return sorted(((enumerator, codes[enumerator], when, RETRIED[retry]) for enumerator, when, retry in CLIENT_CODES),
                  key=lambda row: row[1])


def error_rows(s):
    """(name, enumerator, code, retried) of the service's own errors, in code order."""
    return [(e.name, e.enumerator, 129 + i, RETRIED[e.retry_word]) for i, e in enumerate(s.sorted_errors())]


def client_tokens(op):
    return [m.name for m in op.request.members if m.options.get("idempotencyToken")]


def sends(s, op):
    """What the operation sends: its method and path template, or its RPC operation name."""
    if s.protocol == "rest-json":
        return "%s %s" % (op.method, op.path)
    return "RPC-v2 CBOR operation %s (POST %s%s)" % (op.name, s.rpc_path, op.name)


def wrapped(prefix, items, width=100, indent="    "):
    """`prefix` then the items joined by ", ", broken into lines of at most `width` characters."""
    lines, current = [], prefix
    for i, item in enumerate(items):
        piece = item + ("," if i + 1 < len(items) else ".")
        if len(current) + 1 + len(piece) > width and current.strip():
            lines.append(current)
            current = indent + piece
        else:
            current = current + (" " if current else "") + piece
    lines.append(current)
    return lines


def notes(op, quote=lambda name: name):
    """The client token and streaming notes of an operation."""
    out = []
    tokens = client_tokens(op)
    if tokens:
        out.append("Client token %s: filled in with a fresh random one when the request is built." % quote(tokens[0]))
    if op.streaming:
        out.append("Streamed: the request's body is the caller's stream; the result holds the answer's body unparsed.")
    return out


def operation_lines(s, op):
    """The comment lines above an operation member (without the comment marker)."""
    out = ["%s: %s." % (op.name, sends(s, op))]
    description = op.options.get("description")
    if description:
        out.append(description)
    required = [m.name for m in op.request.members if m.required]
    out.append("Required: %s." % (", ".join(required) if required else "none"))
    out += notes(op)
    if op.pages is not None:
        walks = "%sPages" % op.name + (", %sItems (each page's %s)" % (op.name, op.pages.items.name)
                                       if op.pages.items else "")
        out.append("Paged by %s; walks: %s." % (op.pages.input_token.name, walks))
    rows = error_rows(s)
    if rows:
        out += wrapped("Service errors:", ["%s (%s = %d, %s)" % r for r in rows])
    return out


def emit_operation_comment(h, s, op):
    """The comment, set apart from the member declared before it."""
    if h.lines and h.lines[-1].strip() and not h.lines[-1].rstrip().endswith("{"):
        h.line()
    for text in operation_lines(s, op):
        h.line("// " + text)


def checked(op, m):
    """Whether the client refuses the call itself when this required member is unset."""
    return m.required and (m.location in ("path", "query") or (op.streaming and m.location == "header"))


def member_table(shape, with_required, op=None):
    head = "| member | type | location |" + (" required |" if with_required else "")
    rule = "|---|---|---|" + ("---|" if with_required else "")
    rows = [head, rule]
    for m in shape.members:
        where = m.location + (" `%s`" % m.key if m.key else "")
        row = "| `%s` | %s | %s |" % (m.name, type_cell(m.type), where)
        if with_required:
            row += " %s |" % (("yes, checked before sending" if checked(op, m) else "yes") if m.required else "")
        rows.append(row)
    return rows


def structure_lines(s):
    structs, enums = reachable(s)
    if not structs and not enums:
        return []
    lines = []
    if structs:
        lines += ["## Structures", "",
                  "Every structure that a request or a result holds, at any depth (`Model::<Name>`,",
                  "`<vexa/%s/model/<Name>.h>`), with its members' wire names and the places that hold it." % s.include_dir,
                  ""]
        for name in sorted(structs):
            shape = s.structure(name)
            lines += ['<a id="%s"></a>' % anchor("structure", name), "", "### %s" % name, ""]
            lines += wrapped("Held by:", [place_text(p) for p in structs[name]], width=100, indent="")
            lines += wrapped("Reached from:", ["[`%s`](#%s)" % (op, anchor("operation", op))
                                               for op in operations_reaching(structs, enums, name, "struct")],
                             width=100, indent="")
            lines.append("")
            if shape.members:
                lines += ["| member | type | wire name |", "|---|---|---|"]
                lines += ["| `%s` | %s | `%s` |" % (m.name, type_cell(m.type), m.key) for m in shape.members]
            else:
                lines.append("(no members)")
            lines.append("")
    if enums:
        lines += ["## Enumerations", "",
                  "Every enumeration a request, a result or a structure holds: the values sent and read",
                  "(`Model::<Name>`).", "",
                  "| enumeration | values | held by |", "|---|---|---|"]
        for name in sorted(enums):
            values = ", ".join("`%s`" % v for v in s.enum(name).values)
            lines.append('| <a id="%s"></a>`%s` | %s | %s |' % (
                anchor("enum", name), name, values, ", ".join(place_text(p) for p in enums[name])))
        lines.append("")
    return lines


def reference_page(s, model_path, root):
    lines = ["<!-- Generated by generator/generate.py from %s. Do not edit. -->" % model_path,
             "# %s reference" % s.id, "",
             "Library `lib%s`, client `Vexa::%s::%s` (`<vexa/%s/%s.h>`), protocol %s, %d operations."
             % (s.library, s.namespace, s.client_class, s.include_dir, s.client_class, s.protocol,
                len(s.operations)), "",
             "Every operation returns an outcome holding its result or a `%sError`. A required member that"
             % s.id,
             "travels in the path or the query (or, for a streamed operation, in a header) is checked before",
             "anything is sent: left unset, it ends the call with `MISSING_PARAMETER`. The service checks the",
             "other required members.", ""]
    lines += ["## Errors", "",
              "The service's own error names, their codes (`%sErrors`, `<vexa/%s/%sErrors.h>`) and whether"
              % (s.id, s.include_dir, s.id),
              "the client retries them. Any other name a service answers is mapped to a core error",
              "(\"Core errors\" below).", ""]
    rows = error_rows(s)
    if rows:
        lines += ["| name | code | retried |", "|---|---|---|"]
        lines += ["| `%s` | `%s` (%d) | %s |" % r for r in rows]
    else:
        lines.append("The service has no errors of its own.")
    lines += ["", "### Core errors", "",
              "The names the client knows for every service, with their codes (the same numbers in",
              "`%sErrors` and `Vexa::Client::CoreErrors`) and whether the client retries them. The" % s.id,
              "configuration's `retryableErrorNames` and `nonRetryableErrorNames` change whether a name is",
              "retried.", "",
              "| code | names | retried |", "|---|---|---|"]
    lines += ["| `%s` (%d) | %s | %s |" % (enumerator, code, ", ".join("`%s`" % n for n in names), retried)
              for enumerator, code, names, retried in core_error_rows(s, root)]
    codes = dict(tables.core_errors(root))
    rows, other = tables.core_status_errors(root)
    lines += ["", "An error answer whose name is in neither table (or that has none) takes its code and retry",
              "from the answer's HTTP status:", "",
              "| status | code | retried |", "|---|---|---|"]
    lines += ["| %d | `%s` (%d) | %s |" % (status, code or "UNKNOWN", codes[code or "UNKNOWN"], RETRIED[retry])
              for status, code, retry in rows]
    lines += ["| any other 5xx | `%s` (%d) | not retried |" % (other, codes[other]),
              "| any other | `UNKNOWN` (%d) | not retried |" % codes["UNKNOWN"], ""]
    lines += ["The client gives these codes itself, never for an error answer's name:", "",
              "| code | given when | retried |", "|---|---|---|"]
    lines += ["| `%s` (%d) | %s | %s |" % row for row in client_code_rows(root)]
    enum = "Vexa::%s::%sErrors" % (s.namespace, s.id)
    lines += [""] + telemetry.wrap(
        "`NOT_SET` (%d) is the code of an empty error value, `UNKNOWN` (%d) comes from the status table "
        "above, no call ends with `REQUEST_CONTINUES_ASYNC` (%d) or `INVALID_REQUEST` (%d), and the "
        "service's own codes start at `SERVICE_EXTENSION_START_RANGE` (%d). Some named codes are the client's "
        "own too: `MISSING_PARAMETER` (a required member unset), `INVALID_PARAMETER_VALUE` (a request that "
        "cannot be sent as it is), `INTERNAL_FAILURE` (a part of the host's that failed, memory run out) and "
        "`REQUEST_TIMEOUT` (a call's deadline, an attempt that waited too long to be sent)."
        % tuple(codes[c] for c in ("NOT_SET", "UNKNOWN", "REQUEST_CONTINUES_ASYNC", "INVALID_REQUEST",
                                   "SERVICE_EXTENSION_START_RANGE")))
    lines += [""] + telemetry.wrap(
        "`%s` holds every core code under the core's name and number, so a call's error is compared with "
        "it: `error.GetErrorType() == %s::REQUEST_TIMEOUT`. `Vexa::Client::CoreErrors` is another "
        "enumeration type, which does not compare with it; code written for every service compares their "
        "numbers, `static_cast<int>(error.GetErrorType())` with "
        "`static_cast<int>(Vexa::Client::CoreErrors::REQUEST_TIMEOUT)` (see the README's \"Using a client\")."
        % (enum, enum)) + [""]
    lines += telemetry.section_lines(s, root)
    paged = sorted((op for op in s.operations if op.pages is not None), key=lambda o: o.name)
    if paged:
        lines += ["## Page walks", "",
                  "Beside each listing operation the client walks every page (`<Operation>Pages`) and, where a",
                  "page's items are named, every item (`<Operation>Items`); see the README's \"Walking pages\".", "",
                  "| operation | walks | token sent / answered | items | page size |", "|---|---|---|---|---|"]
        for op in paged:
            p = op.pages
            walks = "`%sPages`" % op.name + (", `%sItems`" % op.name if p.items else "")
            lines.append("| `%s` | %s | `%s` / `%s` | %s | %s |" % (
                op.name, walks, p.input_token.name, p.output_token.name,
                "`%s`" % p.items.name if p.items else "", "`%s`" % p.page_size.name if p.page_size else ""))
        lines.append("")
    lines += ["## Operations", ""]
    for op in sorted(s.operations, key=lambda o: o.name):
        lines += ['<a id="%s"></a>' % anchor("operation", op.name), "",
                  "### %s" % op.name, "", "`%s`" % sends(s, op), ""]
        description = op.options.get("description")
        if description:
            lines += [description, ""]
        said = notes(op, lambda name: "`%s`" % name)
        if op.pages is not None:
            said.append("Paged: see \"Page walks\".")
        lines += said + ([""] if said else [])
        lines.append("Request `Model::%s`:" % op.request.name)
        lines.append("")
        lines += member_table(op.request, True, op) if op.request.members else ["(no members)"]
        lines.append("")
        if op.result is None:
            lines += ["Result: none (`Vexa::NoResult`).", ""]
        else:
            lines += ["Result `Model::%s`:" % op.result.name, ""]
            lines += member_table(op.result, False) if op.result.members else ["(no members)"]
            lines.append("")
    lines += structure_lines(s)
    return "\n".join(lines).rstrip("\n") + "\n"
