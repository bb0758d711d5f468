#pragma once

#include <vexa/core/utils/memory/Memory.h>

#include <string>
#include <utility>

namespace Vexa {
namespace Utils {

// A text member that holds a secret. Its characters (the whole capacity, so also the inline buffer
// of a short text) are overwritten with zeros when it is destroyed, before it takes a new value
// and when it is moved from; a moved-from value is left empty. It reads as a const std::string&.
class SensitiveString {
public:
    SensitiveString() = default;
    SensitiveString(const std::string& text) : m_text(text) {}
    SensitiveString(std::string&& text) { Take(std::move(text)); }
    SensitiveString(const char* text) : m_text(text) {}
    SensitiveString(const SensitiveString& other) : m_text(other.m_text) {}
    SensitiveString(SensitiveString&& other) noexcept { Take(std::move(other.m_text)); }
    ~SensitiveString() { Wipe(m_text); }

    SensitiveString& operator=(const SensitiveString& other) {
        if (this != &other) Replace(other.m_text);
        return *this;
    }
    SensitiveString& operator=(SensitiveString&& other) noexcept {
        if (this != &other) {
            Release();
            Take(std::move(other.m_text));
        }
        return *this;
    }
    SensitiveString& operator=(const std::string& text) {
        Replace(text);
        return *this;
    }
    SensitiveString& operator=(std::string&& text) {
        Release();
        Take(std::move(text));
        return *this;
    }
    SensitiveString& operator=(const char* text) { return *this = std::string(text); }

    const std::string& Value() const { return m_text; }
    operator const std::string&() const { return m_text; }
    bool empty() const { return m_text.empty(); }
    std::size_t size() const { return m_text.size(); }

    friend bool operator==(const SensitiveString& a, const SensitiveString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const SensitiveString& a, const std::string& b) { return a.m_text == b; }
    friend bool operator==(const std::string& a, const SensitiveString& b) { return a == b.m_text; }
    friend bool operator!=(const SensitiveString& a, const SensitiveString& b) { return !(a == b); }

    // Zeros every character a text holds, up to its capacity, and leaves it empty.
    static void Wipe(std::string& text) {
        if (text.capacity() != 0) {
            text.resize(text.capacity());
            Vexa::Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
        }
        text.clear();
    }

private:
    // Zeros and frees the held characters, so the next value never grows (reallocates) a block that
    // still holds the old ones.
    void Release() {
        Wipe(m_text);
        std::string().swap(m_text);
    }
    void Replace(const std::string& text) {
        Release();
        m_text.reserve(text.size());
        m_text.assign(text);
    }
    // Takes the characters of `text` (its block when it has one) and zeros what stays behind in it.
    void Take(std::string&& text) {
        m_text = std::move(text);
        Wipe(text);
    }

    std::string m_text;
};

}  // namespace Utils
}  // namespace Vexa
