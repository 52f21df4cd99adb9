#include "provision/provision_pass.h"
#include "provision/build_identity.h"
#include "provision/cli_entries.h"
#include "provision/contract.h"
#include "provision/local_network.h"
#include "common/env.h"
#include "common/files.h"
#include "platform/fs.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillmere::provision {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) { return std::strerror(code); }

bool regular_file_at(fs::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string join(std::vector<std::string> const& items, char const* separator)
{
    std::string out;
    for (auto const& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

void take_host_fields(ProvisionReport& report, HelperOutcome const& answer)
{
    report.service_state = answer.setup_state;
    report.provisioning = answer.provisioning;
    report.host_integration_state = answer.host_integration_state;
    report.host_integration_router_config_changed = answer.router_config_changed;
    report.host_integration_current_session_attachment = answer.current_session_attachment;
    report.host_integration_teaching = answer.teaching;
    report.supported_host_integrations = answer.supported_host_integrations;
}

bool runtime_settled(std::string const& state) { return state == "runtime_ready" || state == "runtime_installed_stopped"; }
bool cli_ok(CliProvisionOutcome const& cli) { return cli.status == "provisioned" || cli.status == "ready"; }

ProvisionReport fail_with(std::string action, std::string detail)
{
    bool diverged = action == "diverged";
    auto report = ProvisionReport::fail(std::move(action), std::move(detail));
    report.installed_build_diverges = diverged;
    return report;
}

// The helper's answer taken into the report. A failure (other than a host
// program that blocked its part) ends the pass with it: nothing is then
// returned. Otherwise the runtime is waited for until it settles, and the
// last answer is returned.
std::optional<HelperOutcome> settle_helper_answer(ProvisionReport& report, HelperOutcome const& answer,
                                                  PassSetup const& setup, CliProvisionOutcome const& cli)
{
    if (answer.status == "failed" && answer.host_integration_state != "blocked") {
        report.status = "failed";
        take_host_fields(report, answer);
        report.detail = answer.message + cli.failure_note();
        return std::nullopt;
    }
    HelperOutcome settled = answer;
    if (!runtime_settled(answer.setup_state))
        if (auto waited = wait_runtime_ready(setup.managed, setup.sleep))
            settled = std::move(*waited);
    take_host_fields(report, settled);
    return settled;
}

// The pass for a managed copy with no application copy beside it.
ProvisionReport keep_without_sidecar(PassSetup const& setup, std::optional<std::string> const& host, bool force)
{
    auto const& managed = setup.managed;
    std::string installed;
    if (auto identity = binary_identity(managed))
        installed = identity->version();
    auto cli = provision_cli_entries(managed);
    auto answer = setup_install(managed, host, force);
    if (!answer)
        return fail_with("keep", answer.error() + cli.failure_note());
    ProvisionReport report = ProvisionReport::fail("keep", "");
    report.installed_version = installed;
    auto settled = settle_helper_answer(report, *answer, setup, cli);
    if (!settled)
        return report;
    HelperOutcome const& h = *settled;
    report.status = runtime_settled(h.setup_state) && cli_ok(cli) ? "ready" : "failed";
    report.detail = h.message + cli.failure_note();
    return report;
}

}

ProvisionReport ProvisionReport::fail(std::string action, std::string detail)
{
    ProvisionReport report;
    report.status = "failed";
    report.action = std::move(action);
    report.detail = std::move(detail);
    report.firewall_state = firewall_state_readonly();
    return report;
}

Json to_json(ProvisionReport const& r)
{
    Json out = Json::object();
    out["status"] = r.status;
    out["action"] = r.action;
    out["bundled_version"] = r.bundled_version;
    out["installed_version"] = r.installed_version;
    out["service_state"] = r.service_state;
    out["provisioning"] = to_json(r.provisioning);
    out["host_integration_state"] = r.host_integration_state;
    out["host_integration_router_config_changed"] = r.host_integration_router_config_changed;
    out["host_integration_current_session_attachment"] = r.host_integration_current_session_attachment;
    out["host_integration_teaching"] = r.host_integration_teaching;
    out["supported_host_integrations"] = r.supported_host_integrations ? Json(*r.supported_host_integrations) : Json(nullptr);
    out["installed_build_diverges"] = r.installed_build_diverges;
    out["install_removed_at_restart"] = r.install_removed_at_restart;
    out["firewall_state"] = r.firewall_state;
    out["detail"] = r.detail;
    return out;
}

std::mutex& provision_lock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<bool>& orvik_refresh_requested()
{
    static std::atomic<bool> flag { false };
    return flag;
}

fs::path managed_agentd_path()
{
    fs::path home = ".";
    if (auto value = common::env_var("HOME"))
        home = *value;
    else if (auto profile = common::env_var("USERPROFILE"))
        home = *profile;
    return home / ".local" / "bin" / "quillmere-agentd";
}

std::optional<fs::path> bundled_sidecar_path()
{
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path())
        return std::nullopt;
    auto candidate = exe.parent_path() / "quillmere-agentd";
    if (!regular_file_at(candidate))
        return std::nullopt;
    return candidate;
}

std::expected<void, std::string> stage_binary(fs::path const& source, fs::path const& staging)
{
    auto copy_error = [&](int code) {
        return std::unexpected("copy " + source.string() + " -> " + staging.string() + ": " + errno_text(code));
    };
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return copy_error(errno);
    platform::FileDescriptor input(in);
    // A stale staging name is removed first and the new one created
    // exclusively, never through a link someone left at that name.
    ::unlink(staging.c_str());
    int out = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0)
        return copy_error(errno);
    platform::FileDescriptor output(out);
    std::vector<char> chunk(65536);
    for (;;) {
        auto got = ::read(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return copy_error(errno);
        if (got == 0)
            break;
        if (auto wrote = platform::write_all(out, std::string_view(chunk.data(), static_cast<std::size_t>(got))); !wrote)
            return copy_error(wrote.error().code);
    }
    if (::fchmod(out, 0755) != 0)
        return std::unexpected("chmod " + staging.string() + ": " + errno_text(errno));
    // The bytes reach storage before the swap, so a power loss never leaves
    // a truncated managed daemon behind the new name.
    if (auto flushed = platform::flush_to_storage(out); !flushed)
        return copy_error(flushed.error().code);
    return {};
}

std::expected<void, std::string> place_binary(fs::path const& staging, fs::path const& destination)
{
    if (::rename(staging.c_str(), destination.c_str()) != 0) {
        int code = errno;
        ::unlink(staging.c_str());
        return std::unexpected("rename " + staging.string() + " -> " + destination.string() + ": " + errno_text(code));
    }
    if (auto dir = platform::open_directory_no_follow(destination.parent_path()))
        (void)platform::flush_to_storage(dir->get());
    return {};
}

std::expected<void, std::string> verify_copied_binary_matches_sidecar(fs::path const& reference, fs::path const& copy)
{
    auto expected = runtime_digest(reference);
    if (!expected)
        return std::unexpected(expected.error());
    auto actual = runtime_digest(copy);
    if (!actual)
        return std::unexpected(actual.error());
    if (*expected != *actual)
        return std::unexpected(std::string("the installed runtime does not match the Desktop-bundled runtime"));
    return {};
}

std::vector<std::string> remove_stale_staging_copies(fs::path const& folder)
{
    static std::vector<std::string> const prefixes { required_pattern_file_name("agentd_staging_linux", ""),
                                                     required_pattern_file_name("cli_entry_staging_linux", "") };
    return common::remove_stale_files(folder, [](std::string_view name) -> std::optional<pid_t> {
        for (auto const& prefix : prefixes) {
            if (!name.starts_with(prefix))
                continue;
            // The pid leads the varying part; a name without one was never
            // held by any process.
            auto rest = name.substr(prefix.size());
            pid_t pid = 0;
            std::from_chars(rest.data(), rest.data() + rest.size(), pid);
            return pid;
        }
        return std::nullopt;
    });
}

PassSetup default_pass_setup()
{
    return { managed_agentd_path(), bundled_sidecar_path(),
             [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); } };
}

