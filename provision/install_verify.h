#pragma once
// Two owner-facing checks of the daemon installation, neither of which
// changes it: whether the daemon this application would run is the one the
// installation record names (digest and version), and what a repair would
// take, asked of the integrated installer core as a dry run.
//
// The daemon lookup belongs to the runtime area, which builds on this one,
// so the caller hands it in as a `DaemonLookup`.

#include "common/json.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::provision::install_verify {

namespace fs = std::filesystem;

inline constexpr char const* kInstallerCoreEnv = "QUILLMERE_DESKTOP_INSTALLER_CORE_BIN";
inline constexpr std::string_view kInstallerCoreName = "quillmere-installer-core";
// The dry run has no limit of its own; one that outlasts this is treated as
// any other failed run.
inline constexpr std::chrono::milliseconds kInstallerCoreLimit { std::chrono::seconds(60) };

// The daemon entry of the installation record, as far as the checks read it.
struct RecordedAgentd {
    std::optional<std::string> version;
    std::optional<std::string> sha256;
};

// What locating the daemon found.
struct LocatedDaemon {
    std::string path; // the located executable, as text
    fs::path installation_record_path; // whether or not the file exists
    // The record's daemon entry; none when there is no readable record or
    // the record has no daemon entry.
    std::optional<RecordedAgentd> recorded;
};

// The daemon status as repair reads it.
struct DaemonStatusFacts {
    std::string state; // "ready", "version_too_old", "missing" or "error"
    bool repair_available { false };
};

struct DaemonLookup {
    std::function<LocatedDaemon()> locate;
    // The version the executable prints; empty when the probe failed.
    std::function<std::string(std::string const& path)> probe_version;
    std::function<DaemonStatusFacts()> status;
};

struct InstallRecordClassification {
    std::string state; // "match", "mismatch", "record_outdated" or "unknown"
    std::string message;

    static InstallRecordClassification unknown();
};

struct DesktopVerifyInstall {
    InstallRecordClassification classification;
    std::string agentd_path;
    std::string manifest_path;
    std::string binary_path;
    std::string binary_sha256;
    std::string error;

    common::Json to_json() const;
};

// Compares a computed digest and a probed version (empty: the probe failed)
// with the record's daemon entry.
InstallRecordClassification classify_install_record(std::string const& computed_sha256,
                                                    std::string const& probed_version,
                                                    std::optional<RecordedAgentd> const& recorded);

DesktopVerifyInstall verify_install(DaemonLookup const& lookup);

struct DesktopRepairAgentdResponse {
    std::string status; // "installed", "repair_available" or "install_required"
    std::string action; // "none", "local_repair_guidance" or "open_downloads_page"
    std::string url;
    std::string message;

    common::Json to_json() const;
};

// `downloads_page` is the address `install_required` sends the owner to.
DesktopRepairAgentdResponse repair(DaemonLookup const& lookup, std::string const& downloads_page);

// The installer core to ask: the environment's choice when it names a
// regular file, else the one beside the located daemon; none when neither.
std::optional<fs::path> find_installer_core(std::string const& located_daemon);

}
