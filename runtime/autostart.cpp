/*
 * Reports and switches start at login, given the install location's state word and the path of the
 * running executable. autostart_status and set_autostart gather those two values and pass them to
 * the functions ending in _of, which hold the rules and can be called with chosen values. Enabling
 * has to pass both the word check and the path check before the login item is touched; disabling
 * skips both. A separate pair of functions tells developer builds from packaged ones.
 */
#include "runtime/autostart.h"
#include "runtime/login_item.h"
#include "gateway/diagnostics.h"
#include "provision/install_location.h"

namespace quillmere::runtime::autostart {

namespace fs = std::filesystem;

namespace {

constexpr char const* kNotForThisCopy = "Start at login isn't available for this copy of Quillmere.";

// False both when the path is unknown and when entry_text cannot express it, for instance because
// it contains a line break.
bool entry_can_name(std::optional<fs::path> const& executable)
{
    return executable && login_item::entry_text(*executable).has_value();
}

// Writes or removes the entry; a failure is logged with its cause and
// answered in owner words.
std::expected<void, std::string> switch_login_item(bool enabled, std::optional<fs::path> const& executable)
{
    // Disabling is decided first because it needs no path; an entry can be removed even when the
    // executable cannot be determined.
    std::expected<void, std::string> changed;
    if (!enabled)
        changed = login_item::disable();
    else if (executable)
        changed = login_item::enable_for(*executable);
    else
        changed = std::unexpected(std::string("find this program: /proc/self/exe cannot be read"));
    if (!changed) {
        // The detailed cause goes only to the diagnostics; the caller gets the fixed sentence
        // below.
        gateway::diagnostic_trace("autostart", std::string("set start at login to ") + (enabled ? "true" : "false") + ": "
                                                   + changed.error());
        return std::unexpected(std::string("Quillmere couldn't change the start-at-login setting. Please try again."));
    }
    return {};
}

}

bool may_have_login_item(std::string_view word) { return word == "installed"; }

// An empty string means start at login is available. The two states that moving the program can
// cure get the advice to move it; any other word gets the general refusal.
std::string autostart_unavailable_message(std::string_view install_status)
{
    if (may_have_login_item(install_status))
        return {};
    if (install_status == "unmoved" || install_status == "translocated")
        return "Quillmere can start at login once you move it to your Applications folder.";
    return kNotForThisCopy;
}

common::Json autostart_status() { return autostart_status_of(provision::install_location::status().state, login_item::running_executable()); }

common::Json autostart_status_of(std::string_view word, std::optional<fs::path> const& executable)
{
    bool writable = entry_can_name(executable);
    common::Json out = common::Json::object();
    // The entry on disk may belong to another copy, so it is not consulted when this path cannot
    // be written. A login item state that cannot be read counts as off.
    out["enabled"] = writable && login_item::is_enabled().value_or(false);
    out["supported"] = writable && may_have_login_item(word);
    // The path check outranks the word: an "installed" copy with an unwritable path would
    // otherwise get an empty message next to supported=false.
    out["message"] = writable ? autostart_unavailable_message(word) : std::string(kNotForThisCopy);
    return out;
}

// Skips the install location and entry checks of set_autostart and returns no status, so a caller
// has to decide beforehand whether enabling is proper.
std::expected<void, std::string> set_autostart_raw(bool enabled)
{
    return switch_login_item(enabled, login_item::running_executable());
}

std::expected<common::Json, std::string> set_autostart(bool enabled)
{
    return set_autostart_of(enabled, provision::install_location::status().state, login_item::running_executable());
}

std::expected<common::Json, std::string> set_autostart_of(bool enabled, std::string_view word,
                                                          std::optional<fs::path> const& executable)
{
    // Both refusals apply to enabling only and come before any write, so a refused request leaves
    // an existing entry as it was.
    if (enabled && !may_have_login_item(word))
        return std::unexpected(autostart_unavailable_message(word));
    if (enabled && !entry_can_name(executable))
        return std::unexpected(std::string(kNotForThisCopy));
    if (auto changed = switch_login_item(enabled, executable); !changed)
        return std::unexpected(changed.error());
    // Reads the state again after the switch, so the answer shows what is in place rather than
    // what was asked for.
    return autostart_status_of(word, executable);
}

bool executable_looks_packaged(fs::path const& executable)
{
    // Climbs from the executable's folder towards the root. A bare file name has an empty parent,
    // so the loop does not run and the name counts as packaged.
    for (auto folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        std::error_code error;
        // With the error code overload, a folder that cannot be examined does not throw; it counts
        // as having no cache file and the climb goes on.
        if (fs::exists(folder / "CMakeCache.txt", error))
            return false;
        // The root is its own parent, so without this stop an absolute path would loop forever.
        if (folder == folder.parent_path())
            break;
    }
    return true;
}

bool packaged_build()
{
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the answer is false, the same as for a developer build.
    return !error && executable_looks_packaged(executable);
}

}
