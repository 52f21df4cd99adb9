#include "runtime/login_item.h"
#include "context/config.h"
#include "common/env.h"
#include "common/files.h"
#include "common/text.h"

#include <sstream>

namespace quillmere::runtime::login_item {

namespace fs = std::filesystem;

namespace {

fs::path config_home()
{
    if (auto xdg = common::env_nonempty("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
        return *xdg;
    return fs::path(common::env_var("HOME").value_or(".")) / ".config";
}

// The desktop entry's Exec quoting: a double-quoted argument with its
// reserved characters escaped, so a path with spaces stays one argument.
std::string quoted_exec_argument(std::string const& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$')
            out += "\\\\";
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

}

fs::path entry_path() { return config_home() / "autostart" / (std::string(context::kBundleIdentifier) + ".desktop"); }

std::string entry_text(fs::path const& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillmere\n"
           "Exec="
        + quoted_exec_argument(executable.string())
        + " --hidden\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

std::expected<bool, std::string> is_enabled()
{
    auto path = entry_path();
    std::error_code error;
    if (!fs::exists(path, error))
        return error ? std::expected<bool, std::string>(std::unexpected(error.message())) : false;
    auto text = common::read_file(path);
    if (!text)
        return std::unexpected(text.error());
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        auto trimmed = common::trim(line);
        if (trimmed == "Hidden=true" || trimmed == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

std::expected<void, std::string> enable()
{
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("find this program: " + error.message());
    auto path = entry_path();
    fs::create_directories(path.parent_path(), error);
    if (error)
        return std::unexpected("create " + path.parent_path().string() + ": " + error.message());
    return common::write_file_atomically(path, entry_text(executable));
}

std::expected<void, std::string> disable()
{
    std::error_code error;
    fs::remove(entry_path(), error);
    if (error)
        return std::unexpected("remove " + entry_path().string() + ": " + error.message());
    return {};
}

}
