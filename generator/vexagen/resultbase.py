"""What every result class holds beside its members: the request id and the HTTP status, their
accessors, their fields and the reading of the request id from the response headers. Shared by the
results of ordinary and of streamed operations."""

from .cpptypes import flag

RESULT_EXTRA = ["inline const std::string& GetRequestId() const { return m_requestId; }",
                "inline bool RequestIdHasBeenSet() const { return m_requestIdHasBeenSet; }",
                "template <typename RequestIdT = std::string>",
                "void SetRequestId(RequestIdT&& value) {",
                "    m_requestIdHasBeenSet = true;",
                "    m_requestId = std::forward<RequestIdT>(value);",
                "}",
                "inline int GetHttpResponseCode() const { return m_httpResponseCode; }",
                "inline void SetHttpResponseCode(int value) { m_httpResponseCode = value; }"]


def result_fields(src, members, declaration):
    """The private fields: each member (`declaration(m)` gives its line), the request id and the
    status, then the members' flags and the request id's."""
    for m in members:
        src.line(declaration(m))
    src.line("std::string m_requestId;")
    src.line("int m_httpResponseCode = -1;")
    for m in members:
        src.line("bool %s = false;" % flag(m))
    src.line("bool m_requestIdHasBeenSet = false;")


def read_request_id(src):
    """Statements that take the request id from `headers`, when the response has one."""
    src.line("const auto requestId = headers.find(Vexa::Http::X_ZELQ_REQUEST_ID_HEADER);")
    src.open("if (requestId != headers.end())")
    src.line("m_requestId = requestId->second;")
    src.line("m_requestIdHasBeenSet = true;")
    src.close()
