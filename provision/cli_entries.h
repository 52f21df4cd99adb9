#pragma once
// The terminal commands `qm` and `quillmere`: links in the user's local bin
// folder to the managed daemon. They are created when missing, never replace
// something that belongs to someone else, and the login shell is asked
// whether it finds them.

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::provision {

struct CliProvisionOutcome {
    std::string note; // empty unless blocked
    std::string status; // "ready", "provisioned" or "blocked"

    // "" for ready/provisioned, else "; terminal command entry: <note>".
    std::string failure_note() const;
};

// The entry paths of role cli_entry for this account, in contract order.
std::vector<std::filesystem::path> current_cli_entry_paths();

CliProvisionOutcome provision_cli_entries(std::filesystem::path const& managed);

}
