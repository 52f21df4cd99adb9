#pragma once
// A private X display for one window test: an Xvfb server on a display
// number it picks itself, stopped when the object goes away. Tests never use
// the desktop they happen to run on.

#include <expected>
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
    pid_t m_pid { -1 };
    std::string m_name;
};

}
