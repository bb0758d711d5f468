#pragma once

#include <string>

namespace Vexa {
namespace Utils {
namespace Xml {

// XML error bodies are kept as text: no service of this family answers in XML, but error values
// carry the slot so that every protocol has one error shape.
class XmlDocument {
public:
    XmlDocument() = default;
    explicit XmlDocument(std::string text) : m_text(std::move(text)) {}

    bool WasParseSuccessful() const { return !m_text.empty(); }
    const std::string& GetText() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }

private:
    std::string m_text;
};

}  // namespace Xml
}  // namespace Utils
}  // namespace Vexa
