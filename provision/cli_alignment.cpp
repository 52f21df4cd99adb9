/*
 * Replaces the managed daemon copy with the one bundled with the app, when both carry the same
 * version but different git revisions and the release record lists the bundled bytes. evaluate
 * makes that decision without changing any file, and serves both the status query and the swap.
 * The swap decides afresh, then stages the new bytes, keeps the old ones aside, places the new
 * copy and reads it back, restoring the old one if the check fails. Digests tie these steps
 * together, so a file that changes in between is noticed. align_cli_to_bundled holds the provision
 * lock throughout.
 */
#include "provision/cli_alignment.h"
#include "provision/build_identity.h"
#include "provision/contract.h"
#include "provision/provision_pass.h"
#include "common/text.h"
#include "gateway/app_data.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::provision {

namespace fs = std::filesystem;

namespace {

// Puts the pre-release back after the numbers, with a dash before the first part and dots between
// the rest: 1.4.0 with rc and 2 gives "1.4.0-rc.2". The git revision is left out.
std::string app_version_text(BuildIdentity const& identity)
{
    auto text = identity.version();
    for (std::size_t i = 0; i < identity.pre_release.size(); ++i)
        text += (i == 0 ? "-" : ".") + identity.pre_release[i];
    return text;
}

// A digest that could not be read equals nothing, not even another unreadable one, so callers
// treat a failed read as a mismatch.
bool same_digest(std::expected<std::string, std::string> const& a, std::optional<std::string> const& b)
{
    return a && b && *a == *b;
}

// One revision may be a shortened form of the other, so a prefix in either direction agrees. If
// either side names none there is nothing to contradict, and the digest and version have to carry
// the proof.
bool revisions_agree(std::optional<std::string> const& mine, std::optional<std::string> const& listed)
{
    if (!mine || !listed)
        return true;
    return mine->starts_with(*listed) || listed->starts_with(*mine);
}

bool entry_proves(OfficialBundledAgentd const& entry, BuildIdentity const& app, std::string const& app_digest)
{
    if (entry.sha256 != app_digest)
        return false;
    auto listed = parse_build_identity(entry.version);
    if (!listed)
        return false;
    // The fields are compared one by one because relation_to would call a short and a long form of
    // the same revision Diverged.
    return listed->major == app.major && listed->minor == app.minor && listed->patch == app.patch
           && listed->pre_release == app.pre_release && revisions_agree(app.git_sha, entry.git_sha);
}

fs::path staging_path(fs::path const& managed, char const* purpose)
{
    // The file sits in the managed copy's own folder. The process id and the purpose go into its
    // name, which keeps an align and a restore apart, and two processes as well.
    return managed.parent_path()
           / required_pattern_file_name("agentd_staging_linux", std::to_string(::getpid()) + "-" + purpose);
}

std::string errno_text(int code) { return std::strerror(code); }

// Copies the managed copy aside, private, and checks that the kept bytes are
// the bytes the decision was taken on.
std::expected<void, std::string> keep_previous(fs::path const& managed, fs::path const& folder,
                                               std::string const& digest_before)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected("create " + folder.string() + ": " + ec.message());
    auto kept = kept_copy_path(folder);
    // The copy is built under a second name and renamed once it is complete and checked, so an
    // earlier kept copy stays intact if any step here fails.
    auto partial = fs::path(kept.string() + ".partial");
    ::unlink(partial.c_str());
    fs::copy_file(managed, partial, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        ::unlink(partial.c_str());
        return std::unexpected("copy " + managed.string() + " -> " + partial.string() + ": " + ec.message());
    }
    // copy_file carries the permissions over, so they are narrowed here to reading and writing by
    // the owner; the kept copy is not executable.
    if (::chmod(partial.c_str(), 0600) != 0) {
        // errno is saved first, because the unlink that follows may overwrite it.
        auto code = errno;
        ::unlink(partial.c_str());
        return std::unexpected("chmod " + partial.string() + ": " + errno_text(code));
    }
    // Catches a managed copy that changed between the digest and this copy, as well as a damaged
    // copy.
    if (!same_digest(sha256_hex(partial), digest_before)) {
        ::unlink(partial.c_str());
        return std::unexpected(std::string("the kept copy does not match the managed copy"));
    }
    if (::rename(partial.c_str(), kept.c_str()) != 0) {
        auto code = errno;
        ::unlink(partial.c_str());
        return std::unexpected("keep " + kept.string() + ": " + errno_text(code));
    }
    return {};
}

CliAlignmentResult result(std::string status, std::string reason, std::string detail)
{
    return { std::move(status), std::move(reason), std::move(detail) };
}

