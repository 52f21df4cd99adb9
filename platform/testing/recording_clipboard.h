#pragma once
// The clipboard without a desktop: it keeps what it was given, so a test (or
// the page host) can tell what the owner would find when pasting.

#include "platform/clipboard.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform::testing {

class RecordingClipboard final : public Clipboard {
public:
    bool write_text(std::string_view text) override
    {
        std::lock_guard guard(m_lock);
        if (m_refusing)
            return false;
        m_written.emplace_back(text);
        return true;
    }

    // Every later write fails, as on a session without a display.
    void refuse()
    {
        std::lock_guard guard(m_lock);
        m_refusing = true;
    }

    std::vector<std::string> written() const
    {
        std::lock_guard guard(m_lock);
        return m_written;
    }

    // What a paste would give now.
    std::optional<std::string> current() const
    {
        std::lock_guard guard(m_lock);
        if (m_written.empty())
            return std::nullopt;
        return m_written.back();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_written;
    bool m_refusing { false };
};

}
