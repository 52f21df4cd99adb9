#pragma once
// What state a removal is in, asked by its "result.json" path. For a
// controlled removal, asking is also what keeps it going: a worker that died
// without a result is resumed from a verified private copy, and a finished
// removal whose worker has cleaned up is released. There is no supervisor;
// the page's polling, the pending discovery and every device change's
// admission check are the readers.

#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/lease.h"
#include "common/json.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::removal {

// The body of desktop_uninstall_report.
std::expected<common::Json, std::string> uninstall_report_for_generation(std::string const& report_path,
                                                                         std::string const& expected_generation);
std::expected<common::Json, std::string> uninstall_report(std::filesystem::path const& report_path);

// The bundle of a controlled removal, or nullopt when the path names none.
std::expected<std::optional<uninstall_protocol::ReportPaths>, std::string>
controlled_report_paths(std::filesystem::path const& report_path);

std::expected<common::Json, std::string> controlled_uninstall_report(uninstall_protocol::ReportPaths const& paths);

std::expected<void, std::string> reconcile_or_resume_controlled_worker(uninstall_protocol::ReportPaths const& paths,
                                                                       uninstall_protocol::Request const& request);

std::expected<bool, std::string> controlled_worker_process_is_alive(uninstall_protocol::Lease const& lease);

// True while the removal is still its launch's: its worker has not reported
// its start, and the desktop that holds the device-change lease naming it is
// alive. Such a removal is not resumed by a reader.
std::expected<bool, std::string> controlled_launch_in_progress(uninstall_protocol::ReportPaths const& paths,
                                                               uninstall_protocol::Lease const& lease);

// Makes every device change's admission ask these readers about the
// removal that holds the lease. Called once at start-up.
void install_removal_readers();

// Paths as text; bytes that are not UTF-8 are replaced.
std::string path_text(std::filesystem::path const& path);

}
