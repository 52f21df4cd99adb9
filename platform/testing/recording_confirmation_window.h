/*
 * Keeps the callbacks given to open() so that press_button() and close_window() can run them
 * later, while visible(), shown() and steps() return copies of the state for assertions. One mutex
 * guards all the fields and is released before a callback runs. Until open() is called, the
 * owner's actions and withdraw() do nothing.
 */
#pragma once
// The confirmation window without a toolkit: it records what it was asked to
// show and every step of its withdrawal, and lets a test play the owner (the
// button, the window's close).

#include "platform/confirmation_window.h"

#include <mutex>
#include <string>
#include <vector>

namespace quillmere::platform::testing {

class RecordingConfirmationWindow final : public ConfirmationWindow {
public:
    struct Shown {
        std::string title, message, informative, button;
    };

    bool open(ConfirmationAlert const& alert, std::function<bool()> should_close,
              std::function<void()> cancel_request) override
    {
        std::lock_guard guard(m_lock);
        m_shown.push_back(Shown { std::string(alert.title), std::string(alert.message),
                                  std::string(alert.informative), std::string(alert.button) });
        m_steps.push_back("open");
        m_should_close = std::move(should_close);
        m_cancel_request = std::move(cancel_request);
        m_visible = true;
        return true;
    }
    bool visible() const override
    {
        std::lock_guard guard(m_lock);
        return m_visible;
    }
    // Hides the window but keeps both callbacks, so press_button() still reaches the request
    // afterwards; withdraw() is what drops them.
    void order_out() override
    {
        std::lock_guard guard(m_lock);
        m_steps.push_back("order_out");
        m_visible = false;
    }
    void withdraw() override
    {
        std::lock_guard guard(m_lock);
        if (m_shown.empty())
            return;
        // Overwrites the text of the latest record, so shown() no longer holds the informative
        // text that open() received.
        m_shown.back().informative = kConfirmationCancelledText;
        m_steps.push_back(std::string("informative:") + kConfirmationCancelledText);
        m_steps.push_back("order_out");
        m_steps.push_back("release");
        m_visible = false;
        m_should_close = {};
        m_cancel_request = {};
    }

    // The owner presses the button.
    void press_button()
    {
        std::function<void()> cancel;
        {
            std::lock_guard guard(m_lock);
            // Copied so the call happens without the lock: a callback that comes back into
            // withdraw() would otherwise deadlock on the non-recursive mutex, and clearing
            // m_cancel_request would destroy the function while it runs.
            cancel = m_cancel_request;
        }
        if (cancel)
            cancel();
    }
    // The owner closes the window with the window manager's close.
    void close_window()
    {
        std::function<bool()> ask;
        {
            std::lock_guard guard(m_lock);
            ask = m_should_close;
        }
        // A callback returning false refuses the close: the window stays visible and no step is
        // recorded.
        if (ask && ask()) {
            std::lock_guard guard(m_lock);
            m_steps.push_back("closed");
            m_visible = false;
        }
    }
    std::vector<Shown> shown() const
    {
        std::lock_guard guard(m_lock);
        return m_shown;
    }
    std::vector<std::string> steps() const
    {
        std::lock_guard guard(m_lock);
        return m_steps;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Shown> m_shown;
    std::vector<std::string> m_steps;
    std::function<bool()> m_should_close;
    std::function<void()> m_cancel_request;
    bool m_visible { false };
};

}
