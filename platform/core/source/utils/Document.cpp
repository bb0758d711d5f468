/*
 * Wraps the Json value and view types: a Document holds a Json::JsonValue, a DocumentView holds a
 * Json::JsonView, and calls are passed on to the wrapped object. What the code adds is the
 * conversion between the two layers. Data goes from a document to a view through View(), and back
 * through Materialize(), which builds a new document from the view's materialized value. Lists and
 * objects come out of a view as containers whose elements are wrapped as views again.
 */
#include <vexa/core/utils/Document.h>

#include <utility>

namespace Vexa {
namespace Utils {

// ---- Document ----

Document::Document() : m_value(Json::JsonValue::NullTag{}) {}

Document::Document(const std::string& json) : m_value(json) {}

Document::Document(std::istream& istream) : m_value(istream) {}

Document::Document(const Json::JsonView& view) : m_value(view.Materialize()) {}

Document::Document(const Json::JsonValue& value) : m_value(value) {}

Document::Document(Json::JsonValue&& value) : m_value(std::move(value)) {}

Document::Document(const DocumentView& view) : m_value(view.m_view.Materialize()) {}

Document& Document::operator=(const Json::JsonView& view) {
    // Materialize() is evaluated before m_value is assigned, so the view is read in full first,
    // even when it was taken from this document.
    m_value = view.Materialize();
    return *this;
}

Document& Document::operator=(const Json::JsonValue& value) {
    m_value = value;
    return *this;
}

Document& Document::operator=(Json::JsonValue&& value) {
    m_value = std::move(value);
    return *this;
}

// Unwraps the view and goes through the JsonView overload, so both kinds of view are materialized
// in one place.
Document& Document::operator=(const DocumentView& view) { return *this = view.m_view; }

bool Document::WasParseSuccessful() const { return m_value.WasParseSuccessful(); }

const std::string& Document::GetErrorMessage() const { return m_value.GetErrorMessage(); }

DocumentView Document::View() const { return DocumentView(*this); }

std::string Document::WriteCompact() const { return m_value.WriteCompact(false); }

std::string Document::WriteReadable() const { return m_value.WriteReadable(false); }

// ---- DocumentView ----

DocumentView::DocumentView(const Document& document) : m_view(document.m_value.View()) {}

bool DocumentView::IsNull() const { return m_view.IsNull(); }
bool DocumentView::IsObject() const { return m_view.IsObject(); }
bool DocumentView::IsBool() const { return m_view.IsBool(); }
bool DocumentView::IsString() const { return m_view.IsString(); }
bool DocumentView::IsIntegerType() const { return m_view.IsIntegerType(); }
bool DocumentView::IsFloatingPointType() const { return m_view.IsFloatingPointType(); }
bool DocumentView::IsListType() const { return m_view.IsListType(); }

std::string DocumentView::AsString() const { return m_view.AsString(); }
bool DocumentView::AsBool() const { return m_view.AsBool(); }
int DocumentView::AsInteger() const { return m_view.AsInteger(); }
std::int64_t DocumentView::AsInt64() const { return m_view.AsInt64(); }
double DocumentView::AsDouble() const { return m_view.AsDouble(); }

Array<DocumentView> DocumentView::AsArray() const {
    Array<Json::JsonView> elements = m_view.AsArray();
    // Sized up front and filled by index, so views[i] wraps elements[i] and the list keeps its
    // order; for an empty list the loop does not run.
    Array<DocumentView> views(elements.GetLength());
    for (std::size_t i = 0; i < elements.GetLength(); ++i) views[i] = DocumentView(elements[i]);
    return views;
}

bool DocumentView::KeyExists(const std::string& key) const { return m_view.KeyExists(key); }
bool DocumentView::ValueExists(const std::string& key) const { return m_view.ValueExists(key); }
DocumentView DocumentView::GetObject(const std::string& key) const { return DocumentView(m_view.GetObject(key)); }

std::map<std::string, DocumentView> DocumentView::GetAllObjects() const {
    std::map<std::string, DocumentView> members;
    // Members land in a std::map, so a caller walks them sorted by key, whatever their order in
    // the JSON text.
    for (const auto& member : m_view.GetAllObjects()) members.emplace(member.first, DocumentView(member.second));
    return members;
}

std::string DocumentView::WriteCompact() const { return m_view.WriteCompact(false); }
std::string DocumentView::WriteReadable() const { return m_view.WriteReadable(false); }

Document DocumentView::Materialize() const { return Document(*this); }

}  // namespace Utils
}  // namespace Vexa
