/*
 * Gives a bench its input file, a baseline time and a way to sum up rounds. The path filled by
 * make_source is what cp_copy then reads, and the seconds it returns can be collected for median,
 * which needs at least one value. Failures are reported differently: make_source returns false,
 * while cp_copy ends the whole process.
 */
#pragma once
// What the file-copy benches share: a source file of given size with
// varied bytes, flushed; `cp` of it timed; the median of some rounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench_files {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline bool make_source(std::filesystem::path const& path, std::size_t mebibytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::size_t m = 0; m < mebibytes; ++m) {
        // Changes the first byte of each mebibyte, so neighbouring blocks differ; the value
        // repeats after 256 blocks.
        block[0] = static_cast<char>(m);
        // A short write counts as a failure too, and the partial file is left in place.
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            ::close(fd);
            return false;
        }
    }
    ::fsync(fd);
    ::close(fd);
    return true;
}

inline double cp_copy(std::filesystem::path const& source, std::filesystem::path const& destination)
{
    // The span covers starting the process as well as the copy.
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/cp", "cp", source.c_str(), destination.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double took = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cp failed\n");
        std::exit(1);
    }
    return took;
}

}
