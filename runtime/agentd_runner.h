#pragma once
// One-shot runs of the daemon executable that print one JSON answer
// (naming, archiving, backups, templates and other owner actions). Blocking;
// called from a blocking-pool worker. Every run is bounded in time and in
// the size of its answer.

#include "common/json.h"
#include "common/process.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::runtime {

using common::Json;

struct AgentdRunLimits {
    std::chrono::milliseconds timeout { std::chrono::seconds(30) };
    std::size_t max_output { 64u << 20 };
};

// Runs the located daemon with `args` and the orvik root in its
// environment; the answer JSON or one text for the owner.
//
// A run that dies (ends by a signal) answers nothing the owner can use:
// whatever it left on its streams, a runtime's last words such as an abort
// message, goes to the diagnostics log, and the owner gets the sentence of
// a service that stopped mid-request.
std::expected<Json, std::string> run_agentd_json(std::vector<std::string> const& args,
                                                 std::optional<std::string> const& stdin_bytes, std::string_view label,
                                                 AgentdRunLimits const& limits = {});

// Why a run gave no answer: the owner's text, and whether the daemon died
// before answering, so a caller with its own sentence for that can say it.
struct AgentdRunError {
    std::string message;
    bool died { false };
};
std::expected<Json, AgentdRunError> run_agentd_json_typed(std::vector<std::string> const& args,
                                                          std::optional<std::string> const& stdin_bytes,
                                                          std::string_view label, AgentdRunLimits const& limits = {});

// The same run's standard output, trimmed and not yet read as JSON, for a
// caller that can reuse what it built from the same text before; a failed
// run gives the same texts as run_agentd_json.
std::expected<std::string, std::string> run_agentd_json_text(std::vector<std::string> const& args,
                                                             std::optional<std::string> const& stdin_bytes,
                                                             std::string_view label, AgentdRunLimits const& limits = {});
// A clean run's output read as JSON, failing as run_agentd_json does.
std::expected<Json, std::string> parse_agentd_answer(std::string_view text, std::string_view label);

// The same with the executable and root given. With `error_pass_through`, a
// failed run whose output is JSON with "outcome": "error" is the answer.
std::expected<Json, std::string> run_agentd_json_answer_at(std::filesystem::path const& program,
                                                           std::filesystem::path const& orvik_root,
                                                           std::vector<std::string> const& args,
                                                           std::optional<std::string> const& stdin_bytes,
                                                           std::string_view label, bool error_pass_through,
                                                           AgentdRunLimits const& limits = {});

// Shared by every bounded run of the daemon: the child's result, or why it
// could not be had (`not_found` when the executable is missing).
struct AgentdRunFailure {
    enum class Kind { Start, InputWrite, Wait, TimedOut, TooLarge, Refused };
    Kind kind;
    std::string message;
    bool not_found { false };
};
std::expected<common::ProcessResult, AgentdRunFailure> run_agentd_bounded(common::ProcessSpec spec,
                                                                          AgentdRunLimits const& limits);

// The text of a run that passed its time limit or sent too much.
std::string agentd_run_limit_message(AgentdRunFailure const& failure, std::string_view label,
                                     AgentdRunLimits const& limits);

}
