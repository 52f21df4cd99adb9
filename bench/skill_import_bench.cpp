// The two bounded reads of a skill import: the inspection of a folder of
// 4,096 entries (the walk's whole budget) and the staging of a SKILL.md of
// 16 MiB (the largest accepted). Each runs in a child process of its own so
// its peak memory is its own: median time over the rounds, and the growth
// of the peak resident size over the child's set-up. Run by hand:
//   build/bin/quillmere-skill-import-bench [rounds]

#include "common/testing/temp_home.h"
#include "features/skills/skill_inspection.h"
#include "features/skills/skill_source_grants.h"
#include "features/skills/skill_staging.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

long peak_kib()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void write(fs::path const& path, std::string const& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs `round` `rounds` times in a child and prints one line.
void measure(char const* name, int rounds, std::function<void(fs::path const&)> const& setup,
             std::function<bool(fs::path const&)> const& round)
{
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        testing::TempHome home;
        setup(home.path());
        long before = peak_kib();
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            auto start = std::chrono::steady_clock::now();
            if (!round(home.path())) {
                std::printf("%s: a round failed\n", name);
                std::_Exit(1);
            }
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%-40s median %8.2f ms  min %8.2f ms  peak growth %6ld KiB (%d rounds)\n", name,
                    times[times.size() / 2], times.front(), peak_kib() - before, rounds);
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    measure(
        "inspection, 4,096 entries", rounds,
        [](fs::path const& home) {
            write(home / "skill" / "SKILL.md", "---\nname: bench\n---\n" + std::string(60'000, 'x'));
            // 1,000 files and 3,095 folders: every entry examined, the file
            // limit not reached.
            for (int i = 0; i < 1000; ++i)
                write(home / "skill" / "files" / ("f" + std::to_string(i) + ".txt"), "data");
            for (int i = 0; i < 3094; ++i)
                fs::create_directories(home / "skill" / "dirs" / std::to_string(i));
            features::skills::grant_skill_source(home / "skill");
        },
        [](fs::path const& home) {
            auto answer = features::skills::inspect_skill_source((home / "skill" / "SKILL.md").string(),
                                                                 features::skills::SkillPickUnit::Manifest);
            return answer && (*answer)["files"].size() == 1001;
        });
    measure(
        "staging, 16 MiB SKILL.md", rounds,
        [](fs::path const& home) {
            // Written in small pieces, so the set-up's own peak stays below
            // what the staging needs.
            fs::create_directories(home / "skill");
            std::ofstream file(home / "skill" / "SKILL.md", std::ios::binary);
            std::string header = "---\nname: big\n---\n";
            file << header;
            std::string piece(65'536, 'x');
            for (std::size_t left = 16'777'216 - header.size(); left > 0;) {
                auto n = std::min(left, piece.size());
                file.write(piece.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
            write(home / "skill" / "other.txt", "not staged");
            features::skills::grant_skill_source(home / "skill");
        },
        [](fs::path const& home) {
            auto staged = features::skills::stage_skill_manifest(home / "skill-imports",
                                                                 (home / "skill" / "SKILL.md").string());
            if (!staged)
                return false;
            fs::remove_all(staged->preview_folder);
            return true;
        });
    return 0;
}
