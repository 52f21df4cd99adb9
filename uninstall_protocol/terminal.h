#pragma once
// The end of a removal as the desktop sees it: the cleanup receipt, the
// terminal record tied to its request and journal, the published result,
// whether it ends the removal, and its publication.

#include "uninstall_protocol/lease_state.h"
#include "uninstall_protocol/records.h"

#include <optional>
#include <vector>

namespace quillmere::uninstall_protocol {

Result<CleanupReceipt> validate_cleanup_receipt(fs::path const& path, Request const& request, Lease const& lease,
                                                Terminal const& terminal);

Result<void> validate_terminal(ReportPaths const& paths, Terminal const& terminal);
// nullopt: no published record (yet); otherwise the fully verified result.
Result<std::optional<Terminal>> read_terminal(ReportPaths const& paths);

// Whether a published terminal record ends the removal, so both leases may go.
Result<bool> terminal_releases_leases(ReportPaths const& paths, Terminal const& terminal);
// The items of text-6 failures ("program put back"), in order.
std::vector<std::string> program_files_put_back(common::Json const& report);

// Both private worker copies the request names are gone; one still there
// (a link included) is the contract error.
Result<void> worker_copies_absent(Request const& request);

Result<Terminal> publish_terminal(ReportPaths const& paths, Terminal const& expected, bool release);
Result<Terminal> publish_terminal_and_release(ReportPaths const& paths, Terminal const& expected);

// Reads a terminal record file (pending, ready or result).
Result<Terminal> read_terminal_file(fs::path const& path);
Result<ObjectIdentity> terminal_serialized_identity(fs::path const& path, Terminal const& terminal);

}
