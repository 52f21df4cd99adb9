// Saving a copy of a received file against `cp` of the same file on the same
// disk: a 1 GiB file (or the size given in MiB), five rounds of each taken
// in turn, the median of each. The copy is the save flow's writer under a
// new name (temporary file, flush, exclusive rename, download mark); `cp`
// writes without a flush. Run by hand:
//   build/bin/quillmere-local-copy-bench [folder] [MiB]
// The folder defaults to build/bench-local-copy beside the executable.

#include "features/transfers/local_file_copy.h"

#include "bench/copy_bench_kit.h"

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

namespace fs = std::filesystem;
using bench_files::Clock;
using bench_files::cp_copy;
using bench_files::make_source;
using bench_files::median;
using bench_files::seconds_since;

namespace {

double save_copy(fs::path const& source, fs::path const& destination)
{
    auto start = Clock::now();
    quillmere::platform::FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    auto written = quillmere::features::transfers::write_local_file_copy(std::move(fd), destination);
    double took = seconds_since(start);
    if (!written) {
        std::fprintf(stderr, "save failed: %s\n", written.error().c_str());
        std::exit(1);
    }
    return took;
}

}

int main(int argc, char** argv)
{
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bench-local-copy";
    std::size_t mebibytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    fs::create_directories(folder);
    auto source = folder / "received.bin";
    if (!make_source(source, mebibytes)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    std::vector<double> saves;
    std::vector<double> cps;
    for (int round = 0; round < 5; ++round) {
        auto saved = folder / "saved.bin";
        auto copied = folder / "copied.bin";
        saves.push_back(save_copy(source, saved));
        cps.push_back(cp_copy(source, copied));
        fs::remove(saved);
        fs::remove(copied);
        std::printf("round %d: save a copy %.3f s, cp %.3f s\n", round + 1, saves.back(), cps.back());
    }
    fs::remove(source);
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("%zu MiB, median of 5: save a copy %.3f s, cp %.3f s (load average %.2f)\n", mebibytes, median(saves),
                median(cps), load[0]);
    return 0;
}
