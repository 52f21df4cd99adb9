/*
 * Asks the daemon how a set of tasks stands and rebuilds the answer field by field, so that
 * unlisted keys are dropped. The ids are first cleaned by task_projection_request_ids and the read
 * admitted by task_projection_read_admission; task_projection_from_record then posts the request
 * and task_projection_from_answer reads the reply. The last two do not call the first two, so that
 * order rests with the caller. The generation at the top of the answer is handed down, and each
 * task and candidate must repeat it. A defect usually fails the whole answer, but a bad launch,
 * resume diagnostic or candidate list costs only itself.
 */
#include "features/focus/task_projection.h"
#include "common/text.h"
#include "daemon_link/transport.h"
#include "gateway/command_gates.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace quillmere::features::focus {

namespace {

using common::Json;
// Either the checked value or the failure that stopped the reading, which the callers below pass
// on or turn into a milder result.
template<typename T>
using Read = std::expected<T, TaskProjectionFailure>;

constexpr char kCommand[] = "desktop_owner_task_projection";
constexpr char kRoute[] = "/api/v1/owner-line/task-projection";
// The form accepted from the daemon. It is separate from the "version" 1 that
// task_projection_from_answer writes into its own result, so the two change independently.
constexpr std::uint64_t kDaemonVersion = 2;

// The owner-wake resume contract, fixed when the program is built.
constexpr char kResumeContract[] = R"({
  "schema": "quillmere.owner-wake-resume.v1",
  "resume_pairs": [
    { "evidence": "unverified", "reason_code": null },
    { "evidence": "warning", "reason_code": "no_persistent_server" },
    { "evidence": "warning", "reason_code": "writer_held" },
    { "evidence": "warning", "reason_code": "other_warning" },
    { "evidence": "unverified", "reason_code": "output_incomplete" }
  ]
})";

// Parsed once, on first use, and shared afterwards; the language makes that first initialisation
// safe across threads. Should the text not parse, the list is empty and every resume diagnostic
// reads as null.
Json const& resume_pairs()
{
    static Json const pairs = [] {
        auto contract = common::parse_json(kResumeContract);
        return contract ? (*contract)["resume_pairs"] : Json::array();
    }();
    return pairs;
}

// Order has no meaning in these lists, only membership. A daemon word left out of one reaches the
// page as "unknown", except in kLaunchStates.
constexpr std::array kOwnerStates { "queued", "sent", "delivered", "waiting_owner", "replied", "withdrawn", "cancel_sent",
                                    "ended_without_reply" };
constexpr std::array kTargetKinds { "orvik", "binding" };
constexpr std::array kSignals { "unreachable", "effect_unconfirmed" };
// A word missing here is not passed on as "unknown": task_projection_launch refuses it, and the
// task is marked launch_unsupported.
constexpr std::array kLaunchStates { "reserved", "not_submitted", "submitted", "uncertain", "done" };
constexpr std::array kLaunchReasons {
    "ambiguous_target", "other_candidates", "target_unreadable", "target_unverified", "config_root_unverified",
    "workspace_missing", "binary_missing", "binary_app_private", "binary_incompatible", "thread_not_found",
    "thread_busy", "preflight_timeout", "queue_full", "rate_limited", "revoked", "revoked_before_spawn",
    "task_changed", "picked_up_meanwhile", "daemon_restarted", "spawn_failed", "submit_timeout", "no_progress",
    "deadline", "revoked_during_run", "daemon_shutdown", "restart_after_spawn_intent", "restart_after_spawn",
    "exit_unclassified",
};
constexpr std::array kLaunchOutcomes { "replied", "claimed_not_replied", "no_claim", "claimed_by_other", "host_failed",
                                       "approval_denied", "unverified_turn", "needs_owner_in_app" };
constexpr std::array kCandidateStates { "active", "stale" };
constexpr std::array kReceiveModes { "host-managed-standby", "native-plugin-notice", "turn-boundary", "none" };

// Carries no value type, so the same return statement fits a reader of any Read<T>.
std::unexpected<TaskProjectionFailure> malformed() { return std::unexpected(TaskProjectionFailure::malformed()); }

// The pointer leads into `object`, so it holds only while that JSON lives unchanged. A key with a
// null value counts as present; only a missing key fails.
Read<Json const*> task_projection_field(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end())
        return malformed();
    return &*found;
}

Read<Json const*> task_projection_object(Json const& object, char const* key)
{
    auto value = task_projection_field(object, key);
    if (!value || !(*value)->is_object())
        return malformed();
    return *value;
}

