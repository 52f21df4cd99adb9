/*
 * Makes sure the terminal command links exist beside the managed daemon and that a login shell
 * finds them. The entry paths come from the uninstall contract, and nothing is touched unless
 * exactly two of them lie in the managed copy's folder. Each missing entry is staged as a link
 * under a temporary name and then renamed into place without replacing. Problems are gathered as
 * notes over all entries, and the shell is asked only when there are none.
 */
#include "provision/cli_entries.h"
#include "provision/contract.h"
#include "common/env.h"
#include "common/process.h"
#include "common/text.h"
#include "platform/fs.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::provision {

namespace {

std::string errno_text(int code) { return std::strerror(code); }

// Compares spelling only, without touching the disk: /u/bin/../bin/qm equals /u/bin/qm, but two
// different links to one file are not equal.
bool same_path(fs::path const& a, fs::path const& b) { return a.lexically_normal() == b.lexically_normal(); }

fs::path folder_of(fs::path const& path)
{
    auto parent = path.lexically_normal().parent_path();
    return parent;
}

bool same_folder(fs::path const& a, fs::path const& b)
{
    // Normalising keeps a trailing slash, so /u/bin/ and /u/bin would differ without the
    // stripping. The size check keeps the root folder from becoming empty.
    auto clean = [](fs::path const& p) {
        auto text = p.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text;
    };
    return clean(a) == clean(b);
}

}

std::string CliProvisionOutcome::failure_note() const
{
    if (status == "ready" || status == "provisioned")
        return {};
    return "; terminal command entry: " + note;
}

std::vector<fs::path> current_cli_entry_paths()
{
    // The XDG roots stay unset here, so rows based on them fall back to the home folder. With no
    // home at all, home-based rows drop out, and provisioning then stops at its count of two
    // entries.
    Roots roots;
    if (auto home = common::env_var("HOME"))
        roots.home = fs::path(*home);
    else if (auto profile = common::env_var("USERPROFILE"))
        roots.home = fs::path(*profile);
    if (auto local = common::env_var("LOCALAPPDATA"))
        roots.local_app_data = fs::path(*local);
    else if (auto profile = common::env_var("USERPROFILE"))
        roots.local_app_data = fs::path(*profile) / "AppData" / "Local";
    roots.temp = common::system_temp_dir();
    std::vector<fs::path> out;
    for (auto const& entry : resolved_paths(kContractPlatform, roots))
        if (entry.role == "cli_entry")
            out.push_back(entry.path);
    return out;
}

CliProvisionOutcome provision_cli_entries(fs::path const& managed)
{
    auto entries = current_cli_entry_paths();
    auto managed_folder = folder_of(managed);
    if (managed_folder.empty())
        return { "the managed runtime path has no parent", "blocked" };
    if (entries.size() != 2 || !same_folder(folder_of(entries[0]), managed_folder)
        || !same_folder(folder_of(entries[1]), managed_folder))
        return { "the platform terminal command contract is incomplete", "blocked" };

    std::vector<std::string> notes;
    bool created = false;
    // A problem with one entry moves on to the next, so a link may have been created even though
    // the final answer is blocked.
    for (auto const& entry : entries) {
        struct stat info {};
        // lstat looks at the entry itself. A dangling link then counts as present and is judged by
        // its target, where stat would report it as missing.
        if (::lstat(entry.c_str(), &info) != 0) {
            // Saved at once, because building the message may itself change errno.
            int code = errno;
            if (code != ENOENT) {
                notes.push_back("inspect terminal command " + entry.string() + ": " + errno_text(code));
                continue;
            }
            auto folder = folder_of(entry);
            if (folder.empty()) {
                notes.push_back("terminal command path has no parent: " + entry.string());
                continue;
            }
            auto name = entry.filename().string();
            if (name.empty() || !common::is_valid_utf8(name)) {
                notes.push_back("terminal command path has no file name: " + entry.string());
                continue;
            }
            // For process 4242 and entry qm the middle part is 4242-qm, so the two entries and two
            // running processes do not share a staging name. A leftover from an earlier process
            // with the same number is removed first, since symlink fails on an existing name.
            auto staging = folder / required_pattern_file_name(
                                        "cli_entry_staging_linux", std::to_string(::getpid()) + "-" + name);
            ::unlink(staging.c_str());
            if (::symlink(managed.c_str(), staging.c_str()) != 0) {
                notes.push_back("stage terminal command " + staging.string() + " -> " + managed.string() + ": "
                                + errno_text(errno));
                continue;
            }
            // Published without replacing: something that appeared at the
            // entry meanwhile belongs to someone else and stays.
            auto dir = platform::open_directory_no_follow(folder);
            // Both names are relative to one open folder, so the rename cannot end up in another
            // one. If the folder did not open, its error is carried into `moved`, and the single
            // failure branch below removes the staging link in both cases.
            platform::FsResult<void> moved = dir ? platform::rename_no_replace(dir->get(), staging.filename().string(),
                                                                               dir->get(), name)
                                                 : platform::FsResult<void>(std::unexpected(dir.error()));
            if (!moved) {
                ::unlink(staging.c_str());
                notes.push_back("publish terminal command " + staging.string() + " -> " + entry.string() + ": "
                                + errno_text(moved.error().code));
                continue;
            }
            (void)platform::flush_to_storage(dir->get());
            created = true;
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            std::error_code ec;
            auto target = fs::read_symlink(entry, ec);
            if (ec) {
                notes.push_back("read terminal command " + entry.string() + ": " + ec.message());
                continue;
            }
            // A relative link target counts from the link's own folder and not from the working
            // directory, so it is made full before comparing.
            if (target.is_relative())
                target = folder_of(entry) / target;
            if (!same_path(target, managed))
                notes.push_back(entry.string() + " is already linked to another program");
            continue;
        }
        notes.push_back(entry.string() + " already exists and is not an Quillmere link");
    }
    if (!notes.empty()) {
        std::string joined;
        for (auto const& note : notes)
            joined += (joined.empty() ? "" : "; ") + note;
        return { joined, "blocked" };
    }

    common::ProcessSpec spec;
    spec.program = common::env_var("SHELL").value_or("/bin/sh");
    // The login flag makes the shell read the user's profile, where PATH is usually extended. The
    // daemon's own PATH could give a different answer.
    spec.args = { "-lc", "command -v quillmere" };
    // A login shell whose profile waits on something must not hold the
    // provisioning lock for ever.
    spec.timeout = std::chrono::seconds(30);
    auto run = common::run_process(spec);
    // Stays false on a failed start, a timeout or a non-zero exit, so each of these is reported as
    // the folder not being on PATH.
    bool found = false;
    if (run && run->success()) {
        fs::path answer(std::string(common::trim(common::replace_invalid_utf8(run->out))));
        found = same_path(answer, entries[0]) || same_path(answer, entries[1]);
    }
    if (!found)
        return { "the terminal command folder is not available on PATH", "blocked" };
    return { "", created ? "provisioned" : "ready" };
}

}
