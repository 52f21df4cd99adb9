// One private copy of a verified 64 MiB removal worker (copy, flush, harden,
// re-hash of source and copy), median of 10, beside the floor of a plain
// file copy of the same bytes with its flush and one SHA-256 pass over
// them, in the same run. The copy proves the worker three times (before,
// after, and the copy itself), so its floor is the plain copy plus three
// passes:
//   build/bin/quillmere-worker-copy-bench

#include "removal/testing/installed_worker.h"
#include "removal/trusted_worker.h"
#include "removal/worker_signature.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <vector>

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main()
{
    auto seed_text = common::read_file(quillmere::testing::source_dir() / "removal" / "testdata" / "worker-test-signing-seed.hex");
    auto seed = common::hex_decode(common::trim(seed_text.value()));
    auto worker_bytes = fs::temp_directory_path() / ("worker-copy-bench-" + std::to_string(::getpid()));
    {
        std::ofstream out(worker_bytes, std::ios::binary);
        out << common::read_file("/bin/true").value();
        std::string filler(1 << 20, '\x5a');
        for (int i = 0; i < 64; ++i)
            out << filler;
    }
    if (!seed || !removal::sign_worker_file(worker_bytes, *seed)) {
        std::fprintf(stderr, "cannot sign the bench worker\n");
        return 1;
    }
    std::vector<double> copies, floors, passes;
    {
        removal::testing::InstalledWorker installed(worker_bytes);
        auto source = removal::trusted_controlled_worker_source(runtime::agentd_locator::locate_agentd());
        if (!source) {
            std::fprintf(stderr, "%s\n", source.error().c_str());
            return 1;
        }
        auto bundle = installed.home.path() / "bundle";
        fs::create_directories(bundle);
        fs::permissions(bundle, fs::perms(0700), fs::perm_options::replace);
        for (int round = 0; round < 10; ++round) {
            auto start = std::chrono::steady_clock::now();
            auto copy = removal::copy_trusted_worker(*source, bundle / ("copy-" + std::to_string(round)));
            copies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!copy) {
                std::fprintf(stderr, "%s\n", copy.error().c_str());
                return 1;
            }
            auto plain = bundle / ("plain-" + std::to_string(round));
            start = std::chrono::steady_clock::now();
            fs::copy_file(installed.worker, plain);
            int fd = ::open(plain.c_str(), O_RDONLY);
            ::fsync(fd);
            ::close(fd);
            floors.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            start = std::chrono::steady_clock::now();
            auto digest = common::sha256_file_hex(plain);
            passes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!digest || *digest != source->worker_sha256) {
                std::fprintf(stderr, "the plain copy's digest differs\n");
                return 1;
            }
        }
    }
    fs::remove(worker_bytes);
    std::printf("copy_trusted_worker, 64 MiB worker: median %.1f ms over 10 (floor: plain copy + fsync %.1f ms, "
                "one SHA-256 pass %.1f ms; copy + 3 passes %.1f ms)\n",
                median(copies), median(floors), median(passes), median(floors) + 3 * median(passes));
    return 0;
}
