#pragma once
// Which daemon build a copy is, read from its --version, and how two builds
// relate: older, newer, same, or equal versions from different sources.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::provision {

enum class BuildRelation { Older, Newer, Same, Diverged };

struct BuildIdentity {
    std::uint64_t major { 0 }, minor { 0 }, patch { 0 };
    std::vector<std::string> pre_release;
    std::optional<std::string> git_sha;

    // How this build relates to `other`.
    BuildRelation relation_to(BuildIdentity const& other) const;
    // "major.minor.patch".
    std::string version() const;
};

std::optional<std::string> parse_git_sha(std::string_view text);
std::optional<BuildIdentity> parse_build_identity(std::string_view text);

// Runs `<path> --version` (at most `limit`) and reads its output.
std::expected<BuildIdentity, std::string> binary_identity(std::filesystem::path const& path,
                                                          std::chrono::milliseconds limit = std::chrono::seconds(30));

// SHA-256 of a file, read in fixed chunks of the file hashers' read size,
// never whole.
std::expected<std::array<unsigned char, 32>, std::string> runtime_digest(std::filesystem::path const& path);

enum class ReportedRuntimes { None, Older, Equal, Newer };
ReportedRuntimes classify_reported_runtimes(std::vector<std::string> const& versions, BuildIdentity const& reference);
std::vector<std::string> runtimes_older_than(std::vector<std::string> const& versions, BuildIdentity const& reference);

struct ObservedRuntimes {
    std::vector<std::string> running;
    std::vector<std::string> search_path;
};
// Asks the daemon's setup helper (bounded probe) what runs and what the
// search path finds; an unavailable probe gives empty lists and one line.
ObservedRuntimes observe_reported_runtimes(std::filesystem::path const& agentd);

}