CliAlignmentResult decide_and_swap(AlignSetup const& setup, fs::path const& bundled)
{
    auto const& managed = setup.managed;
    auto const& folder = setup.alignment_folder;

    // Taken before evaluate, so that a change made while the decision is being reached shows up in
    // the later comparisons. A failed read is reported further down, after the refusals that have
    // a more precise reason.
    std::optional<std::string> before;
    if (auto digest = sha256_hex(managed))
        before = *digest;

    auto evaluation = evaluate(bundled, managed, setup.rows);
    // evaluate sets the release digest just for the alignable state. in_step comes with an empty
    // reason, so it is given one here.
    if (!evaluation.release_digest) {
        auto const& status = evaluation.status;
        auto reason = status.state == "in_step" ? std::string("not_diverged") : status.reason;
        return result("refused", reason, "not offered: " + status.state + " " + status.reason);
    }
    auto const& release = *evaluation.release_digest;

    // A bare file name has an empty parent path, and there would be no folder to stage in.
    if (managed.parent_path().empty())
        return result("failed", "stage_failed", "the managed path has no folder");
    auto staging = staging_path(managed, "align");
    ::unlink(staging.c_str());
    if (auto staged = stage_binary(bundled, staging); !staged) {
        ::unlink(staging.c_str());
        return result("failed", "stage_failed", staged.error());
    }
    // The bundled file may have changed since evaluate hashed it, so the staged bytes themselves
    // are checked against the record.
    if (!same_digest(sha256_hex(staging), release)) {
        ::unlink(staging.c_str());
        return result("refused", "app_copy_unverified", "the staged bytes are not the bytes the release record lists");
    }
    if (!before) {
        ::unlink(staging.c_str());
        return result("failed", "keep_previous_failed", "the managed copy could not be read before the decision");
    }
    if (auto kept = keep_previous(managed, folder, *before); !kept) {
        ::unlink(staging.c_str());
        // Tells two causes apart: if the managed copy now has other bytes, the request is refused
        // as out of date; if it is unchanged or unreadable, keeping the copy is what failed.
        auto now = sha256_hex(managed);
        if (now && *now != *before)
            return result("refused", "installed_copy_changed", kept.error());
        return result("failed", "keep_previous_failed", kept.error());
    }
    // The bytes the decision was taken on must still be the ones replaced.
    if (!same_digest(sha256_hex(managed), before)) {
        ::unlink(staging.c_str());
        return result("refused", "installed_copy_changed", "the managed copy changed after the decision");
    }
    if (auto placed = place_binary(staging, managed); !placed)
        return result("failed", "replace_failed", placed.error());
    if (same_digest(sha256_hex(managed), release))
        return result("aligned", "",
                      managed.string() + " now holds the release bytes; previous copy kept in " + folder.string());
    // The target no longer has known contents, so the kept copy is put back, and the reason tells
    // the caller whether that worked.
    bool restored = restore_previous(managed, folder, *before);
    return result("failed", restored ? "verify_failed_restored" : "verify_failed",
                  managed.string() + ": does not hold the release bytes after the swap; restored="
                      + (restored ? "true" : "false"));
}

}

CliAlignmentStatus CliAlignmentStatus::make(std::string state, std::string reason, std::string app_version)
{
    // newer_version starts empty; evaluate fills it in for the newer_release reason.
    return { std::move(state), std::move(reason), std::move(app_version), "" };
}

Json to_json(CliAlignmentStatus const& status)
{
    Json out = Json::object();
    out["state"] = status.state;
    out["reason"] = status.reason;
    out["app_version"] = status.app_version;
    out["newer_version"] = status.newer_version;
    return out;
}

Json to_json(CliAlignmentResult const& result)
{
    Json out = Json::object();
    out["status"] = result.status;
    out["reason"] = result.reason;
    out["detail"] = result.detail;
    return out;
}

AlignSetup default_align_setup()
{
    // The rows are passed as a function, so the release record is not asked for until evaluate has
    // passed its local checks.
    return { bundled_sidecar_path(), managed_agentd_path(), gateway::app_data_dir() / "cli-alignment",
             [] { return official_bundled_agentd_rows(); } };
}

// The name is fixed, so a folder holds one previous copy, and each successful keep replaces the
// one before.
fs::path kept_copy_path(fs::path const& folder) { return folder / "previous-quillmere-agentd"; }

std::expected<std::string, std::string> sha256_hex(fs::path const& path)
{
    auto digest = runtime_digest(path);
    if (!digest)
        return std::unexpected(digest.error());
    // The 32 digest bytes are viewed as characters for hex_lower, which gives 64 hex digits.
    return common::hex_lower(std::string_view(reinterpret_cast<char const*>(digest->data()), digest->size()));
}