// Only true and false pass; null, 0 and 1 are malformed.
Read<bool> task_projection_bool(Json const& object, char const* key)
{
    auto value = task_projection_field(object, key);
    if (!value || !(*value)->is_boolean())
        return malformed();
    return (*value)->get<bool>();
}

// A word of a closed list; another text is "unknown", anything else breaks.
template<std::size_t N>
Read<std::string> closed_word(Json const& value, std::array<char const*, N> const& words)
{
    if (!value.is_string())
        return malformed();
    auto text = value.get<std::string>();
    // The comparison is exact, so "Queued" is not "queued" and becomes "unknown".
    for (auto word : words)
        if (text == word)
            return text;
    return std::string("unknown");
}

// Null fails here, because closed_word takes only text; fields that may be null go through
// task_projection_optional_enum.
template<std::size_t N>
Read<std::string> task_projection_enum(Json const& object, char const* key, std::array<char const*, N> const& words)
{
    auto value = task_projection_field(object, key);
    if (!value)
        return std::unexpected(value.error());
    return closed_word(**value, words);
}

// The key must stand; null or a closed word.
template<std::size_t N>
Read<Json> task_projection_optional_enum(Json const& object, char const* key, std::array<char const*, N> const& words)
{
    auto value = task_projection_field(object, key);
    if (!value)
        return std::unexpected(value.error());
    if ((*value)->is_null())
        return Json(nullptr);
    auto word = closed_word(**value, words);
    if (!word)
        return std::unexpected(word.error());
    return Json(*word);
}

// The key must stand even when it has nothing to say: null is a valid value, a missing key is
// malformed.
Read<Json> task_projection_optional_string(Json const& object, char const* key)
{
    auto value = task_projection_field(object, key);
    if (!value || !((*value)->is_null() || (*value)->is_string()))
        return malformed();
    return **value;
}

