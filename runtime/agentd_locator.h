#pragma once
// Which daemon executable to run. Six sources in a fixed order; the answer
// says which one won. Nothing is cached: every call reads the environment
// and the files again, so a change on disk is seen by the next call.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::runtime::agentd_locator {

namespace fs = std::filesystem;

enum class AgentdSource {
    DesktopEnvOverride, // QUILLMERE_DESKTOP_AGENTD_BIN
    SharedEnvOverride, // QUILLMERE_AGENTD_BIN
    InstalledViaRecord,
    PlatformDefault, // the managed copy in the local bin folder
    AgentdPathPointer,
    PathFallback, // the bare command name
};

// The word the entry-point answer shows for a source.
std::string_view wire_word(AgentdSource source);

struct InstalledEntry {
    std::string category;
    std::string path;
    std::optional<std::string> component;
    std::optional<std::string> version;
    std::optional<std::string> sha256;
    std::optional<std::string> digest_algorithm;
};

struct InstalledViaFile {
    std::uint32_t format_version { 0 };
    std::vector<InstalledEntry> entries;

    // The daemon's entry: category "binary" with component "agentd", else
    // the first entry whose file name is quillmere-agentd(.exe).
    std::optional<InstalledEntry> agentd_binary() const;
};

// Parses installed-via-quillmere.json (a repeated key fails the file).
std::expected<InstalledViaFile, std::string> parse_installed_via(std::string_view text);

struct LocatedAgentd {
    std::string path;
    AgentdSource source { AgentdSource::PathFallback };
    fs::path installed_via_path;
    std::optional<InstalledViaFile> installed_via;
};

LocatedAgentd located(fs::path const& path, AgentdSource source, fs::path installed_via_path,
                      std::optional<InstalledViaFile> installed_via);

// $HOME, else $USERPROFILE, else "."; an empty value counts as set.
fs::path home_dir();
fs::path local_app_data_dir();
fs::path platform_default_agentd_path();
// Where the provisioning side leaves the managed pointer file.
fs::path managed_pointer_path();
fs::path expand_path(std::string_view text);

// Why a file that is there must not be run as the daemon: not a regular
// executable file, owned by neither this account nor root, or writable by
// others. Nothing for a safe file or for a path with nothing behind it
// (running that reports it missing). Every run of the daemon checks this
// first, whatever source named the file.
std::optional<std::string> candidate_refusal(fs::path const& path);
LocatedAgentd locate_agentd();

// The path to run right before running the daemon: when only the bare name
// was found, first tries to put the managed copy back, then locates again.
fs::path agentd_binary();

// Reports `message` under "provisioning" at most once per reason per run.
void note_missing_runtime(std::optional<std::string> const& reason, std::string const& message);

namespace testing {
// Forgets the reasons already reported, as a fresh run would: a test that
// asserts the report does not depend on what ran before it in its process.
void forget_noted_missing_runtime();
}

}
