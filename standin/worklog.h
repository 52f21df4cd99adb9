#pragma once
// The stand-in's journal: work notes seeded as "worklog.jsonl" in an
// orvik's data folder, one JSON object a line (entry_id, reader_id, kind,
// provenance, created_at, text, task_id, binding_id, ...). Read by
//   orvik worklog list <id> --limit N [--kind K] --json
//   orvik worklog search <id> [--since S] --json -- <query>   (the query
//       may also stand before the options)
//   orvik shift-digest <id> --from F --to T --json
// and by the message_search tool with source "journal". A file
// "worklog.fail" beside the notes makes every command-line read fail with
// its text on standard error.

#include "common/json.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::standin {

// `args` from "worklog" or "shift-digest" on; answers the exit code.
int run_worklog_command(std::vector<std::string> const& args);

// message_search's journal answer: {results, next_cursor}; `cursor` is an
// offset into the matching notes, newest first.
common::Json journal_search(std::filesystem::path const& data_dir, common::Json const& arguments);

}