// The parser stores non-negative whole numbers as unsigned, so the upper bound is tested before
// anyone reads the value as signed. 9223372036854775807 passes; 9223372036854775808 would not fit
// and is refused. Fractions such as 1.0 are no integers and fail too.
bool is_i64(Json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

// Allows the full unsigned range, beyond what is_i64 takes. The second half covers a non-negative
// number stored as signed; -1 fails both halves.
bool is_unsigned(Json const& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Negative numbers pass; a caller that needs a lower bound has to test it.
Read<std::int64_t> required_i64(Json const& object, char const* key)
{
    auto value = task_projection_field(object, key);
    if (!value || !is_i64(**value))
        return malformed();
    return (*value)->get<std::int64_t>();
}

// {epoch, sequence}: a non-empty epoch; a canonical decimal sequence of at
// least 1 that fits in 64 unsigned bits.
Read<Json> task_projection_generation(Json const& value)
{
    if (!value.is_object())
        return malformed();
    auto epoch = task_projection_field(value, "epoch");
    auto sequence = task_projection_field(value, "sequence");
    if (!epoch || !sequence || !(*epoch)->is_string() || !(*sequence)->is_string())
        return malformed();
    auto epoch_text = (*epoch)->get<std::string>();
    auto sequence_text = (*sequence)->get<std::string>();
    if (epoch_text.empty() || sequence_text.empty())
        return malformed();
    std::uint64_t number = 0;
    // from_chars stops at the first character that is no digit, hence the test of `end`: "12a" is
    // refused. "0" falls below 1, and "007" reads as 7 but prints back as "7", so it fails as
    // well. With one spelling for each number, generation_at can compare generations as plain
    // JSON.
    auto [end, error] = std::from_chars(sequence_text.data(), sequence_text.data() + sequence_text.size(), number);
    if (error != std::errc() || end != sequence_text.data() + sequence_text.size() || number < 1
        || std::to_string(number) != sequence_text)
        return malformed();
    return Json { { "epoch", epoch_text }, { "sequence", sequence_text } };
}

// Ties a part of the answer to the generation at its top. If the top says sequence "7" and a task
// says "8", that task is malformed, so states seen at different generations are not mixed in one
// projection.
Read<Json> generation_at(Json const& object, Json const& expected)
{
    auto value = task_projection_field(object, "observed_generation");
    if (!value)
        return std::unexpected(value.error());
    auto generation = task_projection_generation(**value);
    if (!generation || *generation != expected)
        return malformed();
    return *generation;
}

// Null unless the value is exactly one of the contract's pairs.
Json task_resume_diagnostic(Json const& value)
{
    // Three members and all three names present means no other key can be there. The result is
    // plain JSON and not a Read, so a diagnostic that does not fit becomes null without failing
    // its task.
    if (!value.is_object() || value.size() != 3 || !value.contains("evidence") || !value.contains("reason_code")
        || !value.contains("observed_at_ms"))
        return nullptr;
    auto const& evidence = value["evidence"];
    auto const& reason = value["reason_code"];
    auto const& at = value["observed_at_ms"];
    if (!evidence.is_string() || !(reason.is_null() || reason.is_string()) || !is_i64(at) || at.get<std::int64_t>() < 0)
        return nullptr;
    // Both halves must match within the same pair: "warning" with a null reason is refused,
    // although each of them occurs in the list.
    for (auto const& pair : resume_pairs())
        if (pair["evidence"] == evidence && pair["reason_code"] == reason)
            return Json { { "evidence", pair["evidence"] }, { "reason_code", pair["reason_code"] },
                          { "observed_at_ms", at.get<std::int64_t>() } };
    return nullptr;
}

// A failure here stays with the launch: task_projection_task catches it and keeps the rest of the
// task.
Read<Json> task_projection_launch(Json const& value)
{
    if (!value.is_object())
        return malformed();
    auto state = task_projection_field(value, "state");
    if (!state || !(*state)->is_string())
        return malformed();
    auto word = closed_word(**state, kLaunchStates);
    // closed_word answers "unknown" for any unlisted text, so this also refuses a daemon that
    // sends the word "unknown" itself. An unlisted reason or outcome, by contrast, is let through
    // as "unknown".
    if (!word || *word == "unknown")
        return malformed();
    auto reason = task_projection_optional_enum(value, "reason", kLaunchReasons);
    auto outcome = task_projection_optional_enum(value, "outcome", kLaunchOutcomes);
    auto level = required_i64(value, "receipt_level");
    auto epoch = required_i64(value, "launch_epoch");
    auto updated = required_i64(value, "updated_at");
    if (!reason || !outcome || !level || !epoch || !updated)
        return malformed();
    return Json { { "state", *word }, { "reason", *reason }, { "outcome", *outcome }, { "receipt_level", *level },
                  { "launch_epoch", *epoch }, { "updated_at", *updated } };
}

Read<Json> owner_state_view(Json const& task)
{
    auto value = task_projection_field(task, "owner_state");
    if (!value)
        return std::unexpected(value.error());
    auto const& owner = **value;
    if (owner.is_null())
        return Json(nullptr);
    if (!owner.is_object())
        return malformed();
    auto since = task_projection_field(owner, "since");
    if (!since || !((*since)->is_null() || is_i64(**since)))
        return malformed();
    // The one optional key of this object: missing and null both give null, while any other value
    // must be a non-negative integer. `since` and `state` must stand.
    Json contract = nullptr;
    if (auto found = owner.find("contract_version"); found != owner.end() && !found->is_null()) {
        if (!is_unsigned(*found))
            return malformed();
        contract = *found;
    }
    auto state = task_projection_enum(owner, "state", kOwnerStates);
    if (!state)
        return std::unexpected(state.error());
    return Json { { "contract_version", contract }, { "state", *state }, { "since", **since } };
}

// Apart from the contents of `launch` and `resume`, a field that breaks its rule fails the task,
// and with it the whole answer.
Read<Json> task_projection_task(Json const& task, Json const& generation)
{
    if (!task.is_object())
        return malformed();
    auto id = task_projection_field(task, "task_id");
    if (!id || !(*id)->is_string())
        return malformed();
    auto owner_state = owner_state_view(task);
    if (!owner_state)
        return std::unexpected(owner_state.error());
    auto target = task_projection_object(task, "target");
    if (!target)
        return std::unexpected(target.error());
    auto kind = task_projection_enum(**target, "kind", kTargetKinds);
    auto reference = task_projection_optional_string(**target, "connection_reference");
    auto host = task_projection_optional_string(**target, "host_id");
    if (!kind || !reference || !host)
        return malformed();
    auto delivery = task_projection_object(task, "delivery");
    if (!delivery)
        return std::unexpected(delivery.error());
    // Three answers are possible, true, false and null, and null is passed on as it is instead of
    // being read as false.
    auto needs = task_projection_field(**delivery, "still_needs_delivery");
    if (!needs || !((*needs)->is_null() || (*needs)->is_boolean()))
        return malformed();
    auto signal = task_projection_optional_enum(**delivery, "signal", kSignals);
    auto seen_at = generation_at(**delivery, generation);
    auto resume = task_projection_field(**delivery, "resume");
    auto launch_value = task_projection_field(task, "launch");
    if (!signal || !seen_at || !resume || !launch_value)
        return malformed();
    // Null with the flag false means the daemon reported no launch; null with the flag true means
    // it reported one that could not be read. Without the flag the two would look alike.
    Json launch = nullptr;
    bool launch_unsupported = false;
    if (!(*launch_value)->is_null()) {
        auto read = task_projection_launch(**launch_value);
        if (read)
            launch = std::move(*read);
        else
            launch_unsupported = true;
    }
    Json out = Json::object();
    out["task_id"] = **id;
    out["owner_state"] = std::move(*owner_state);
    out["target"] = Json { { "kind", *kind }, { "connection_reference", *reference }, { "host_id", *host } };
    out["delivery"] = Json { { "still_needs_delivery", **needs },
                             { "signal", *signal },
                             { "resume", task_resume_diagnostic(**resume) },
                             { "observed_generation", *seen_at } };
    out["launch"] = std::move(launch);
    out["launch_unsupported"] = launch_unsupported;
    return out;
}

// Every field is read first and tested together, because one bad field rejects the candidate
// whichever it is. None of the results may be dereferenced for the output before that test.
Read<Json> task_projection_candidate(Json const& candidate, Json const& generation)
{
    if (!candidate.is_object())
        return malformed();
    auto seen_at = generation_at(candidate, generation);
    auto receiver = task_projection_field(candidate, "receiver");
    auto reference = task_projection_optional_string(candidate, "connection_reference");
    auto host = task_projection_optional_string(candidate, "host_id");
    auto state = task_projection_enum(candidate, "state", kCandidateStates);
    auto retired = task_projection_bool(candidate, "retired");
    auto disputed = task_projection_bool(candidate, "host_identity_disputed");
    auto live = task_projection_bool(candidate, "live");
    auto durable = task_projection_bool(candidate, "durable_selection");
    auto mode = task_projection_optional_enum(candidate, "receive_mode", kReceiveModes);
    if (!seen_at || !receiver || !((*receiver)->is_null() || (*receiver)->is_object()) || !reference || !host || !state
        || !retired || !disputed || !live || !durable || !mode)
        return malformed();
    // The receiver is checked only for being null or an object and is copied with whatever keys it
    // holds; the other fields are rebuilt from checked values.
    return Json { { "connection_reference", *reference },
                  { "host_id", *host },
                  { "state", *state },
                  { "retired", *retired },
                  { "host_identity_disputed", *disputed },
                  { "live", *live },
                  { "durable_selection", *durable },
                  { "receive_mode", *mode },
                  { "receiver", **receiver } };
}

}

TaskProjectionFailure TaskProjectionFailure::invalid_request()
{
    return { "invalid_request", "A task to check has no identifier." };
}
TaskProjectionFailure TaskProjectionFailure::too_many() { return { "too_many", "Check at most 200 tasks at a time." }; }
TaskProjectionFailure TaskProjectionFailure::unavailable(std::string message) { return { "unavailable", std::move(message) }; }
// Has the same kind, "unavailable", as a refused admission; only the message tells the two apart.
TaskProjectionFailure TaskProjectionFailure::request_failed()
{
    return unavailable("Task progress could not be checked just now.");
}
TaskProjectionFailure TaskProjectionFailure::malformed() { return { "malformed", "Task progress could not be read just now." }; }
TaskProjectionFailure TaskProjectionFailure::unsupported()
{
    return { "unsupported",
             "This Quillmere service reports task progress in a form this app cannot read. Update Quillmere." };
}

Json TaskProjectionFailure::to_json() const
{
    Json out = Json::object();
    out["kind"] = kind;
    out["message"] = message;
    return out;
}

// Keeps the first of each repeated id, in the order given. An empty list succeeds and stays empty.
std::expected<std::vector<std::string>, TaskProjectionFailure> task_projection_request_ids(
    std::vector<std::string> const& ids)
{
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (auto const& id : ids) {
        // Trimming serves only this test. The id is kept as it came, so " a" and "a" count as two
        // ids.
        if (common::trim(id).empty())
            return std::unexpected(TaskProjectionFailure::invalid_request());
        if (seen.insert(id).second)
            kept.push_back(id);
    }
    // Counted after repeats are dropped, so a long list that names few tasks passes. A blank id
    // anywhere is reported before the length is.
    if (kept.size() > kTaskProjectionMaxIds)
        return std::unexpected(TaskProjectionFailure::too_many());
    return kept;
}

// The refusal keeps the gate's own text as its message, unlike a failed request, whose error is
// replaced.
std::expected<void, TaskProjectionFailure> task_projection_read_admission()
{
    if (auto admitted = gateway::desktop_task_projection_read_check(kCommand); !admitted)
        return std::unexpected(TaskProjectionFailure::unavailable(admitted.error()));
    return {};
}

// One digest over four fields of the record: equal fields give an equal scope, and the folder and
// endpoint do not appear in it as text. Changing the prefix, the fields or their order changes the
// scope of every record.
std::string task_projection_root_scope(daemon_link::RegistryRecord const& record)
{
    std::string bytes = "u26-task-projection-root";
    auto part = [&bytes](std::string const& text) {
        // The zero byte before each part keeps the borders between them: without it "ab" then "c"
        // would hash the same as "a" then "bc". A missing field counts as an empty one but still
        // adds its zero byte.
        bytes.push_back('\0');
        bytes += text;
    };
    part(record.orvik_id.value_or(""));
    part(record.data_dir ? common::replace_invalid_utf8(record.data_dir->string()) : std::string());
    part(record.ipc_transport.value_or(""));
    part(record.ipc_endpoint.value_or(""));
    return common::sha256_hex(bytes);
}

// Expects ids without repeats, as task_projection_request_ids leaves them. With "a" given twice,
// two rows would be required but only one could be matched, and the answer would be malformed.
std::expected<Json, TaskProjectionFailure> task_projection_from_answer(daemon_link::RegistryRecord const& record,
                                                                      std::string const& orvik_id,
                                                                      std::vector<std::string> const& ids,
                                                                      Json const& answer)
{
    if (!answer.is_object())
        return malformed();
    auto version = task_projection_field(answer, "version");
    if (!version || !is_unsigned(**version))
        return malformed();
    // Tested before the fields that follow, so an answer in another form is reported as
    // unsupported, with the advice to update, and not as malformed.
    if ((*version)->get<std::uint64_t>() != kDaemonVersion)
        return std::unexpected(TaskProjectionFailure::unsupported());
    auto named = task_projection_field(answer, "orvik_id");
    // An answer that names another orvik is refused, even if its tasks would fit the ids.
    if (!named || !(*named)->is_string() || (*named)->get<std::string>() != orvik_id)
        return malformed();
    auto generation_value = task_projection_field(answer, "observed_generation");
    if (!generation_value)
        return malformed();
    auto generation = task_projection_generation(**generation_value);
    if (!generation)
        return std::unexpected(generation.error());
    auto tasks_value = task_projection_field(answer, "tasks");
    if (!tasks_value || !(*tasks_value)->is_array() || (*tasks_value)->size() != ids.size())
        return malformed();
    std::unordered_set<std::string> asked(ids.begin(), ids.end());
    Json tasks = Json::array();
    for (auto const& row : **tasks_value) {
        auto task = task_projection_task(row, *generation);
        if (!task)
            return std::unexpected(task.error());
        // Equal counts and every id taken once: the rows cover the ids exactly.
        if (asked.erase((*task)["task_id"].get<std::string>()) != 1)
            return malformed();
        tasks.push_back(std::move(*task));
    }
    // Null means the candidates are not known, because the key was missing, no array, or held an
    // unreadable row; an empty array means the daemon reported none.
    Json candidates = nullptr;
    if (auto found = answer.find("candidates"); found != answer.end() && found->is_array()) {
        Json read = Json::array();
        for (auto const& row : *found) {
            auto candidate = task_projection_candidate(row, *generation);
            if (!candidate) {
                // One unreadable row discards the list, as a shortened one would pass for
                // complete. The tasks already read are still returned.
                read = nullptr;
                break;
            }
            read.push_back(std::move(*candidate));
        }
        candidates = std::move(read);
    }
    Json out = Json::object();
    out["version"] = 1;
    out["orvik_id"] = orvik_id;
    out["root_scope"] = task_projection_root_scope(record);
    // Moved only now, since the tasks and candidates above were compared with it.
    out["observed_generation"] = std::move(*generation);
    out["candidates"] = std::move(candidates);
    out["tasks"] = std::move(tasks);
    return out;
}

// Neither cleans the ids nor asks for admission; both belong before this call.
std::expected<Json, TaskProjectionFailure> task_projection_from_record(daemon_link::RegistryRecord const& record,
                                                                      std::string const& orvik_id,
                                                                      std::vector<std::string> const& ids)
{
    Json body = Json::object();
    body["orvik_id"] = orvik_id;
    body["task_ids"] = ids;
    // The daemon's own error texts never reach the page.
    auto answer = daemon_link::request_json(record, "POST", kRoute, common::dump_json(body), std::chrono::seconds(2));
    // Whatever went wrong, the two-second limit included, becomes the same general message, and
    // the detail in `answer` is dropped.
    if (!answer)
        return std::unexpected(TaskProjectionFailure::request_failed());
    return task_projection_from_answer(record, orvik_id, ids, *answer);
}

}
