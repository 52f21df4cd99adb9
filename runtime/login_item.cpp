#include "runtime/login_item.h"
#include "context/config.h"
#include "common/env.h"
#include "common/files.h"
#include "common/text.h"
#include "provision/desktop_entry.h"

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

}

fs::path entry_path() { return config_home() / "autostart" / (std::string(context::kBundleIdentifier) + ".desktop"); }

std::optional<fs::path> running_executable()
{
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return executable;
}

std::optional<std::string> entry_text(fs::path const& executable)
{
    auto exec = provision::desktop_entry::exec_argument(executable.native());
    if (!exec)
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillmere\n"
           "Exec="
        + *exec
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

std::expected<void, std::string> enable_for(fs::path const& executable)
{
    auto text = entry_text(executable);
    if (!text)
        return std::unexpected("the path " + common::replace_invalid_utf8(executable.native())
                               + " cannot be written into an autostart entry");
    return provision::desktop_entry::install_file(entry_path(), *text, 0600);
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
