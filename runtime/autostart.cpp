#include "runtime/autostart.h"
#include "runtime/login_item.h"
#include "gateway/diagnostics.h"
#include "provision/install_location.h"

namespace quillmere::runtime::autostart {

namespace fs = std::filesystem;

bool may_have_login_item(std::string_view word) { return word == "installed"; }

std::string autostart_unavailable_message(std::string_view install_status)
{
    if (may_have_login_item(install_status))
        return {};
    if (install_status == "unmoved" || install_status == "translocated")
        return "Quillmere can start at login once you move it to your Applications folder.";
    return "Start at login isn't available for this copy of Quillmere.";
}

common::Json autostart_status()
{
    auto word = provision::install_location::status().state;
    auto enabled = login_item::is_enabled();
    common::Json out = common::Json::object();
    out["enabled"] = enabled.value_or(false);
    out["supported"] = may_have_login_item(word);
    out["message"] = autostart_unavailable_message(word);
    return out;
}

std::expected<void, std::string> set_autostart_raw(bool enabled)
{
    auto changed = enabled ? login_item::enable() : login_item::disable();
    if (!changed) {
        gateway::diagnostic_trace("autostart", std::string("set start at login to ") + (enabled ? "true" : "false") + ": "
                                                   + changed.error());
        return std::unexpected(std::string("Quillmere couldn't change the start-at-login setting. Please try again."));
    }
    return {};
}

std::expected<common::Json, std::string> set_autostart(bool enabled)
{
    auto word = provision::install_location::status().state;
    if (enabled && !may_have_login_item(word))
        return std::unexpected(autostart_unavailable_message(word));
    if (auto changed = set_autostart_raw(enabled); !changed)
        return std::unexpected(changed.error());
    return autostart_status();
}

bool executable_looks_packaged(fs::path const& executable)
{
    for (auto folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        std::error_code error;
        if (fs::exists(folder / "CMakeCache.txt", error))
            return false;
        if (folder == folder.parent_path())
            break;
    }
    return true;
}

bool packaged_build()
{
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    return !error && executable_looks_packaged(executable);
}

}
