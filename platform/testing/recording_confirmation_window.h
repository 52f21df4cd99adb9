#pragma once
// The confirmation window without a toolkit: it records what it was asked
// to show and lets a test play the owner's cancel.

#include "platform/confirmation_window.h"

#include <mutex>
#include <string>
#include <vector>

namespace quillmere::platform::testing {

class RecordingConfirmationWindow final : public ConfirmationWindow {
public:
    bool open(std::string_view message, std::function<void()> on_cancel) override
    {
        std::lock_guard guard(m_lock);
        m_messages.emplace_back(message);
        m_on_cancel = std::move(on_cancel);
        m_visible = true;
        return true;
    }
    bool visible() const override
    {
        std::lock_guard guard(m_lock);
        return m_visible;
    }
    void cancel_and_hide() override
    {
        std::lock_guard guard(m_lock);
        m_visible = false;
        ++m_taken_down;
    }

    // The owner presses "Cancel request".
    void press_cancel()
    {
        std::function<void()> cancel;
        {
            std::lock_guard guard(m_lock);
            cancel = m_on_cancel;
        }
        if (cancel)
            cancel();
    }
    std::vector<std::string> messages() const
    {
        std::lock_guard guard(m_lock);
        return m_messages;
    }
    int taken_down() const
    {
        std::lock_guard guard(m_lock);
        return m_taken_down;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_messages;
    std::function<void()> m_on_cancel;
    bool m_visible { false };
    int m_taken_down { 0 };
};

}
