#include "runtime/residency.h"

#include "common/files.h"
#include "gateway/diagnostics.h"

#include <cstring>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace quillmere::runtime::residency {

namespace fs = std::filesystem;

namespace {

std::mutex g_residency_lock;

constexpr std::string_view kKnownKeys[] = {
    "close_to_tray_hint_shown",
    "autostart_default_applied",
    "login_item_args_refreshed",
};

bool flag(common::Json const& value, std::string_view key)
{
    return common::bool_at(value, key).value_or(false);
}

// The supervisor's pass is built with the keepalive; until then the thread
// has nothing to watch and ends.
void keepalive_supervisor_body() {}

}

bool launched_hidden(int argc, char const* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--hidden") == 0)
            return true;
    return false;
}

common::Json ResidencyState::to_json() const
{
    common::Json out = other.is_object() ? other : common::Json::object();
    out["close_to_tray_hint_shown"] = close_to_tray_hint_shown;
    out["autostart_default_applied"] = autostart_default_applied;
    out["login_item_args_refreshed"] = login_item_args_refreshed;
    return out;
}

ResidencyState ResidencyState::from_json(common::Json const& value)
{
    ResidencyState state;
    if (!value.is_object())
        return state;
    state.close_to_tray_hint_shown = flag(value, "close_to_tray_hint_shown");
    state.autostart_default_applied = flag(value, "autostart_default_applied");
    state.login_item_args_refreshed = flag(value, "login_item_args_refreshed");
    for (auto const& [key, item] : value.items()) {
        bool known = false;
        for (auto name : kKnownKeys)
            known = known || key == name;
        if (!known)
            state.other[key] = item;
    }
    return state;
}

ResidencyState read_state(fs::path const& folder)
{
    auto bytes = common::read_file(folder / kStateFileName, 1u << 20);
    if (!bytes)
        return {};
    auto document = common::parse_json(*bytes);
    if (!document)
        return {};
    return ResidencyState::from_json(*document);
}

std::expected<bool, std::string> update_state(fs::path const& folder, Change const& change)
{
    std::lock_guard guard(g_residency_lock);
    auto state = read_state(folder);
    auto outcome = change(state);
    if (!outcome.write)
        return outcome.answer;
    // A folder we make is private; one that exists keeps the mode its owner gave it.
    std::error_code error;
    if (fs::create_directories(folder, error) && !error)
        fs::permissions(folder, fs::perms::owner_all, error);
    if (error)
        return std::unexpected("prepare app data folder: " + error.message());
    if (auto saved = common::write_file_atomically(folder / kStateFileName, common::dump_json_pretty(state.to_json()));
        !saved)
        return std::unexpected("save residency state: " + saved.error());
    return outcome.answer;
}

ChangeOutcome record_close_to_tray_hint(ResidencyState& state)
{
    if (state.close_to_tray_hint_shown)
        return { false, false };
    state.close_to_tray_hint_shown = true;
    return { true, true };
}

void apply_autostart_first_run_default() {}

void refresh_login_item_args_once() {}

bool keepalive_start_supervisor()
{
    static std::once_flag once;
    bool started = false;
    std::call_once(once, [&] {
        try {
            std::thread thread([] {
                pthread_setname_np(pthread_self(), "orvik-keepalive");
                keepalive_supervisor_body();
            });
            thread.detach();
            started = true;
        } catch (std::system_error const& failure) {
            gateway::diagnostic_trace("keepalive", std::string("supervisor thread not started: ") + failure.what());
        }
    });
    return started;
}

}
