#pragma once
// Files and folders as a killed process left them long ago, for tests of
// the sweeps that clear only what is old enough.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>

namespace quillmere::testing {

// Untouched for two minutes: access and modification times set 120 s back, on the
// path itself, not on what a link points at.
inline void age(std::filesystem::path const& path)
{
    struct timespec past[2] {};
    ::clock_gettime(CLOCK_REALTIME, &past[0]);
    past[0].tv_sec -= 120;
    past[1] = past[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}
