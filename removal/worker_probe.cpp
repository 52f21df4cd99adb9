/*
 * Runs the worker in its probe mode and turns what it prints into an accepted probe or one
 * sentence for the owner. The exit status picks the reader: a non-zero exit goes to
 * `refusal_sentence`, a zero exit to `read_probe_answer`, which checks the shape of the answer
 * alone. `probe_controlled_worker` then compares the parsed fields with the mode and digest it
 * asked for, and last recomputes the hash over the parsed actions.
 */
#include "removal/worker_probe.h"
#include "removal/bounded_command.h"
#include "removal/texts.h"

#include "uninstall_protocol/contract.h"
#include "uninstall_protocol/private_files.h"
#include "common/json.h"
#include "common/text.h"

#include <array>

namespace quillmere::removal {

namespace {

using common::Json;

// Matched exactly against the worker's trimmed reason; with any other wording the worker's own
// text reaches the owner instead of the sentence below.
constexpr std::string_view kSafetyReviewReason = "controlled uninstall inspection requires safety review";
constexpr std::string_view kSafetyReviewSentence =
    "Quillmere stopped before removing anything because it could not safely inspect this device. Restart this "
    "device, sign in to the account that installed Quillmere, then preview and try again.";

// A field added to the answer must be listed here as well as read below, because
// `read_probe_answer` refuses a key outside this list.
constexpr std::array kProbeKeys { "status", "protocol", "schema", "mode", "plan_digest", "action_snapshot_hash",
                                  "actions" };

// Accepts either case of hex digit. The cast matters because `isxdigit` is undefined for a
// negative `char`.
bool is_hex64(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::expected<Json, std::string> one_value(std::string_view out)
{
    auto value = common::read_json(out, common::DuplicateKeys::Refuse);
    if (!value)
        return std::unexpected(value.error().reason);
    return *value;
}

}

std::expected<ControlledWorkerProbe, std::string> read_probe_answer(std::string_view out)
{
    auto value = one_value(out);
    if (!value)
        return std::unexpected(value.error());
    if (!value->is_object())
        return std::unexpected("the answer is not an object");
    // The words `unknown field` are relied on: `probe_controlled_worker` searches the error for
    // them to tell a newer worker from a broken answer.
    for (auto const& [key, item] : value->items())
        if (std::find(kProbeKeys.begin(), kProbeKeys.end(), key) == kProbeKeys.end())
            return std::unexpected("unknown field `" + key + "`");
    ControlledWorkerProbe probe;
    auto text = [&](char const* key, std::string& into) -> bool {
        auto found = value->find(key);
        if (found == value->end() || !found->is_string())
            return false;
        into = found->get<std::string>();
        return true;
    };
    if (!text("status", probe.status) || !text("protocol", probe.protocol) || !text("mode", probe.mode)
        || !text("plan_digest", probe.plan_digest) || !text("action_snapshot_hash", probe.action_snapshot_hash))
        return std::unexpected("missing or mistyped field");
    auto schema = value->find("schema");
    // The range is checked before the narrowing below: 259 cast to eight bits would become 3 and
    // pass the later schema comparison.
    if (schema == value->end() || !schema->is_number_unsigned() || schema->get<std::uint64_t>() > 255)
        return std::unexpected("missing or mistyped field `schema`");
    probe.schema = static_cast<std::uint8_t>(schema->get<std::uint64_t>());
    auto actions = value->find("actions");
    if (actions == value->end())
        return std::unexpected("missing field `actions`");
    auto list = uninstall_protocol::action_list_from_json(*actions);
    if (!list)
        return std::unexpected(list.error());
    probe.actions = std::move(*list);
    return probe;
}

std::optional<std::string> refusal_sentence(std::string_view out)
{
    auto value = one_value(out);
    if (!value || !value->is_object())
        return std::nullopt;
    // Unlike the ready answer, a refusal may carry further keys; they are ignored.
    auto status = common::string_at(*value, "status");
    auto message = common::string_at(*value, "message");
    auto reason = common::string_at(*value, "reason");
    if (!status || !message || !reason || *status != "refused")
        return std::nullopt;
    std::string said(common::trim(*message));
    std::string why(common::trim(*reason));
    if (why == kSafetyReviewReason)
        why = kSafetyReviewSentence;
    // A refusal with nothing to say counts as no refusal, so the caller reports the worker as too
    // old rather than showing a blank sentence.
    if (said.empty() && why.empty())
        return std::nullopt;
    if (said.empty())
        return why;
    if (why.empty())
        return said;
    return said + " " + why;
}

std::expected<ControlledWorkerProbe, std::string> probe_controlled_worker(std::filesystem::path const& worker,
                                                                          std::string const& mode,
                                                                          std::string const& plan_digest,
                                                                          int worker_fd)
{
    BoundedCommand command { worker.native(),
                             { "uninstall-worker-probe", "--mode", mode, "--plan-digest", plan_digest },
                             std::nullopt,
                             worker_fd };
    auto run = command_output_bounded(command, 10);
    if (!run)
        return std::unexpected(kWorkerUnavailable);
    // The exit status is judged first, so a well-formed ready answer from a worker that exits with
    // 1 is still not accepted.
    if (!run->exited_zero()) {
        auto sentence = refusal_sentence(run->out);
        if (!sentence)
            return std::unexpected(kWorkerTooOld);
        return std::unexpected(*sentence);
    }
    auto probe = read_probe_answer(run->out);
    if (!probe) {
        if (probe.error().find("unknown variant") != std::string::npos
            || probe.error().find("unknown field") != std::string::npos)
            return std::unexpected(kWorkerNewerCheck);
        return std::unexpected(kWorkerInvalidCheck);
    }
    // An empty action list is a mismatch too, even if its declared hash would be right for an
    // empty list.
    if (probe->status != "ready" || probe->protocol != uninstall_protocol::kProtocolName || probe->schema != 3
        || probe->mode != mode || probe->plan_digest != plan_digest || !is_hex64(probe->action_snapshot_hash)
        || probe->actions.empty())
        return std::unexpected(kWorkerCheckMismatch);
    auto hash = uninstall_protocol::action_snapshot_hash(probe->actions);
    if (!hash)
        return std::unexpected(gateway_uncertain());
    // Compared byte for byte, so letter case counts here although `is_hex64` let both cases
    // through.
    if (*hash != probe->action_snapshot_hash)
        return std::unexpected(kWorkerPlanChanged);
    return probe;
}

}
