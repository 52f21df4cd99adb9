#pragma once
// The application's residency: whether this process was started hidden (as
// the login item starts it), and the small state file residency-state.json
// in the application data folder that remembers one-time steps.

#include "common/json.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quillmere::runtime::residency {

inline constexpr char const* kStateFileName = "residency-state.json";

// True when an argument after the program itself is exactly "--hidden",
// compared as raw bytes (an argument that is not valid text never matches).
bool launched_hidden(int argc, char const* const* argv);

struct ResidencyState {
    bool close_to_tray_hint_shown { false };
    bool autostart_default_applied { false };
    bool login_item_args_refreshed { false };
    // Keys this version does not know, kept so a write never drops them.
    common::Json other = common::Json::object();

    common::Json to_json() const;
    // Lenient on purpose: a field of the wrong type reads as its default.
    static ResidencyState from_json(common::Json const& value);
};

// The state in `folder`; a missing, unreadable or malformed file reads as the
// state with every field at its default.
ResidencyState read_state(std::filesystem::path const& folder);

struct ChangeOutcome {
    bool write { false };
    bool answer { false };
};
using Change = std::function<ChangeOutcome(ResidencyState&)>;

// Under the process-wide residency lock: reads the state, applies `change`,
// writes the file (creating the folder first) only when the change says so.
// Answers the change's answer, or "prepare app data folder: ..." /
// "save residency state: ..." when the write fails.
std::expected<bool, std::string> update_state(std::filesystem::path const& folder, Change const& change);

// The change behind hiding the window to the tray: records that the
// still-running hint has been shown. Answers true only when newly recorded.
ChangeOutcome record_close_to_tray_hint(ResidencyState& state);

// Least forms until the login item is built: start at login is only switched
// on for a packaged copy, and the login item's arguments are only refreshed
// once one is registered; neither exists in this build, so both do nothing.
void apply_autostart_first_run_default();
void refresh_login_item_args_once();

// Starts the keepalive supervisor once per process on its own thread named
// "orvik-keepalive"; later calls do nothing. A thread that cannot be started
// is traced under "keepalive". Answers whether this call started it.
bool keepalive_start_supervisor();

}