AlignmentEvaluation evaluate(fs::path const& app_copy, fs::path const& managed, OfficialRowsSource const& rows)
{
    auto app = binary_identity(app_copy);
    if (!app)
        return { CliAlignmentStatus::make("not_applicable", "no_bundled_copy", ""), std::nullopt };
    auto app_version = app_version_text(*app);
    auto settled = [&](char const* state, char const* reason) {
        return AlignmentEvaluation { CliAlignmentStatus::make(state, reason, app_version), std::nullopt };
    };

    struct stat info {};
    // stat follows links, so a link to a regular file goes on to the checks below. A missing path
    // or a folder has nothing to align and counts as in step.
    if (::stat(managed.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return settled("in_step", "");
    auto installed = binary_identity(managed);
    // Just equal versions with two different revisions go further. An older, newer or unreadable
    // managed copy is reported as in step too.
    if (!installed || installed->relation_to(*app) != BuildRelation::Diverged)
        return settled("in_step", "");
    // lstat looks at the link itself this time. A diverged copy reached through a link is blocked,
    // while a link whose target is in step has already returned above.
    if (::lstat(managed.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return settled("blocked", "managed_elsewhere");

    auto official = rows();
    if (official.kind == OfficialRows::Kind::Unreachable) {
        auto line = "[cli-alignment] release record unavailable: " + official.error + "\n";
        std::fputs(line.c_str(), stderr);
        return settled("unproven", "record_unreachable");
    }
    if (official.kind == OfficialRows::Kind::Untrusted)
        return settled("unproven", "record_untrusted");

    auto app_digest = sha256_hex(app_copy);
    if (!app_digest)
        return settled("not_applicable", "no_bundled_copy");
    // One matching entry is enough, and its digest is handed back as the bytes the swap must
    // produce.
    for (auto const& entry : official.entries)
        if (entry_proves(entry, *app, *app_digest))
            return { CliAlignmentStatus::make("alignable", "", app_version), entry.sha256 };

    // No entry proved the app copy, so the release's desktop version is used to explain why. If it
    // is absent, unparseable or equal to the app's version, the last return gives the reason
    // instead.
    if (official.desktop_version)
        if (auto desktop = parse_build_identity(*official.desktop_version)) {
            auto relation = desktop->relation_to(*app);
            if (relation == BuildRelation::Older)
                return settled("unproven", "app_newer_than_release");
            if (relation == BuildRelation::Newer) {
                auto status = CliAlignmentStatus::make("unproven", "newer_release", app_version);
                status.newer_version = *official.desktop_version;
                return { std::move(status), std::nullopt };
            }
        }
    // Separates a record with no entries from one whose entries do not match this copy.
    return settled("unproven", official.entries.empty() ? "no_record_entry" : "app_copy_unverified");
}

// Returns true just when the managed path reads back with the expected digest. The kept copy is
// staged and checked first, so a missing or altered one leaves the managed file untouched.
bool restore_previous(fs::path const& managed, fs::path const& folder, std::string const& expected_digest)
{
    if (managed.parent_path().empty())
        return false;
    auto staging = staging_path(managed, "restore");
    ::unlink(staging.c_str());
    if (!stage_binary(kept_copy_path(folder), staging)) {
        ::unlink(staging.c_str());
        return false;
    }
    if (!same_digest(sha256_hex(staging), expected_digest)) {
        ::unlink(staging.c_str());
        return false;
    }
    if (!place_binary(staging, managed))
        return false;
    return same_digest(sha256_hex(managed), expected_digest);
}

CliAlignmentStatus cli_alignment_status(AlignSetup const& setup)
{
    if (!setup.bundled)
        return CliAlignmentStatus::make("not_applicable", "no_bundled_copy", "");
    return evaluate(*setup.bundled, setup.managed, setup.rows).status;
}

CliAlignmentStatus cli_alignment_status() { return cli_alignment_status(default_align_setup()); }

CliAlignmentResult align_cli_to_bundled(AlignSetup const& setup, std::string_view acknowledge)
{
    // Checked before the lock is taken, so an unconfirmed request neither waits nor touches a
    // file. Unicode white space around the word is ignored.
    if (common::trim_unicode(acknowledge) != kAlignConfirmWord)
        return result("refused", "not_confirmed", "the request did not come from the confirmation step");
    // Held through the decision and the swap, so other work that takes the same lock cannot run
    // between the two.
    std::lock_guard lock(provision_lock());
    if (!setup.bundled)
        return result("refused", "no_bundled_copy", "no bundled copy next to the app executable");
    auto answer = decide_and_swap(setup, *setup.bundled);
    auto line = "[cli-alignment] " + answer.status + " " + answer.reason + ": " + answer.detail + "\n";
    std::fputs(line.c_str(), stderr);
    // The refresh is requested after a completed swap alone; a refusal, a failure or a restored
    // copy leaves the flag as it was.
    if (answer.status == "aligned")
        orvik_refresh_requested().exchange(true);
    return answer;
}

CliAlignmentResult align_cli_to_bundled(std::string_view acknowledge)
{
    return align_cli_to_bundled(default_align_setup(), acknowledge);
}

}
