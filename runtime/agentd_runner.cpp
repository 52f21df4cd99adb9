/*
 * Runs the daemon executable once per request and turns the result into JSON or one text for the
 * owner. run_agentd_bounded starts the process under time and size limits and says why no result
 * came. run_agentd_output_at builds on it, sorts exit codes, signals and output, and hands back
 * trimmed text or an error. The public functions wrap that one; some look up the executable and
 * root themselves, one takes them as given, and they differ in how much of the error they keep.
 */
#include "runtime/agentd_runner.h"
#include "runtime/agentd_locator.h"
#include "runtime/spawn_error.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "common/secret.h"
#include "common/text.h"
#include "gateway/diagnostics.h"

#include <cstdio>

namespace quillmere::runtime {

// Succeeds for a run that ended by itself within the limits, even with a failing exit code or by a
// signal; reading those is left to the caller. The limits given here replace whatever the caller
// put in the spec.
std::expected<common::ProcessResult, AgentdRunFailure> run_agentd_bounded(common::ProcessSpec spec,
                                                                          AgentdRunLimits const& limits)
{
    // A run's standard input may carry a password (`--password-stdin`).
    common::WipeOnExit wipe(spec.stdin_data);
    spec.timeout = limits.timeout;
    // One byte over the cap tells an answer at the limit from one past it.
    spec.output_limit = limits.max_output + 1;
    spec.new_process_group = true;
    // Comes before the start, so a refused file is not run. It counts as a Start failure with
    // not_found false, because the file is there; a missing file passes this check and is reported
    // by the run below.
    if (auto refusal = agentd_locator::candidate_refusal(spec.program))
        return std::unexpected(AgentdRunFailure { AgentdRunFailure::Kind::Start, "refused to run: " + *refusal, false });
    auto result = common::run_process_typed(spec);
    if (!result) {
        auto const& error = result.error();
        using Stage = common::ProcessError::Stage;
        auto kind = error.stage == Stage::StdinWrite ? AgentdRunFailure::Kind::InputWrite
            : error.stage == Stage::Wait             ? AgentdRunFailure::Kind::Wait
            : error.stage == Stage::Refused          ? AgentdRunFailure::Kind::Refused
                                                     : AgentdRunFailure::Kind::Start;
        return std::unexpected(AgentdRunFailure { kind, error.reason(), error.not_found() });
    }
    // The time limit is tested first, so a run that broke both limits is reported as TimedOut.
    if (result->timed_out)
        return std::unexpected(AgentdRunFailure { AgentdRunFailure::Kind::TimedOut, {}, false });
    // Each stream is measured by itself. With max_output 1024, output_limit is 1025: 1024 bytes
    // pass, and 1025 are refused rather than cut short.
    if (result->out.size() > limits.max_output || result->err.size() > limits.max_output)
        return std::unexpected(AgentdRunFailure { AgentdRunFailure::Kind::TooLarge, {}, false });
    return *result;
}

std::string agentd_run_limit_message(AgentdRunFailure const& failure, std::string_view label, AgentdRunLimits const& limits)
{
    // Only TooLarge is told apart; another kind gets the time limit text, so pass nothing but
    // TooLarge or TimedOut. Whole units are shortened: 64u << 20 gives '64 MiB', while 1024 gives
    // '1024 bytes'.
    if (failure.kind == AgentdRunFailure::Kind::TooLarge)
        return "quillmere-agentd " + std::string(label) + " answered with more than "
            + (limits.max_output % (1u << 20) == 0 ? std::to_string(limits.max_output >> 20) + " MiB"
                                                   : std::to_string(limits.max_output) + " bytes")
            + "; the answer was refused.";
    auto millis = limits.timeout.count();
    // 30000 gives '30 s', while 300 and 1500 stay '300 ms' and '1500 ms'.
    auto amount = millis % 1000 == 0 ? std::to_string(millis / 1000) + " s" : std::to_string(millis) + " ms";
    return "quillmere-agentd " + std::string(label) + " did not finish within " + amount + " and was stopped.";
}

namespace {

// A run's outcome: the trimmed standard output of a clean exit, or the text
// for the owner; with `pass_through`, a failed run's JSON error answer.
struct RunOutput {
    // Empty when passed_through is set, so look at that first.
    std::string out;
    std::optional<Json> passed_through;
};

// What a run that died left on its streams, for the diagnostics log only.
// Its standard input may have been a password: any copy of it the daemon
// echoed is cut out before the line is written.
void died_trace(std::string_view label, int signal, std::string_view out, std::string_view err,
                std::optional<std::string> const& stdin_bytes)
{
    std::string detail(out);
    if (!err.empty())
        detail.append(detail.empty() ? "" : " ").append(err);
    if (stdin_bytes) {
        std::string_view secret = *stdin_bytes;
        // The search goes on 10 characters further, the length of '[redacted]', so the inserted
        // text is not searched again. An empty input is kept out: it would match everywhere, and
        // each insertion would lengthen the text, so the loop would not end.
        for (auto at = secret.empty() ? std::string::npos : detail.find(secret); at != std::string::npos;
             at = detail.find(secret, at + 10))
            detail.replace(at, secret.size(), "[redacted]");
    }
    gateway::diagnostic_trace("service-spawn", "quillmere-agentd (" + std::string(label) + ") died by signal "
                                                   + std::to_string(signal) + (detail.empty() ? "" : ": " + detail));
    common::wipe_memory(detail.data(), detail.size());
}

// The order of the checks matters: no result, clean exit, signal, passed-through error, then the
// failure text. The signal comes before the pass-through, so an error answer printed by a daemon
// that then died is not taken for its answer.
std::expected<RunOutput, AgentdRunError> run_agentd_output_at(std::filesystem::path const& program,
                                                           std::filesystem::path const& orvik_root,
                                                           std::vector<std::string> const& args,
                                                           std::optional<std::string> const& stdin_bytes,
                                                           std::string_view label, bool error_pass_through,
                                                           AgentdRunLimits const& limits)
{
    common::ProcessSpec spec;
    spec.program = program.string();
    spec.args = args;
    spec.set_env = { { "QUILLMERE_ORVIK_ROOT_DIR", orvik_root.string() } };
    spec.stdin_data = stdin_bytes;
    // Moving a short text leaves its bytes behind in this spec: wiped too.
    common::WipeOnExit wipe(spec.stdin_data);
    auto result = run_agentd_bounded(std::move(spec), limits);
    if (!result) {
        auto const& failure = result.error();
        // TimedOut and TooLarge reach the default; they carry no message of their own, so the text
        // is built from the limits.
        switch (failure.kind) {
        case AgentdRunFailure::Kind::Start:
            return std::unexpected(AgentdRunError { spawn_error_user_message(label, failure.message, failure.not_found) });
        case AgentdRunFailure::Kind::Refused:
            return std::unexpected(AgentdRunError { failure.message });
        case AgentdRunFailure::Kind::InputWrite:
            return std::unexpected(AgentdRunError { "write " + std::string(label) + " input: " + failure.message });
        case AgentdRunFailure::Kind::Wait:
            return std::unexpected(AgentdRunError { "wait for quillmere-agentd " + std::string(label) + ": " + failure.message });
        default:
            return std::unexpected(AgentdRunError { agentd_run_limit_message(failure, label, limits) });
        }
    }
    if (result->exit_code == 0 && result->signal == 0) {
        auto& text = result->out;
        auto trimmed = common::trim(text);
        // Copies only if trimming removed something; a large answer without outer white space is
        // moved instead.
        if (trimmed.size() != text.size())
            text = std::string(trimmed);
        return RunOutput { std::move(text), std::nullopt };
    }
    // Invalid bytes are replaced before the text can reach the owner or the log: the byte 0xff in
    // 'bad \xff byte' becomes U+FFFD. The string is made in the same expression, while the
    // replaced text still lives.
    auto out = std::string(common::trim(common::replace_invalid_utf8(result->out)));
    auto err = std::string(common::trim(common::replace_invalid_utf8(result->err)));
    if (result->signal != 0) {
        died_trace(label, result->signal, out, err, stdin_bytes);
        return std::unexpected(AgentdRunError { daemon_link::kServiceStoppedMidRequest, true });
    }
    if (error_pass_through)
        if (auto parsed = daemon_link::parse_json_with_reason(out); parsed && common::string_at(*parsed, "outcome") == "error")
            return RunOutput { {}, std::move(*parsed) };
    // Standard error counts only when standard output is blank: '   ' with '  disk is full  '
    // gives 'disk is full'.
    auto detail = !out.empty() ? out : err;
    if (detail.empty())
        return std::unexpected(AgentdRunError { "The local service refused that action." });
    // JSON is tried before the phrases below, so a message that happens to contain 'usage:' still
    // reaches the owner. 'message' goes before 'error'; JSON with neither is treated as plain
    // text.
    if (auto parsed = daemon_link::parse_json_with_reason(detail)) {
        if (auto message = common::string_at(*parsed, "message"))
            return std::unexpected(AgentdRunError { *message });
        if (auto error = common::string_at(*parsed, "error"))
            return std::unexpected(AgentdRunError { *error });
    }
    // Lowercase serves the search only: 'Usage: quillmere-agentd rename' matches 'usage:', and the
    // line on standard error keeps the original letters.
    auto lowered = common::to_lower_ascii(detail);
    for (char const* phrase : { "unrecognized subcommand", "unexpected argument", "unrecognized argument",
                                "invalid subcommand", "usage:", "for more information, try" }) {
        if (lowered.find(phrase) != std::string::npos) {
            auto line = "[agentd] command-line parser rejected the request: " + detail + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            return std::unexpected(AgentdRunError {
                "The background service on this computer is an older version that does not support this yet. Open "
                "Systems, then Install and updates, to bring it up to date and try again." });
        }
    }
    return std::unexpected(AgentdRunError { detail });
}

}

std::expected<Json, std::string> parse_agentd_answer(std::string_view text, std::string_view label)
{
    // An empty text is a parse failure too, so a clean exit without output still gives an error.
    auto parsed = daemon_link::parse_json_with_reason(common::trim(text));
    if (!parsed)
        return std::unexpected("parse quillmere-agentd " + std::string(label) + " response: " + parsed.error());
    return std::move(*parsed);
}

std::expected<Json, std::string> run_agentd_json_answer_at(std::filesystem::path const& program,
                                                           std::filesystem::path const& orvik_root,
                                                           std::vector<std::string> const& args,
                                                           std::optional<std::string> const& stdin_bytes,
                                                           std::string_view label, bool error_pass_through,
                                                           AgentdRunLimits const& limits)
{
    auto output = run_agentd_output_at(program, orvik_root, args, stdin_bytes, label, error_pass_through, limits);
    if (!output)
        return std::unexpected(std::move(output.error().message));
    // Must come before the parse, since out is empty in this case.
    if (output->passed_through)
        return std::move(*output->passed_through);
    return parse_agentd_answer(output->out, label);
}

std::expected<std::string, std::string> run_agentd_json_text(std::vector<std::string> const& args,
                                                             std::optional<std::string> const& stdin_bytes,
                                                             std::string_view label, AgentdRunLimits const& limits)
{
    // Pass-through is off, so passed_through is never set here and out is the whole result.
    auto output = run_agentd_output_at(agentd_locator::agentd_binary(), daemon_link::orvik_root_dir(), args,
                                       stdin_bytes, label, false, limits);
    if (!output)
        return std::unexpected(std::move(output.error().message));
    return std::move(output->out);
}

std::expected<Json, AgentdRunError> run_agentd_json_typed(std::vector<std::string> const& args,
                                                          std::optional<std::string> const& stdin_bytes,
                                                          std::string_view label, AgentdRunLimits const& limits)
{
    auto output = run_agentd_output_at(agentd_locator::agentd_binary(), daemon_link::orvik_root_dir(), args,
                                       stdin_bytes, label, false, limits);
    if (!output)
        return std::unexpected(std::move(output.error()));
    auto answer = parse_agentd_answer(output->out, label);
    // An unreadable answer leaves died at false: the daemon exited cleanly, only its output was
    // not JSON.
    if (!answer)
        return std::unexpected(AgentdRunError { std::move(answer.error()) });
    return std::move(*answer);
}

std::expected<Json, std::string> run_agentd_json(std::vector<std::string> const& args,
                                                 std::optional<std::string> const& stdin_bytes, std::string_view label,
                                                 AgentdRunLimits const& limits)
{
    auto answer = run_agentd_json_typed(args, stdin_bytes, label, limits);
    // Drops the died flag; a caller that needs it uses run_agentd_json_typed.
    if (!answer)
        return std::unexpected(std::move(answer.error().message));
    return std::move(*answer);
}

}
