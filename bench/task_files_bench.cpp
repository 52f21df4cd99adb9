// Files on a task: classifying 1,000 dropped paths (median of 21 rounds)
// beside the floor of the same calls made bare (stat, non-blocking open,
// fstat, close), and opening a 1 GiB task file, which makes its private
// marked copy, against `cp` of the same file on the same disk (median of
// five rounds each, taken in turn). Run by hand:
//   build/bin/quillmere-task-files-bench [folder] [MiB]
// The folder defaults to build/bench-task-files beside the executable; the
// private copies go into it too (as TMPDIR).

#include "features/focus/dropped_paths.h"
#include "features/focus/private_copy.h"

#include "bench/copy_bench_kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using bench_files::Clock;
using bench_files::cp_copy;
using bench_files::make_source;
using bench_files::median;
using bench_files::seconds_since;

namespace {

// The floor: the system calls a classification of one regular file needs.
std::size_t bare_calls(std::vector<std::string> const& paths)
{
    std::size_t bytes = 0;
    for (auto const& path : paths) {
        struct stat seen {};
        if (::stat(path.c_str(), &seen) != 0)
            continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat opened {};
        ::fstat(fd, &opened);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        ::close(fd);
        bytes += static_cast<std::size_t>(opened.st_size);
    }
    return bytes;
}

}

int main(int argc, char** argv)
{
    fs::path folder = argc > 1 ? fs::path(argv[1])
                               : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bench-task-files";
    std::size_t mebibytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    fs::create_directories(folder / "dropped");
    ::setenv("TMPDIR", folder.c_str(), 1);

    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) {
        auto path = folder / "dropped" / ("file-" + std::to_string(i) + ".txt");
        std::ofstream(path) << "dropped " << i;
        paths.push_back(path.string());
    }
    std::vector<double> classified;
    std::vector<double> floor;
    for (int round = 0; round < 21; ++round) {
        auto start = Clock::now();
        auto rows = quillmere::features::focus::classify_scoped_dropped_paths(paths, true);
        classified.push_back(seconds_since(start));
        if (rows.size() != paths.size() || rows.back().kind != quillmere::features::focus::DroppedPathKind::File) {
            std::fprintf(stderr, "classification failed\n");
            return 1;
        }
        start = Clock::now();
        (void)bare_calls(paths);
        floor.push_back(seconds_since(start));
    }
    std::printf("1000 dropped paths, median of 21: classify %.3f ms, bare calls %.3f ms\n", median(classified) * 1e3,
                median(floor) * 1e3);
    fs::remove_all(folder / "dropped");

    auto source = folder / "task-file.bin";
    if (!make_source(source, mebibytes)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    std::vector<double> opens;
    std::vector<double> cps;
    for (int round = 0; round < 5; ++round) {
        std::string handed;
        auto start = Clock::now();
        auto opened = quillmere::features::focus::hand_owner_task_file_to_os(
            source, "task-file.bin", [&](std::string const& copy) -> std::expected<void, std::string> {
                handed = copy;
                return {};
            });
        opens.push_back(seconds_since(start));
        if (!opened) {
            std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
            return 1;
        }
        fs::remove_all(fs::path(handed).parent_path());
        auto copied = folder / "copied.bin";
        cps.push_back(cp_copy(source, copied));
        fs::remove(copied);
        std::printf("round %d: open (private copy) %.3f s, cp %.3f s\n", round + 1, opens.back(), cps.back());
    }
    fs::remove(source);
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("%zu MiB, median of 5: open (private copy) %.3f s, cp %.3f s (load average %.2f)\n", mebibytes,
                median(opens), median(cps), load[0]);
    return 0;
}
