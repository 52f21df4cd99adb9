/*
 * Answers whether the daemon matches its installation record and whether a local repair can be
 * offered, without changing the installation. For the first, verify_install locates the daemon,
 * probes its version, hashes the file and lets classify_install_record weigh the results. For the
 * second, repair reads the daemon status and then asks the installer core for a dry-run plan; a
 * step that fails on the way leads to the download answer. What is known about the daemon comes
 * through the caller's DaemonLookup.
 */
#include "provision/install_verify.h"
#include "common/version.h"
#include "common/env.h"
#include "common/process.h"
#include "common/text.h"
#include "common/sha256.h"
#include "platform/fs.h"
#include "uninstall_protocol/identity.h"
#include "uninstall_protocol/private_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::provision::install_verify {

namespace {

using common::Json;

constexpr char const* kSource = "installed release record";
constexpr char const* kReadError = "Quillmere couldn't read the installed copy just now.";

// A SHA-256 digest has 32 bytes, hence 64 hex digits.
bool valid_digest(std::string_view digest) { return common::is_hex(digest, 64); }

// Follows symbolic links, unlike the lstat check in installed_copy_digest, so a link to a regular
// file counts. An error reads as "no".
bool regular_file_at(fs::path const& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The digest of the executable at `path` itself, as the removal protocol
// takes one: no final symbolic link is followed, only a regular file with a
// single link that the path still names counts, no larger than the
// protocol's bound, unchanged while it is read. Unlike the protocol's own
// private files an installed executable is not owner-only, so privacy is not
// asked. Anything but a regular file at the path (a folder, a pipe, a device)
// is turned away before it is opened: opening a pipe with no writer waits.
std::optional<std::string> installed_copy_digest(fs::path const& path)
{
    struct stat entry {};
    // lstat looks at the entry itself, so a symbolic link is turned away here even when it leads
    // to a regular file.
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode))
        return std::nullopt;
    auto fd = uninstall_protocol::open_private_or_installed_file(path);
    if (!fd)
        return std::nullopt;
    // This first status is the baseline for the comparison after reading, so it has to be taken
    // before the first read. A file of exactly the largest size is still accepted.
    auto first = platform::status_of(fd->get());
    if (!first || static_cast<std::uint64_t>(first->st_size) > uninstall_protocol::kLargestHashedFile)
        return std::nullopt;
    common::Sha256 hasher;
    std::uint64_t count = 0;
    std::string buffer(uninstall_protocol::kHashChunk, '\0');
    for (;;) {
        auto n = ::read(fd->get(), buffer.data(), buffer.size());
        // A signal can interrupt the read before any byte arrives; that is no failure, so the read
        // is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        count += static_cast<std::uint64_t>(n);
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
    }
    // Detects a file that changed under the reader. If 100 bytes were hashed but the file now has
    // 120, the digest describes neither state and is dropped.
    auto second = platform::status_of(fd->get());
    if (!second || !uninstall_protocol::same_file_metadata(*first, *second)
        || count != static_cast<std::uint64_t>(second->st_size))
        return std::nullopt;
    // An open descriptor stays on its file when another is renamed over the path, so the path is
    // checked last, after the bytes are hashed.
    if (!uninstall_protocol::validate_single_link_path_identity(fd->get(), path))
        return std::nullopt;
    return hasher.finish_hex();
}

// A missing file sets the error code as well, so it answers false just as an inaccessible one
// does. The content is not opened.
bool metadata_readable(fs::path const& path)
{
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

DesktopRepairAgentdResponse installed()
{
    return { "installed", "none", "", "Quillmere is installed correctly." };
}

DesktopRepairAgentdResponse repair_available()
{
    return { "repair_available", "local_repair_guidance", "",
             "A local repair plan is available. Open the integrated installer to repair Quillmere." };
}

DesktopRepairAgentdResponse install_required(std::string const& downloads_page)
{
    return { "install_required", "open_downloads_page", downloads_page,
             "Open the official Quillmere download and run Install or Repair." };
}

}

InstallRecordClassification InstallRecordClassification::unknown()
{
    return { "unknown", "The release record is not available on this device." };
}

Json DesktopVerifyInstall::to_json() const
{
    Json out = Json::object();
    out["state"] = classification.state;
    out["message"] = classification.message;
    out["source"] = kSource;
    out["agentd_path"] = agentd_path;
    out["manifest_path"] = manifest_path;
    out["binary_path"] = binary_path;
    out["binary_sha256"] = binary_sha256;
    // The verification runs no doctor or setup-status command; the page
    // still reads these keys.
    out["doctor_command"] = "";
    out["setup_status_command"] = "";
    // Null rather than 0, since 0 would read as a command that ran and succeeded.
    out["doctor_exit_code"] = nullptr;
    out["setup_status_exit_code"] = nullptr;
    out["doctor_line"] = "";
    out["error"] = error;
    return out;
}

