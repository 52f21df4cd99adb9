#pragma once
// A secret (token, code, password) that is wiped from memory when dropped and
// has no way to be printed by accident: there is no stream operator and no
// implicit conversion to text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::common {

void wipe_memory(void* data, std::size_t size);

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string value) : m_value(std::move(value)) {}
    Secret(Secret const&) = delete;
    Secret& operator=(Secret const&) = delete;
    Secret(Secret&& other) noexcept : m_value(std::move(other.m_value)) { other.clear(); }
    Secret& operator=(Secret&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_value = std::move(other.m_value);
            other.clear();
        }
        return *this;
    }
    ~Secret() { clear(); }

    std::string_view expose() const { return m_value; }
    bool empty() const { return m_value.empty(); }
    void clear()
    {
        wipe_memory(m_value.data(), m_value.capacity());
        m_value.clear();
    }

private:
    std::string m_value;
};

// Wipes a text held by someone else (a child's standard input, say) when the
// scope ends, whatever way it ends; the text is left empty.
class WipeOnExit {
public:
    explicit WipeOnExit(std::optional<std::string>& text) : m_text(text) {}
    WipeOnExit(WipeOnExit const&) = delete;
    WipeOnExit& operator=(WipeOnExit const&) = delete;
    ~WipeOnExit()
    {
        if (m_text) {
            wipe_memory(m_text->data(), m_text->capacity());
            m_text->clear();
        }
    }

private:
    std::optional<std::string>& m_text;
};

}
