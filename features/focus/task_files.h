#pragma once
// The files a task on the owner line carries: the ones the owner attached
// and the ones the orvik reported back. The daemon keeps their bytes,
// locations and digests; the page is told only a name, a size, a state and
// an opaque reference, and a location the daemon grants for one action never
// leaves this side.

#include "common/json.h"
#include "features/transfers/local_resource_record.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::focus {

inline constexpr std::chrono::milliseconds kTaskFileLimit { 8000 };

inline constexpr char const* kChooseTaskOrFile = "Choose one exact task or one exact file to look up.";
inline constexpr char const* kChooseTaskFileAction = "Choose a file action from the task.";

// One daemon row allow-listed: exactly ref_id, task_id, role, file_name,
// size_bytes, status, message, actions, added_by, in that order, each copied
// as the daemon sent it (null when missing). Everything else is dropped.
common::Json owner_task_file_row_json(common::Json const& row);

// The action word trimmed: "open", "reveal" or "save_a_copy"; anything else
// fails with kChooseTaskFileAction.
std::expected<std::string, std::string> owner_task_file_action_word(std::string_view action);

// desktop_owner_task_files: {files, count} for exactly one of a task and a
// reference. Blocking.
std::expected<common::Json, std::string> desktop_owner_task_files(std::string const& orvik_id,
                                                                  std::optional<std::string> const& task_id,
                                                                  std::optional<std::string> const& ref_id);

// The daemon's resolve of one file for one action: the file (a path acted on
// only when absolute and a regular file) or its unavailable verdict.
// Blocking.
std::expected<transfers::LocalResourceResolution, std::string> resolve_owner_task_file(std::string const& orvik_id,
                                                                                       std::string_view ref_id,
                                                                                       std::string_view task_id,
                                                                                       std::string const& action);

}