ProvisionReport provision_pass(std::optional<std::string> const& host_integration, bool force_host_integration)
{
    return provision_pass_with(default_pass_setup(), host_integration, force_host_integration);
}

ProvisionReport provision_pass_with(PassSetup const& setup, std::optional<std::string> const& host, bool force)
{
    std::lock_guard held(provision_lock());
    auto const& managed = setup.managed;
    if (managed.has_parent_path())
        for (auto const& name : remove_stale_staging_copies(managed.parent_path()))
            std::fprintf(stderr, "[provision] removed the stale staging copy %s\n", name.c_str());
    bool managed_present = regular_file_at(managed);

    if (!setup.bundled) {
        if (!managed_present) {
            auto report = ProvisionReport::fail("none", "no bundled agentd next to the app executable");
            report.status = "no_sidecar";
            return report;
        }
        return keep_without_sidecar(setup, host, force);
    }
    auto const& bundled = *setup.bundled;
    auto bundled_identity = binary_identity(bundled);
    if (!bundled_identity)
        return fail_with("none", bundled_identity.error());
    auto const b_version = bundled_identity->version();

    std::string action;
    std::optional<BuildIdentity> managed_identity;
    if (!managed_present) {
        action = "install";
    } else if (auto identity = binary_identity(managed); !identity) {
        action = "install";
    } else {
        managed_identity = *identity;
        switch (identity->relation_to(*bundled_identity)) {
        case BuildRelation::Older:
            action = "upgrade";
            break;
        case BuildRelation::Diverged:
            action = "diverged";
            break;
        default:
            action = "keep";
        }
    }

    bool older_running = false;
    if (action != "upgrade") {
        auto observed = observe_reported_runtimes(bundled);
        if (classify_reported_runtimes(observed.running, *bundled_identity) == ReportedRuntimes::Older) {
            older_running = true;
            std::fprintf(stderr,
                         "[provision] the runtime answering on this computer is older than %s, while the managed runtime "
                         "needs no file change (%s); superseding it instead of adopting it.\n",
                         b_version.c_str(), action.c_str());
        }
        if (auto older = runtimes_older_than(observed.search_path, *bundled_identity); !older.empty())
            std::fprintf(stderr,
                         "[provision] an older Quillmere runtime (%s) comes first on this computer's command search "
                         "path, ahead of the managed %s. Not changed here: the search path belongs to the owner, and "
                         "provisioning cannot repair it.\n",
                         join(older, ", ").c_str(), b_version.c_str());
    }

    bool copied = false;
    if (action == "diverged") {
        std::fprintf(stderr,
                     "[provision] build divergence at %s: installed build %s != bundled build %s, both %s. Not "
                     "repaired: equal versions carry no order, so neither side can be shown to be the newer content. "
                     "Systems > Install & updates offers an owner-confirmed alignment when the official release record "
                     "proves the bundled copy (#1064).\n",
                     managed.c_str(), managed_identity->git_sha.value_or("").c_str(),
                     bundled_identity->git_sha.value_or("").c_str(), b_version.c_str());
    } else if (action == "install" || action == "upgrade") {
        if (!managed.has_parent_path())
            return fail_with(action, "install path has no parent: " + managed.string());
        auto folder = managed.parent_path();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return fail_with(action, "create " + folder.string() + ": " + ec.message());
        auto staging = folder / required_pattern_file_name("agentd_staging_linux", std::to_string(::getpid()));
        if (auto staged = stage_binary(bundled, staging); !staged)
            return fail_with(action, staged.error());
        if (auto placed = place_binary(staging, managed); !placed)
            return fail_with(action, placed.error());
        if (auto checked = verify_copied_binary_matches_sidecar(bundled, managed); !checked)
            return fail_with(action, checked.error());
        copied = true;
    }

    auto cli = provision_cli_entries(managed);
    auto answer = setup_install(managed, host, force);
    if (!answer)
        return fail_with(action, answer.error() + cli.failure_note());

    ProvisionReport report;
    report.action = action;
    report.bundled_version = b_version;
    report.installed_version = action == "keep" && managed_identity ? managed_identity->version() : b_version;
    report.installed_build_diverges = action == "diverged";
    report.firewall_state = firewall_state_readonly();

    auto settled = settle_helper_answer(report, *answer, setup, cli);
    if (!settled)
        return report;
    HelperOutcome const& h = *settled;

    if (older_running || action == "upgrade") {
        auto again = observe_reported_runtimes(bundled);
        auto older = runtimes_older_than(again.running, *bundled_identity);
        if (!older.empty()) {
            report.status = "failed";
            report.service_state = "runtime_stale_version";
            report.detail = "an older Quillmere background service (" + join(older, ", ") + ") is still answering "
                + (copied ? "after" : "while") + " this app "
                + (copied ? "updated to " + b_version : "already had " + b_version)
                + "; restarting the service did not take" + cli.failure_note();
            return report;
        }
        if (classify_reported_runtimes(again.running, *bundled_identity) == ReportedRuntimes::None)
            std::fprintf(stderr, "[provision] %s verification: no runtime version was reported\n", action.c_str());
    }

    if (runtime_settled(h.setup_state) && cli_ok(cli) && action != "diverged")
        report.status = copied ? "provisioned" : "ready";
    else
        report.status = "failed";
    report.detail = h.message + cli.failure_note();
    return report;
}

std::string startup_pass_line(ProvisionReport const& r)
{
    return "[provision] startup pass: status=" + r.status + " action=" + r.action + " bundled=" + r.bundled_version
        + " installed=" + r.installed_version + " service=" + r.service_state + "\n";
}

}
