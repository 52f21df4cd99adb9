#pragma once
// The orvik's binding history, `bindings_history.jsonl` in its data folder:
// one JSON object per line, appended as a chat binds (a connect code used),
// leaves (its session released), is noticed gone quiet (expiry) and as the
// owner sends as the orvik. Each row carries "event", "binding_id" where one
// names the binding, and "at_ms"; appends hold the folder's
// `bindings_history.jsonl.lock`, as the daemon's own writers do.

#include "common/json.h"

#include <filesystem>
#include <string>

namespace quillmere::standin {

// Appends {"event", "binding_id" when not empty, ...extra members, "at_ms"}.
void append_binding_history(std::filesystem::path const& data_dir, std::string const& event,
                            std::string const& binding_id, common::Json const& extra = common::Json::object());

// POST /api/v1/standin/binding/expire {"binding_id"}: a test's way of saying
// the bound chat stopped answering and the sweep noticed it. Answers true when
// it took the route.
bool binding_history_route(int fd, std::filesystem::path const& data_dir, std::string_view method,
                           std::string_view target, std::string const& body);

}
