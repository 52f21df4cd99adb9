#include "runtime/login_item.h"
#include "common/files.h"
#include "common/text.h"
#include "provision/contract.h"
#include "provision/desktop_entry.h"

#include <sstream>

namespace quillmere::runtime::residency {

std::optional<std::filesystem::path> contract_login_item_path()
{
    return provision::path_by_role("autostart_login_item", provision::kContractPlatform, provision::account_roots());
}

}

namespace quillmere::runtime::login_item {

namespace fs = std::filesystem;

namespace {

constexpr char const* kNoPlace = "this account has no folder for an autostart entry";

}

fs::path entry_path() { return residency::contract_login_item_path().value_or(fs::path()); }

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
    if (path.empty())
        return false;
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
    auto path = entry_path();
    if (path.empty())
        return std::unexpected(kNoPlace);
    return provision::desktop_entry::install_file(path, *text, 0600);
}

std::expected<void, std::string> disable()
{
    auto path = entry_path();
    if (path.empty())
        return {};
    std::error_code error;
    fs::remove(path, error);
    if (error)
        return std::unexpected("remove " + path.string() + ": " + error.message());
    return {};
}

}