// The order of the checks decides: an equal digest wins whatever the versions say, then a newer
// executable, then a differing digest. With different digests, version 1.5.0 against a recorded
// 1.4.0 gives "record_outdated", while 1.4.0 against 1.4.0 gives "mismatch".
InstallRecordClassification classify_install_record(std::string const& computed_sha256,
                                                    std::string const& probed_version,
                                                    std::optional<RecordedAgentd> const& recorded)
{
    if (!recorded)
        return InstallRecordClassification::unknown();
    // An absent digest becomes empty text, which fails the length check and so counts as no
    // digest.
    auto digest = std::string(common::trim(recorded->sha256.value_or("")));
    bool digest_valid = valid_digest(digest);
    // Hex digits may be recorded in either case, so both sides are lowered before they are
    // compared.
    if (digest_valid && common::to_lower_ascii(digest) == common::to_lower_ascii(computed_sha256))
        return { "match", "This copy matches the published release." };
    // A newer executable than the record names wins over a stale digest.
    if (recorded->version && !common::trim(*recorded->version).empty()
        && common::version_triplet(probed_version) > common::version_triplet(*recorded->version))
        return { "record_outdated", "The release record on this device is older than this copy, so there is nothing "
                                    "to compare yet. Your installed app is unchanged." };
    // A mismatch needs a well-formed recorded digest; with a malformed or absent one there is
    // nothing to compare, and the answer is "unknown".
    if (digest_valid)
        return { "mismatch", "This copy does not match the published release." };
    return InstallRecordClassification::unknown();
}

DesktopVerifyInstall verify_install(DaemonLookup const& lookup)
{
    auto located = lookup.locate();
    auto probed = lookup.probe_version(located.path);
    DesktopVerifyInstall out;
    out.agentd_path = located.path;
    out.manifest_path = located.installation_record_path.string();
    out.binary_path = located.path;
    auto digest = installed_copy_digest(located.path);
    // The paths are already filled in, so the page can still show which file could not be read.
    // The digest stays empty.
    if (!digest) {
        out.classification = InstallRecordClassification::unknown();
        out.error = kReadError;
        return out;
    }
    out.binary_sha256 = *digest;
    out.classification = classify_install_record(*digest, probed, located.recorded);
    return out;
}

Json DesktopRepairAgentdResponse::to_json() const
{
    Json out = Json::object();
    out["status"] = status;
    out["action"] = action;
    out["url"] = url;
    out["message"] = message;
    // Fixed values: repair below runs the installer core with --dry-run and applies nothing.
    out["mutates_host"] = false;
    out["dry_run_only"] = true;
    return out;
}

std::optional<fs::path> find_installer_core(std::string const& located_daemon)
{
    // Both candidates are made absolute so the file checked is the file run,
    // never a bare name looked up on the search path.
    std::error_code ec;
    // An environment value that is empty or names no regular file does not end the search; the
    // neighbour of the daemon is tried next.
    if (auto chosen = common::env_var(kInstallerCoreEnv); chosen && !chosen->empty()) {
        auto path = fs::absolute(*chosen, ec);
        if (!ec && regular_file_at(path))
            return path;
    }
    // For a daemon at "/opt/q/quillmere-agentd" this gives "/opt/q/quillmere-installer-core".
    auto beside = fs::absolute(fs::path(located_daemon).parent_path() / kInstallerCoreName, ec);
    if (!ec && regular_file_at(beside))
        return beside;
    return std::nullopt;
}

DesktopRepairAgentdResponse repair(DaemonLookup const& lookup, std::string const& downloads_page)
{
    auto facts = lookup.status();
    // A ready daemon is answered from its status alone, before any lookup or child process.
    if (facts.state == "ready")
        return installed();
    if (!facts.repair_available)
        return install_required(downloads_page);
    auto located = lookup.locate();
    auto core = find_installer_core(located.path);
    if (!core)
        return install_required(downloads_page);

    common::ProcessSpec spec;
    spec.program = core->string();
    spec.args = { "--repair", "--dry-run", "--plan-json" };
    // The record is passed on only when its metadata can be read, so a missing record still allows
    // a plan without --upgrade-from.
    if (metadata_readable(located.installation_record_path)) {
        spec.args.push_back("--upgrade-from");
        spec.args.push_back(located.installation_record_path.string());
    }
    spec.timeout = kInstallerCoreLimit;
    auto run = common::run_process(spec);
    // Covers both a run that gave no result and one that ended without success.
    if (!run || !run->success())
        return install_required(downloads_page);
    auto plan = common::parse_json(run->out);
    if (!plan || !plan->is_object())
        return install_required(downloads_page);
    auto mode = plan->find("mode");
    // The type is checked before get, which throws on a value that is not a string. A plan with
    // the mode "install" leads to the download answer, even though the run itself succeeded.
    if (mode == plan->end() || !mode->is_string() || mode->get<std::string>() != "repair")
        return install_required(downloads_page);
    return repair_available();
}

}
