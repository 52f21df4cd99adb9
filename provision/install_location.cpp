#include "provision/install_location.h"
#include "provision/contract.h"
#include "provision/desktop_entry.h"
#include "common/env.h"
#include "common/files.h"
#include "common/process.h"
#include "common/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::provision::install_location {

namespace {

using common::Json;

// The per-user application folder of Linux stands where the system-wide one
// stands on the platform the contract was first written for.
constexpr std::string_view kSystemAppPathId = "managed_desktop_linux";

constexpr std::string_view kBundleFolderName = "Quillmere";
constexpr std::string_view kExecutableName = "quillmere-desktop";

constexpr char const* kInstalledMessage = "Quillmere is installed in your Applications folder.";
constexpr char const* kMoveOfferMessage =
    "Quillmere is running from a temporary location. Move it to your Applications folder to finish installing.";
// There is no Command-Q here: the tray menu's Quit is how the owner ends it.
constexpr char const* kMovedMessage =
    "Quillmere is now in your Applications folder. Quit Quillmere from its tray menu, then open it from Applications.";
constexpr char const* kAlreadyInstalledMessage = "Quillmere is already installed in your Applications folder.";
constexpr char const* kNotApplicableMessage =
    "Quillmere isn't running from an installable copy, so there's nothing to move.";
constexpr char const* kFailedMessage = "Quillmere couldn't move itself automatically. Open your Downloads folder and "
                                       "drag Quillmere into Applications to finish installing.";

[[noreturn]] void broken_build(char const* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::abort();
}

void note(std::string const& line)
{
    std::fprintf(stderr, "[install-location] %s\n", line.c_str());
    std::fflush(stderr);
}

std::string lossy(fs::path const& path) { return common::replace_invalid_utf8(path.native()); }

fs::path without_trailing_separator(fs::path path)
{
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return path;
}

// The running executable's path comes resolved from the kernel, while the
// home folder may pass through a link: the spelled form and the resolved
// form both count.
bool same_folder(fs::path const& a, fs::path const& b)
{
    if (without_trailing_separator(a) == without_trailing_separator(b))
        return true;
    std::error_code ea, eb;
    auto ra = fs::weakly_canonical(a, ea);
    auto rb = fs::weakly_canonical(b, eb);
    return !ea && !eb && without_trailing_separator(ra) == without_trailing_separator(rb);
}

// Whether `inner` is `outer` or lies below it, after resolving links.
bool within(fs::path const& inner, fs::path const& outer)
{
    std::error_code ei, eo;
    auto a = without_trailing_separator(fs::weakly_canonical(inner, ei));
    auto b = without_trailing_separator(fs::weakly_canonical(outer, eo));
    if (ei || eo)
        return false;
    auto [left, right] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return left == b.end();
}

bool present(fs::path const& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void remove_tree(fs::path const& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::optional<fs::path> account_home_folder()
{
    if (auto home = common::home_from_env(); home && !home->empty())
        return home;
    if (auto home = common::account_home())
        return *home;
    return std::nullopt;
}

}

Json InstallLocationStatus::to_json() const
{
    Json out = Json::object();
    out["state"] = state;
    out["bundle_path"] = bundle_path;
    out["should_offer_move"] = should_offer_move;
    out["applications_target"] = applications_target;
    out["applications_target_exists"] = applications_target_exists;
    out["message"] = message;
    return out;
}

MoveToApplicationsResult MoveToApplicationsResult::simple(std::string status, std::string message)
{
    return { std::move(status), {}, false, std::move(message) };
}

Json MoveToApplicationsResult::to_json() const
{
    Json out = Json::object();
    out["status"] = status;
    out["installed_path"] = installed_path;
    out["replaced_existing"] = replaced_existing;
    out["message"] = message;
    return out;
}

// An installable copy is a folder named "Quillmere" holding the executable
// and its bundled daemon, as the release archive unpacks. Any other folder
// (a build folder, /usr/bin) is no copy of ours to move.
std::optional<fs::path> running_bundle()
{
    std::error_code ec;
    auto executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !executable.has_parent_path())
        return std::nullopt;
    auto folder = executable.parent_path();
    if (folder.filename() != kBundleFolderName)
        return std::nullopt;
    return folder;
}

std::optional<fs::path> system_app_path()
{
    auto const& rows = contract().paths;
    bool known = std::any_of(rows.begin(), rows.end(), [](PathSpec const& row) {
        return row.id == kSystemAppPathId && (row.platform == kContractPlatform || row.platform == "all");
    });
    if (!known)
        broken_build("system Desktop app in uninstall producer contract");
    Roots roots;
    roots.home = account_home_folder();
    return path_by_id(kSystemAppPathId, kContractPlatform, roots);
}

std::optional<fs::path> app_swap_path(std::string_view pattern_id)
{
    if (!pattern_file_name(pattern_id, ""))
        broken_build("Desktop swap path in uninstall producer contract");
    Roots roots;
    roots.home = account_home_folder();
    roots.temp = common::system_temp_dir();
    return pattern_path(pattern_id, std::to_string(::getpid()), kContractPlatform, roots);
}

InstallLocationStatus status() { return status_of(running_bundle()); }

InstallLocationStatus status_of(std::optional<fs::path> const& bundle)
{
    InstallLocationStatus out;
    auto target = system_app_path();
    if (target) {
        out.applications_target = lossy(*target);
        out.applications_target_exists = present(*target);
    }
    if (!bundle || bundle->empty()) {
        out.state = "unknown";
        return out;
    }
    out.bundle_path = lossy(*bundle);
    // Linux has no translocated copies: a copy runs either from its place in
    // the Applications folder or from somewhere else.
    if (target && same_folder(*bundle, *target)) {
        out.state = "installed";
        out.message = kInstalledMessage;
        return out;
    }
    out.state = "unmoved";
    out.should_offer_move = true;
    out.message = kMoveOfferMessage;
    return out;
}

MoveToApplicationsResult move_to_applications() { return move_to_applications_of(running_bundle()); }

std::expected<void, std::string> write_installation_record(fs::path const& daemon)
{
    auto home = account_home_folder();
    if (!home)
        return std::unexpected("no home folder");
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(daemon, ec)))
        return std::unexpected("no daemon in the moved copy");
    auto digest = common::sha256_file_hex(daemon);
    if (!digest)
        return std::unexpected(digest.error());
    Json entry { { "category", "binary" }, { "component", "agentd" }, { "path", lossy(daemon) },
                 { "sha256", *digest }, { "digest_algorithm", "sha256" } };
    // The version as the copy states it; a copy that cannot say is recorded
    // without one.
    common::ProcessSpec spec;
    spec.program = daemon.native();
    spec.args = { "--version" };
    spec.timeout = std::chrono::seconds(5);
    if (auto run = common::run_process(spec); run && run->success() && !common::trim(run->out).empty())
        entry["version"] = std::string(common::trim(run->out));
    Json record { { "format_version", 2 }, { "entries", Json::array({ entry }) } };
    auto folder = *home / ".quillmere";
    fs::create_directories(folder, ec);
    struct stat info {};
    if (ec || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected("the .quillmere folder is not this account's");
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected("the .quillmere folder cannot be made private");
    return common::write_file_atomically(installation_record_path(), common::dump_json(record), 0600);
}

