#include "runtime/residency.h"
#include "runtime/autostart.h"
#include "runtime/keepalive_supervisor.h"
#include "daemon_link/strict_json.h"
#include "gateway/app_data.h"
#include "gateway/diagnostics.h"
#include "provision/install_location.h"
#include "common/files.h"

#include <cstring>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace quillmere::runtime::residency {

namespace fs = std::filesystem;

namespace {

std::mutex g_state_io;

constexpr int kAdmissionAttempts = 30;
constexpr std::chrono::seconds kAdmissionPause { 4 };

std::optional<bool> flag_value(common::Json const& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return std::nullopt;
}

}

bool launched_hidden(int argc, char const* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--hidden") == 0)
            return true;
    return false;
}

std::string ResidencyState::to_file_text() const
{
    common::Json out = common::Json::object();
    out["autostart_default_applied"] = autostart_default_applied;
    out["close_to_tray_hint_shown"] = close_to_tray_hint_shown;
    out["login_item_args_refreshed"] = login_item_args_refreshed;
    if (keep_orviks_available)
        out["keep_orviks_available"] = *keep_orviks_available;
    return common::dump_json_pretty(out);
}

std::optional<ResidencyState> ResidencyState::from_file_text(std::string_view text)
{
    auto parsed = daemon_link::parse_json_refusing_duplicates(text);
    if (!parsed)
        return std::nullopt;
    ResidencyState state;
    bool* flags[] = { &state.autostart_default_applied, &state.close_to_tray_hint_shown, &state.login_item_args_refreshed };
    constexpr char const* kKeys[] = { "autostart_default_applied", "close_to_tray_hint_shown", "login_item_args_refreshed" };
    auto read_keep = [&](common::Json const& value) {
        if (value.is_null())
            return true;
        auto flag = flag_value(value);
        if (!flag)
            return false;
        state.keep_orviks_available = *flag;
        return true;
    };
    if (parsed->is_object()) {
        for (int i = 0; i < 3; ++i)
            if (parsed->contains(kKeys[i])) {
                auto flag = flag_value((*parsed)[kKeys[i]]);
                if (!flag)
                    return std::nullopt;
                *flags[i] = *flag;
            }
        if (parsed->contains("keep_orviks_available") && !read_keep((*parsed)["keep_orviks_available"]))
            return std::nullopt;
        return state;
    }
    if (parsed->is_array()) {
        auto const& items = *parsed;
        if (items.size() > 4)
            return std::nullopt;
        for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
            auto flag = flag_value(items[i]);
            if (!flag)
                return std::nullopt;
            *flags[i] = *flag;
        }
        if (items.size() == 4 && !read_keep(items[3]))
            return std::nullopt;
        return state;
    }
    return std::nullopt;
}

ResidencyState read_state(fs::path const& folder)
{
    auto bytes = common::read_file(folder / kStateFileName, 1u << 20);
    if (!bytes)
        return {};
    return ResidencyState::from_file_text(*bytes).value_or(ResidencyState {});
}

std::expected<void, std::string> save_state(fs::path const& folder, ResidencyState const& state)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected("prepare app data folder: " + error.message());
    // Replaced whole through a private temporary file, so a crash never
    // leaves half a file that would read as "keep ORviks available: on".
    if (auto saved = common::write_file_atomically(folder / kStateFileName, state.to_file_text()); !saved)
        return std::unexpected("save residency state: " + saved.error());
    return {};
}

std::expected<bool, std::string> update_state(fs::path const& folder, Change const& change)
{
    std::lock_guard guard(g_state_io);
    auto state = read_state(folder);
    auto outcome = change(state);
    if (!outcome.write)
        return outcome.answer;
    if (auto saved = save_state(folder, state); !saved)
        return std::unexpected(saved.error());
    return outcome.answer;
}

ChangeOutcome record_close_to_tray_hint(ResidencyState& state)
{
    if (state.close_to_tray_hint_shown)
        return { false, false };
    state.close_to_tray_hint_shown = true;
    return { true, true };
}

Change record_keep_orviks_available(bool enabled)
{
    return [enabled](ResidencyState& state) {
        if (state.keep_orviks_available == enabled)
            return ChangeOutcome { false, false };
        state.keep_orviks_available = enabled;
        return ChangeOutcome { true, true };
    };
}

void real_pause(std::chrono::milliseconds amount) { std::this_thread::sleep_for(amount); }

std::optional<gateway::MutationAdmissionGuard> wait_for_background_admission(std::string_view label, Pause const& pause)
{
    std::string last;
    for (int attempt = 1; attempt <= kAdmissionAttempts; ++attempt) {
        auto admission = gateway::acquire_native_mutation_admission();
        if (admission)
            return std::move(*admission);
        last = admission.error();
        pause(kAdmissionPause);
    }
    gateway::diagnostic_trace("autostart", std::string(label) + " deferred, device changes busy: " + last);
    return std::nullopt;
}

void apply_autostart_first_run_default(Pause const& pause)
{
    auto folder = gateway::app_data_dir();
    auto state = read_state(folder);
    if (!autostart::packaged_build() || state.autostart_default_applied
        || !autostart::may_have_login_item(provision::install_location::status().state))
        return;
    auto admission = wait_for_background_admission("first-run default", pause);
    if (!admission)
        return;
    auto enabled = autostart::set_autostart_raw(true);
    if (!enabled)
        gateway::diagnostic_trace("autostart", "first-run default: " + enabled.error());
    bool succeeded = enabled.has_value();
    auto recorded = update_state(folder, [succeeded](ResidencyState& stored) {
        if (stored.autostart_default_applied)
            return ChangeOutcome { false, false };
        stored.autostart_default_applied = true;
        stored.login_item_args_refreshed = stored.login_item_args_refreshed || succeeded;
        return ChangeOutcome { true, true };
    });
    if (!recorded)
        gateway::diagnostic_trace("autostart", "record first-run default: " + recorded.error());
}

void refresh_login_item_args_once(Pause const& pause)
{
    auto folder = gateway::app_data_dir();
    auto state = read_state(folder);
    if (state.login_item_args_refreshed || !autostart::autostart_status()["enabled"].get<bool>()
        || !autostart::packaged_build() || !autostart::may_have_login_item(provision::install_location::status().state))
        return;
    auto admission = wait_for_background_admission("login item refresh", pause);
    if (!admission)
        return;
    if (!autostart::autostart_status()["enabled"].get<bool>())
        return;
    if (auto enabled = autostart::set_autostart_raw(true); !enabled) {
        gateway::diagnostic_trace("autostart", "login item refresh: " + enabled.error());
        return;
    }
    auto recorded = update_state(folder, [](ResidencyState& stored) {
        if (stored.login_item_args_refreshed)
            return ChangeOutcome { false, false };
        stored.login_item_args_refreshed = true;
        return ChangeOutcome { true, true };
    });
    if (!recorded)
        gateway::diagnostic_trace("autostart", "record login item refresh: " + recorded.error());
}

bool keepalive_start_supervisor(std::function<void()> body)
{
    static std::once_flag once;
    bool started = false;
    std::call_once(once, [&] {
        try {
            std::thread thread([body = std::move(body)] {
                pthread_setname_np(pthread_self(), "orvik-keepalive");
                if (body)
                    body();
                else
                    keepalive_supervisor_loop();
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
