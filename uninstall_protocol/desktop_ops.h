#pragma once
// The desktop's changes to a removal bundle: creating it, recording each
// start of its worker, giving up a launch before the worker started, and
// the owner's cancellation.

#include "uninstall_protocol/journal.h"
#include "uninstall_protocol/lease.h"

namespace quillmere::uninstall_protocol {

inline constexpr std::string_view kCancelNotAcknowledged = "recovery_required:not_acknowledged";

Result<ReportPaths> create_bundle(Request const& request, std::vector<ActionSpec> actions);

Result<Lease> mark_worker_spawned(ReportPaths const& paths, std::uint32_t worker_pid, std::string worker_start_identity,
                                  ObjectIdentity worker);
Result<Lease> mark_prestart_worker_spawned(ReportPaths const& paths, Lease const& expected, std::uint32_t worker_pid,
                                           std::string worker_start_identity, ObjectIdentity worker);
Result<Lease> mark_worker_resumed(ReportPaths const& paths, Lease const& expected, std::uint32_t worker_pid,
                                  std::string worker_start_identity, ObjectIdentity worker);
Result<void> abort_prestart_bundle(ReportPaths const& paths);

Result<void> request_cancel(ReportPaths const& paths, Request const& expected);

}
