/*
 * Starts the daemon binary as a short-lived child process and turns its last output line into a
 * verdict. Failures are sorted in order: could not run, ran out of time, ended badly, gave an
 * unreadable answer. Each becomes a text starting with "setup-helper", so a caller can show it as
 * it stands.
 */
#include "provision/setup_helper.h"
#include "common/json.h"
#include "common/process.h"
#include "common/text.h"

namespace quillmere::provision {

std::expected<gateway::ProvisioningVerdict, std::string> provisioning_verdict_at(std::filesystem::path const& agentd,
                                                                                  std::filesystem::path const& data_dir,
                                                                                  std::chrono::milliseconds limit)
{
    common::ProcessSpec spec;
    spec.program = agentd.string();
    spec.args = { "setup-helper", R"({"op":"probe"})" };
    spec.set_env = { { "QUILLMERE_DATA_DIR", data_dir.string() } };
    spec.timeout = limit;
    // Caps the captured output at 1 MiB.
    spec.output_limit = 1u << 20;
    auto run = common::run_process_typed(spec);
    if (!run)
        return std::unexpected("setup-helper: " + run.error().message);
    // Whole seconds are printed as such: 3000 ms gives "3s", while 1500 ms gives "1500ms".
    if (run->timed_out)
        return std::unexpected("setup-helper did not answer within "
                               + (limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + "s"
                                                            : std::to_string(limit.count()) + "ms"));
    if (!run->success())
        return std::unexpected("setup-helper exited with "
                               + (run->signal ? "signal " + std::to_string(run->signal)
                                              : "code " + std::to_string(run->exit_code)));
    // Progress lines come first; the answer is the last line.
    auto text = common::trim(run->out);
    // The outer trim has to come first. For "working\n{...}\n" it drops the final break, so rfind
    // finds the one before the answer; otherwise the last line would be empty. With a single line
    // there is no break and the whole text is used.
    auto last_break = text.rfind('\n');
    auto line = common::trim(last_break == std::string_view::npos ? text : text.substr(last_break + 1));
    auto parsed = common::parse_json(line);
    if (!parsed)
        return std::unexpected("setup-helper answer: " + parsed.error());
    auto state = common::string_at(*parsed, "state");
    auto reason = common::string_at(*parsed, "reason_code");
    // Both fields are required, but their values are passed on without being interpreted.
    if (!state || !reason)
        return std::unexpected(std::string("setup-helper answer: no state and reason_code"));
    return gateway::ProvisioningVerdict { *state, *reason };
}

}