fs::path installation_record_path()
{
    auto home = account_home_folder();
    return home ? *home / ".quillmere" / "installed-via-quillmere.json" : fs::path();
}

std::vector<std::string> complete_installed_copy_of(std::optional<fs::path> const& bundle)
{
    std::vector<std::string> written;
    auto target = system_app_path();
    if (!bundle || bundle->empty() || !target || !same_folder(*bundle, *target))
        return written;
    auto missing = [](fs::path const& path) {
        std::error_code ec;
        return !path.empty() && !fs::exists(fs::symlink_status(path, ec));
    };
    if (missing(installation_record_path())) {
        if (auto recorded = write_installation_record(*target / "quillmere-agentd"); recorded)
            written.emplace_back("installation record");
        else
            note("installation record: " + recorded.error());
    }
    auto executable = *target / kExecutableName;
    auto icons = desktop_entry::launcher_icon_paths();
    bool unlisted = missing(desktop_entry::launcher_entry_path()) || std::ranges::any_of(icons, missing);
    if (std::error_code ec; unlisted && fs::is_regular_file(executable, ec)) {
        if (auto entry = desktop_entry::write_launcher_entry(executable); entry)
            written.emplace_back("launcher entry");
        else
            note("launcher entry: " + entry.error());
    }
    return written;
}

void complete_installed_copy()
{
    for (auto const& what : complete_installed_copy_of(running_bundle()))
        note("the installed copy had no " + what + "; written");
}

MoveToApplicationsResult move_to_applications_of(std::optional<fs::path> const& bundle)
{
    if (!bundle || bundle->empty())
        return MoveToApplicationsResult::simple("not_applicable", kNotApplicableMessage);
    auto failed = [] { return MoveToApplicationsResult::simple("failed", kFailedMessage); };
    auto target = system_app_path();
    auto staging = app_swap_path(kStagingPatternId);
    auto old_copy = app_swap_path(kOldCopyPatternId);
    if (!target || !staging || !old_copy) {
        note("no home folder to hold the Applications folder");
        return failed();
    }
    if (same_folder(*bundle, *target))
        return { "already_installed", lossy(*target), false, kAlreadyInstalledMessage };
    // A copy run from a folder that holds the Applications folder (the home
    // folder itself, say) would copy into itself without end.
    if (within(target->parent_path(), *bundle)) {
        note("the running folder " + lossy(*bundle) + " holds " + lossy(target->parent_path()));
        return failed();
    }

    bool replaced_existing = present(*target);
    remove_tree(*staging);

    std::error_code ec;
    // ~/Applications, unlike the folder it stands for, may not exist yet.
    fs::create_directories(target->parent_path(), ec);
    if (ec) {
        note("create " + lossy(target->parent_path()) + ": " + ec.message());
        return failed();
    }
    fs::copy(*bundle, *staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        note("copy failed: " + ec.message());
        remove_tree(*staging);
        return failed();
    }

    bool set_aside = false;
    if (replaced_existing) {
        remove_tree(*old_copy);
        fs::rename(*target, *old_copy, ec);
        if (ec) {
            note("move existing target aside: " + ec.message());
            remove_tree(*staging);
            return failed();
        }
        set_aside = true;
    }
    fs::rename(*staging, *target, ec);
    if (ec) {
        note("rename staging into place: " + ec.message());
        remove_tree(*staging);
        if (set_aside) {
            std::error_code ignored;
            fs::rename(*old_copy, *target, ignored);
        }
        return failed();
    }
    if (set_aside)
        remove_tree(*old_copy);
    if (auto recorded = write_installation_record(*target / "quillmere-agentd"); !recorded)
        note("installation record: " + recorded.error());
    // The moved copy shows in the desktop's launcher, as a copy in the
    // Applications folder does elsewhere. The move stands without it.
    auto executable = *target / kExecutableName;
    if (std::error_code ignored; fs::is_regular_file(executable, ignored)) {
        if (auto entry = desktop_entry::write_launcher_entry(executable); !entry)
            note("launcher entry: " + entry.error());
    }
    return { "moved", lossy(*target), replaced_existing, kMovedMessage };
}

}
