#include "runtime/runtime_start.h"
#include "runtime/agentd_locator.h"
#include "runtime/relaunch.h"
#include "runtime/serve_invocation.h"
#include "runtime/spawn_error.h"
#include "daemon_link/transport.h"
#include "gateway/diagnostics.h"
#include "provision/helper_outcome.h"
#include "common/files.h"
#include "common/text.h"

#include <csignal>
#include <map>
#include <mutex>
#include <sys/wait.h>
#include <thread>

namespace quillmere::runtime {

namespace fs = std::filesystem;
using Category = gateway::RuntimeFailureCategory;

namespace {

constexpr char const* kFinishSetup =
    "Quillmere can't reach its background service yet. Finish the service setup step, then try again.";
constexpr char const* kTryAgainSoon = "Quillmere couldn't reach its background service. Please try again in a moment.";
constexpr char const* kUnsafeWorkspace = "Quillmere can't safely open this ORvik's saved workspace.";

struct CachedFailure {
    std::chrono::steady_clock::time_point recorded;
    RuntimeSurfaceError error;
};

// The one ignition lock and the start-failure cache it guards.
std::mutex g_ignite_lock;
std::map<std::string, CachedFailure>& failure_cache()
{
    static std::map<std::string, CachedFailure> cache;
    return cache;
}

std::uint64_t now_ms(common::Clock const& clock)
{
    auto value = clock.unix_ms();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

bool blank(std::optional<std::string> const& text) { return !text || common::trim(*text).empty(); }

std::string describe_exit(int status)
{
    if (WIFEXITED(status))
        return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal: " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool waiting_category(Category category)
{
    switch (category) {
    case Category::NotRunning:
    case Category::Unreachable:
    case Category::ServerRejected:
    case Category::RuntimeCrash:
    case Category::ServiceBusy:
    case Category::TransportTimeout:
        return true;
    default:
        return false;
    }
}

std::vector<std::string> plain_components(fs::path const& path)
{
    std::vector<std::string> out;
    for (auto const& part : path) {
        auto text = part.string();
        if (text.empty() || text == ".")
            continue;
        out.push_back(text);
    }
    return out;
}

bool strictly_below(std::vector<std::string> const& root, std::vector<std::string> const& path)
{
    return path.size() > root.size() && std::equal(root.begin(), root.end(), path.begin());
}

std::expected<RuntimeReady, RuntimeSurfaceError> launch_bot_runtime_and_wait(
    daemon_link::RegistryRecord const& record, OrvikServeRecord const& serve, fs::path const& orvik_root,
    common::Clock const& clock, StartTimings const& timings)
{
    auto program = agentd_locator::agentd_binary();
    auto invocation = orvik_serve_invocation_at(program, serve, orvik_root / "orviks.json");
    if (auto prepared = invocation.prepare_log_directory(); !prepared) {
        gateway::diagnostic_trace("ignite", "could not prepare the bot log directory: " + prepared.error());
        return std::unexpected(RuntimeSurfaceError::make(Category::Permission, kTryAgainSoon, clock));
    }
    if (auto refusal = agentd_locator::candidate_refusal(program)) {
        // Never run a file another account could have put there.
        auto message = spawn_error_user_message("serve", "refused to run: " + *refusal, false);
        return std::unexpected(RuntimeSurfaceError::make(Category::Permission, message, clock).with_attempts(clock));
    }
    auto spawn_time = clock.steady_now();
    auto pid = common::spawn_detached_typed(invocation.std_command());
    if (!pid) {
        auto message = spawn_error_user_message("serve", pid.error().reason(), pid.error().not_found());
        auto category = pid.error().permission_denied() ? Category::Permission : Category::Unreachable;
        return std::unexpected(RuntimeSurfaceError::make(category, message, clock).with_attempts(clock));
    }
    auto deadline = spawn_time + timings.ready_deadline;
    for (;;) {
        std::this_thread::sleep_for(timings.poll_interval);
        auto probe = daemon_workspace_readiness_with(record, true, clock);
        if (probe) {
            common::reap_in_background(*pid);
            return RuntimeReady { std::move(*probe), true };
        }
        if (!waiting_category(probe.error().category)) {
            // The daemon runs on; only its end is collected.
            common::reap_in_background(*pid);
            return std::unexpected(probe.error().with_attempts(clock));
        }
        int status = 0;
        if (::waitpid(*pid, &status, WNOHANG) == *pid) {
            gateway::diagnostic_trace("ignite", "agentd serve exited before it was ready (" + describe_exit(status) + ")");
            std::optional<gateway::ProvisioningVerdict> verdict;
            if (auto found = provision::provisioning_verdict_at(program, invocation.data_dir()); found)
                verdict = gateway::ProvisioningVerdict { std::string(common::trim(found->state)),
                                                         std::string(common::trim(found->reason_code)) };
            else
                gateway::diagnostic_trace("ignite", "provisioning verdict: " + found.error());
            return std::unexpected(runtime_child_exit_error(record, verdict, orvik_root).with_attempts(clock));
        }
        if (clock.steady_now() >= deadline) {
            // Its own process group: whatever it started goes with it.
            ::kill(-*pid, SIGKILL);
            ::kill(*pid, SIGKILL);
            while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::unexpected(
                RuntimeSurfaceError::make(Category::HealthTimeout, "The local service did not become ready in time.", clock)
                    .with_attempts(clock));
        }
    }
}

}

std::expected<common::Json, RuntimeSurfaceError> daemon_workspace_readiness_with(daemon_link::RegistryRecord const& record,
                                                                                 bool no_vacancy_probe,
                                                                                 common::Clock const& clock)
{
    auto answer = daemon_link::request_system_json_typed_with(record, "GET", "/healthz/details", std::nullopt,
                                                              std::chrono::seconds(2), no_vacancy_probe, clock);
    if (!answer)
        return std::unexpected(answer.error());
    if (auto error = common::string_at(*answer, "error"); error && !common::trim(*error).empty()) {
        gateway::diagnostic_trace("runtime-acquisition",
                                  "workspace readiness refused: " + std::string(common::trim(*error)));
        return std::unexpected(RuntimeSurfaceError::make(Category::DataIntegrity, kUnsafeWorkspace, clock));
    }
    if (auto status = common::string_at(*answer, "status"); status && !common::trim(*status).empty())
        return std::move(*answer);
    return std::unexpected(
        RuntimeSurfaceError::make(Category::TransportTimeout, "The local service is taking longer than usual to answer.", clock));
}

std::expected<RuntimeReady, RuntimeSurfaceError> ensure_bot_runtime(daemon_link::RegistryRecord const& record,
                                                                    std::chrono::steady_clock::time_point since,
                                                                    bool decline_when_held, common::Clock const& clock,
                                                                    StartTimings const& timings)
{
    auto key = runtime_ignite_key(record);
    std::lock_guard lock(g_ignite_lock);

    auto first = daemon_workspace_readiness_with(record, false, clock);
    if (!first && decline_when_held && first.error().category == Category::Unreachable) {
        auto held = RuntimeSurfaceError::make(Category::TransportTimeout,
                                              "Something already holds this ORvik's local connection.", clock);
        held.detail = first.error().detail;
        first = std::unexpected(std::move(held));
    }
    if (first) {
        failure_cache().erase(key);
        return RuntimeReady { std::move(*first), false };
    }
    if (first.error().category != Category::NotRunning && first.error().category != Category::Unreachable)
        return std::unexpected(first.error());

    auto& cache = failure_cache();
    if (auto found = cache.find(key); found != cache.end()) {
        if (found->second.recorded >= since) {
            auto served = found->second.error;
            served.spawn_attempted = false;
            served.request_attempts = 1;
            served.checked_at_ms = now_ms(clock);
            return std::unexpected(std::move(served));
        }
        cache.erase(found);
    }

    auto orvik_root = daemon_link::orvik_root_dir();
    auto outcome = [&]() -> std::expected<RuntimeReady, RuntimeSurfaceError> {
        auto invalid = [&](char const* message) {
            return std::unexpected(RuntimeSurfaceError::make(Category::InvalidInput, message, clock));
        };
        if (!record.data_dir)
            return invalid(kFinishSetup);
        if (orvik_workspace_folder_missing(record, orvik_root))
            return std::unexpected(workspace_missing_error(record));
        if (blank(record.orvik_id))
            return invalid(kFinishSetup);
        OrvikServeRecord serve;
        if (record.ipc_transport) {
            auto word = common::to_lower_ascii(*record.ipc_transport);
            if (word != "tcp" && word != "uds")
                return invalid(kTryAgainSoon);
            serve.transport = word == "tcp" ? ServeTransport::Tcp : ServeTransport::Uds;
        }
        if (blank(record.ipc_endpoint))
            return invalid(kTryAgainSoon);
        serve.orvik_id = *record.orvik_id;
        serve.display_name = blank(record.display_name) ? *record.orvik_id : *record.display_name;
        serve.data_dir = *record.data_dir;
        serve.ipc_endpoint = *record.ipc_endpoint;
        return launch_bot_runtime_and_wait(record, serve, orvik_root, clock, timings);
    }();
    if (outcome) {
        cache.erase(key);
        mark_self_spawned(key);
        return outcome;
    }
    cache.insert_or_assign(key, CachedFailure { clock.steady_now(), outcome.error() });
    return outcome;
}

RuntimeSurfaceError workspace_missing_error(daemon_link::RegistryRecord const& record)
{
    std::string name = "This ORvik";
    if (!blank(record.display_name))
        name = std::string(common::trim(*record.display_name));
    else if (!blank(record.orvik_id))
        name = std::string(common::trim(*record.orvik_id));
    return RuntimeSurfaceError::make(Category::WorkspaceMissing,
                                     name + "'s saved workspace isn't on this computer anymore, so Quillmere didn't start it.")
        .about_orvik(record);
}

RuntimeSurfaceError runtime_child_exit_error(daemon_link::RegistryRecord const& record,
                                             std::optional<gateway::ProvisioningVerdict> const& verdict,
                                             fs::path const& orvik_root)
{
    if (verdict && common::trim(verdict->reason_code) == "IDENTITY_MISSING" && record.data_dir
        && keepalive_path_within(orvik_root, *record.data_dir) && !workspace_holds_data(*record.data_dir))
        return workspace_missing_error(record);
    if (verdict && common::to_lower_ascii(common::trim(verdict->state)) == "failed_data_integrity") {
        auto error = RuntimeSurfaceError::make(Category::DataIntegrity, kUnsafeWorkspace).about_orvik(record);
        error.next_action = "Open the local diagnostics for the recovery steps. Your other ORviks are not affected.";
        if (!error.detail)
            error.detail = gateway::RuntimeFailureDetail {};
        error.detail->provisioning = gateway::ProvisioningVerdict { std::string(common::trim(verdict->state)),
                                                                    std::string(common::trim(verdict->reason_code)) };
        return error;
    }
    return RuntimeSurfaceError::make(Category::RuntimeCrash, "The local service stopped before it was ready.")
        .about_orvik(record);
}

bool workspace_holds_data(fs::path const& folder)
{
    for (char const* name : { "agent.db", "master_key.enc", "auto-passphrase", "identity.json" }) {
        std::error_code error;
        if (fs::exists(folder / name, error))
            return true;
    }
    return false;
}

bool keepalive_path_within(fs::path const& root, fs::path const& path)
{
    bool first = true;
    for (auto const& part : path) {
        if (part == "..")
            return false;
        if (first && part == ".")
            return false;
        first = false;
    }
    auto root_parts = plain_components(root);
    auto path_parts = plain_components(path);
    if (strictly_below(root_parts, path_parts))
        return true;
    std::error_code er, ep;
    auto canonical_root = fs::canonical(root, er);
    auto canonical_path = fs::canonical(path, ep);
    if (er || ep)
        return false;
    return strictly_below(plain_components(canonical_root), plain_components(canonical_path));
}

bool orvik_workspace_folder_missing(daemon_link::RegistryRecord const& record, fs::path const& orvik_root)
{
    if (!record.data_dir || record.data_dir->empty() || !keepalive_path_within(orvik_root, *record.data_dir))
        return false;
    std::error_code error;
    auto status = fs::symlink_status(*record.data_dir, error);
    return status.type() == fs::file_type::not_found;
}

RuntimeSurfaceError runtime_record_error(std::string_view text)
{
    auto lowered = common::to_lower_ascii(text);
    if (lowered.find("permission denied") != std::string::npos || lowered.find("operation not permitted") != std::string::npos) {
        gateway::diagnostic_trace("runtime-acquisition", "registry permission: " + std::string(text));
        return RuntimeSurfaceError::make(Category::Permission,
                                         "Quillmere does not have permission to read the local service setup.");
    }
    if (lowered.find("no orvik is set up") != std::string::npos)
        return RuntimeSurfaceError::make(Category::InvalidInput, "No ORvik is set up on this device yet.");
    gateway::diagnostic_trace("runtime-acquisition", "registry data: " + std::string(text));
    return RuntimeSurfaceError::make(Category::DataIntegrity, "Quillmere could not verify the local service setup.");
}

}
