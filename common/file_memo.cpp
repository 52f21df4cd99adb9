/*
 * Turns stat results into comparable identities and judges whether a copy read at a given moment
 * may be reused.
 */
#include "common/file_memo.h"

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

namespace quillmere::common {

namespace {

std::int64_t nanos(struct timespec const& at)
{
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

// Longer than any file system's timestamp granularity (ext4 and tmpfs stamp
// from a clock that moves by ticks; FAT by two seconds).
constexpr std::int64_t kTimestampGrainNs = 2'500'000'000;

}

FileIdentity file_identity_of(struct ::stat const& info)
{
    // A program can put the modification time back, but doing so moves the status-change time, so
    // the later one is kept.
    return FileIdentity { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                          static_cast<std::int64_t>(info.st_size), nanos(info.st_mtim),
                          std::max(nanos(info.st_mtim), nanos(info.st_ctim)) };
}

std::optional<FileIdentity> file_identity(fs::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return file_identity_of(info);
}

std::int64_t real_time_ns()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanos(now);
}

bool identity_settled(FileIdentity const& identity, std::int64_t read_at_ns)
{
    // For a change at 10 s, a read at 12.5 s is too early and one at 12.6 s is settled. A change
    // time ahead of the clock gives a negative difference, hence unsettled.
    return read_at_ns - identity.changed_ns > kTimestampGrainNs;
}

}
