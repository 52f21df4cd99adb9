#pragma once
// The records that close a removal once both worker copies are gone: the
// ready terminal record and the cleanup receipt, then publication. The
// worker writes them as its last steps. A worker that ends after removing
// its copies and before it published can never be started again (nothing is
// left to run it from), so a reader finishes those steps for it: otherwise
// the removal would hold every device change for good.

#include "uninstall_protocol/terminal.h"

#include <functional>

namespace quillmere::uninstall_protocol {

struct ClosingSteps {
    // Appends one lease line, the current one changed by `change`, under the
    // bundle's update lock; answers the appended line.
    std::function<Result<Lease>(std::function<void(Lease&)> const& change)> advance;
    // After each record file is written and flushed.
    std::function<void()> written = [] {};
};

// Writes the ready record (`final`) and then the cleanup receipt, each only
// while the lease does not name it yet, each followed by its lease line.
// Both copies must already be gone and the bundle folder flushed. Answers
// the lease after the last line.
Result<Lease> write_closing_records(ReportPaths const& paths, Request const& request, Lease lease,
                                    Terminal const& final, ClosingSteps const& steps);

// A record file written before a crash but never named by the lease is
// dropped, so it can be written again.
Result<void> remove_unrecorded(fs::path const& path);

// The final record of a pending one: the same record with the final
// self-removal value whose digest the lease quotes.
Result<Terminal> final_terminal_for(Terminal const& pending, std::string_view terminal_sha256);

// A removal at terminal_pending whose worker has ended with both its copies
// gone: proves them absent, writes the closing records the worker did not,
// and publishes its outcome (without releasing; the report's reconciliation
// decides that as for any published result). False, with nothing done,
// while a worker still holds the bundle's worker lock.
Result<bool> publish_abandoned_terminal(ReportPaths const& paths);

}
