#pragma once
// A private X display for one window test: an Xvfb server on a display
// number it picks itself, stopped when the object goes away. Tests never use
// the desktop they happen to run on.

#include "common/testing/temp_home.h"

#include <expected>
#include <memory>
#include <string>
#include <sys/types.h>

namespace quillmere::testing {

class XvfbDisplay {
public:
    static std::expected<XvfbDisplay, std::string> start();
    XvfbDisplay(XvfbDisplay&& other) noexcept;
    XvfbDisplay& operator=(XvfbDisplay&&) = delete;
    ~XvfbDisplay();

    std::string const& name() const { return m_name; } // ":N"

private:
    XvfbDisplay(pid_t pid, std::string name) : m_pid(pid), m_name(std::move(name)) {}
    // One try at a server. Two servers started at once may both take the
    // same free display number and one then exits for want of its socket:
    // `retry` says the server ended before reporting, so a new try can pick
    // again.
    static std::expected<XvfbDisplay, std::string> start_once(bool& retry);
    pid_t m_pid { -1 };
    std::string m_name;
};

// What every window test runs in: its own display as DISPLAY, no session
// bus and no accessibility bridge, all three as they were again once it goes.
class PrivateDisplay {
public:
    static std::expected<std::unique_ptr<PrivateDisplay>, std::string> start();

    std::string const& name() const { return m_display.name(); }

private:
    explicit PrivateDisplay(XvfbDisplay display) : m_display(std::move(display)) {}
    XvfbDisplay m_display;
    ScopedEnv m_display_env { "DISPLAY", m_display.name() };
    ScopedEnv m_no_bus { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus" };
    ScopedEnv m_no_a11y { "NO_AT_BRIDGE", "1" };
};

}
