/*
 * Builds a removal folder under a given root and then backdates it, so that readers can be tried
 * against leftovers of a chosen age. The metadata and its nested process entry repeat the same
 * generation, token, mode and digest, so they agree with each other. Dating comes last, because
 * writing files would move the times again.
 */
#pragma once
// Test and bench helper: a removal folder as an older desktop leaves it
// once its removal has ended (metadata, helper scripts, an executor
// report), its files and folder dated when they were written.

#include "common/json.h"

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace quillmere::removal::testing {

// `broken` spoils the metadata so the folder never proves a real removal.
inline void write_older_removal_folder(std::filesystem::path const& root, std::string const& generation,
                                       std::uint64_t created_at, std::uint64_t written_ms, bool broken = false)
{
    namespace fs = std::filesystem;
    using common::Json;
    auto dir = root / ("quillmere-desktop-removal-" + generation);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0700), fs::perm_options::replace);
    Json identity { { "schema", 2 },
                    { "generation", generation },
                    { "owner_token", std::string(32, 'f') },
                    { "mode", "remove" },
                    { "plan_digest", std::string(64, 'a') },
                    { "role", "desktop" },
                    { "pid", 1 },
                    { "start_identity", "linux:1:ff" } };
    // The deadline lies 120000 ms after creation: 1000000 gives 1120000. The file times come from
    // `written_ms` instead, so the two can be set apart.
    Json metadata { { "schema", 2 },
                    { "generation", generation },
                    { "owner_token", std::string(32, 'f') },
                    { "mode", "remove" },
                    { "plan_digest", std::string(64, 'a') },
                    { "created_at_unix_ms", created_at },
                    { "deadline_unix_ms", created_at + 120000 },
                    { "desktop_process", identity },
                    { "lease_runtime_root", root.native() } };
    // The temporary stream closes at the end of its statement, so the text is written out before
    // the mode is set.
    auto write = [&](char const* name, std::string const& text) {
        std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
        fs::permissions(dir / name, fs::perms(0600), fs::perm_options::replace);
    };
    // A lone brace is not valid JSON, so the file exists but can't be parsed.
    write("metadata.json", broken ? "{" : common::dump_json(metadata));
    for (auto const* name : { "executor.log", "detached-monitor.sh", "detached-executor.sh", "executor-result.json" })
        write(name, "{}");
    // Milliseconds are split into seconds and a nanosecond rest: 1700000000123 becomes 1700000000
    // s and 123000000 ns, for both access and modification time.
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(written_ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(written_ms % 1000) * 1000000;
    for (auto const& entry : fs::directory_iterator(dir))
        ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, dir.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}
