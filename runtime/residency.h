#pragma once
// The application's residency: whether this process was started hidden (as
// the login item starts it), the small state file residency-state.json in
// the application data folder, and the two one-time login-item steps run at
// every start.

#include "gateway/admission.h"
#include "common/json.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::runtime::residency {

inline constexpr char const* kStateFileName = "residency-state.json";

// True when an argument after the program itself is exactly "--hidden",
// compared as raw bytes (an argument that is not valid text never matches).
bool launched_hidden(int argc, char const* const* argv);

struct ResidencyState {
    bool autostart_default_applied { false };
    bool close_to_tray_hint_shown { false };
    bool login_item_args_refreshed { false };
    std::optional<bool> keep_orviks_available; // unset and true both mean on

    // Pretty, two-space, keys in this order, the switch left out when unset.
    std::string to_file_text() const;
    // The object form or the array form; nullopt when the text breaks a rule.
    static std::optional<ResidencyState> from_file_text(std::string_view text);
};

// The state in `folder`; a missing, unreadable or malformed file reads as the
// state with every field at its default.
ResidencyState read_state(std::filesystem::path const& folder);
// Creates the folder, then replaces the file atomically.
std::expected<void, std::string> save_state(std::filesystem::path const& folder, ResidencyState const& state);

struct ChangeOutcome {
    bool write { false };
    bool answer { false };
};
using Change = std::function<ChangeOutcome(ResidencyState&)>;
// Under the process-wide residency lock: reads the state, applies `change`,
// writes the file only when the change says so. Answers the change's answer,
// or "prepare app data folder: ..." / "save residency state: ..." when the
// write fails.
std::expected<bool, std::string> update_state(std::filesystem::path const& folder, Change const& change);

// The change behind hiding the window to the tray: records that the
// still-running hint has been shown. Answers true only when newly recorded.
ChangeOutcome record_close_to_tray_hint(ResidencyState& state);
// The owner's keep-ORviks-available switch; an unset value is never equal.
Change record_keep_orviks_available(bool enabled);

// How a background step waits between refused admissions; tests pass one
// that does not sleep.
using Pause = std::function<void(std::chrono::milliseconds)>;
void real_pause(std::chrono::milliseconds amount);

// Up to 30 tries, 4 s apart, for the native mutation admission; after the
// last refusal one "autostart" line "{label} deferred, device changes busy: ...".
std::optional<gateway::MutationAdmissionGuard> wait_for_background_admission(std::string_view label,
                                                                             Pause const& pause = real_pause);

// The one-time login-item steps, run by the setup hook on a background thread.
void apply_autostart_first_run_default(Pause const& pause = real_pause);
void refresh_login_item_args_once(Pause const& pause = real_pause);

// Starts the keepalive supervisor once per process on its own thread named
// "orvik-keepalive"; later calls do nothing. A thread that cannot be started
// is traced under "keepalive". Answers whether this call started it. `body`
// replaces the supervisor loop in tests; empty runs the real loop.
bool keepalive_start_supervisor(std::function<void()> body = {});

}
