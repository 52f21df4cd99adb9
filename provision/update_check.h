#pragma once
// Is anything newer than what runs here, according to the signed official
// release record? Never downloads or installs anything and never fails:
// every outcome, an unreachable record included, is one answer that points
// the owner to the official downloads page.

#include "provision/release_record.h"

#include <string>

namespace quillmere::provision {

struct DesktopUpdateCheck {
    std::string state; // "current", "update_available", "repair_needed", "offline_unknown"
    std::string message;
    std::string source;
    std::string signature_status;
    bool trusted_manifest { false };
    std::string desktop_version;
    std::string agentd_version;
    std::string required_agentd_version;
    std::string latest_version;
    bool update_available { false };
    bool repair_available { false };
    std::string action { "open_downloads_page" };
    std::string url;
    std::string error;
};
Json to_json(DesktopUpdateCheck const& check);

// The check against the record at the configured origin. `status` is the
// local daemon status (state, version, required_version, repair_available),
// read by the caller before the check. Versions compare with
// `common::version_triplet`.
DesktopUpdateCheck update_check(Json const& status, FetchLimits limits = {});

}
