/*
 * Runs the daemon's legacy-runtime inspect and retire subcommands and turns the JSON they print
 * into small answers for the page. Both calls take the same path: build the arguments, run the
 * binary under limits, map a failed run to a message, parse the trimmed output and hand it to a
 * projector. A projector returns the first problem as its error and builds a fresh object only
 * after its checks pass, so unexpected keys are dropped. Nothing is kept between calls.
 */
#include "runtime/legacy_runtime.h"
#include "runtime/agentd_locator.h"
#include "daemon_link/transport.h"
#include "common/text.h"

namespace quillmere::runtime::agentd_locator {

namespace {

// Tests compare these texts word for word. The unreadable ones mean a wrong shape; the unverified
// ones mean a missing or malformed fingerprint or, for a receipt, archive folder.
constexpr char const* kCheckUnreadable = "Quillmere couldn't read the old local service check.";
constexpr char const* kStateUnreadable = "Quillmere couldn't read the old local service state.";
constexpr char const* kCheckUnverified = "Quillmere couldn't verify the old local service check.";
constexpr char const* kReceiptUnreadable = "Quillmere could not read the archive receipt.";
constexpr char const* kReceiptUnverified = "Quillmere could not verify the archive receipt.";
constexpr char const* kNothingArchived = "Quillmere could not archive the old local service. Nothing was archived.";

std::unexpected<std::string> refuse(char const* text) { return std::unexpected(std::string(text)); }

// The type test comes first because get_ref throws when the value is not a string. Upper-case
// digits pass as well as lower-case ones.
bool is_hex64(Json const& value)
{
    if (!value.is_string())
        return false;
    return common::is_hex(value.get_ref<std::string const&>(), 64);
}

// contains is false for a missing key or a non-object, which keeps the const operator[] from being
// used on a key that is not there.
bool is_string_at(Json const& object, char const* key) { return object.contains(key) && object[key].is_string(); }

// Gives the state word for the page, or nothing when the value is not understood. An adopted state
// must come as an object: runtime_kind "orvik" with runtime_id "a" gives adopted_by_runtime, while
// an id of two spaces trims to nothing and is refused.
std::optional<std::string> state_word(Json const& state)
{
    if (state.is_string()) {
        auto const& word = state.get_ref<std::string const&>();
        if (word == "absent" || word == "retired" || word == "present")
            return word;
        return std::nullopt;
    }
    if (!state.is_object() || !state.contains("adopted_by_runtime") || !state["adopted_by_runtime"].is_object())
        return std::nullopt;
    auto const& adopted = state["adopted_by_runtime"];
    auto kind = common::string_at(adopted, "runtime_kind");
    auto id = common::string_at(adopted, "runtime_id");
    if (!kind || (*kind != "profile" && *kind != "orvik") || !id || common::trim(*id).empty())
        return std::nullopt;
    return std::string("adopted_by_runtime");
}

// Bare words and tagged objects are separate sets here: the string "readable" is refused, since
// that state has to arrive as an object with its tables.
std::optional<std::string> health_word(Json const& health)
{
    if (health.is_string()) {
        auto const& word = health.get_ref<std::string const&>();
        if (word == "absent" || word == "encrypted" || word == "empty")
            return word;
        return std::nullopt;
    }
    if (!health.is_object())
        return std::nullopt;
    // Once this key is present it decides alone; a malformed readable is refused without looking
    // at unreadable.
    if (health.contains("readable")) {
        auto const& readable = health["readable"];
        if (readable.is_object() && !readable.empty() && readable.contains("tables") && readable["tables"].is_object())
            return std::string("readable");
        return std::nullopt;
    }
    if (health.contains("unreadable")) {
        auto const& unreadable = health["unreadable"];
        if (unreadable.is_object() && is_string_at(unreadable, "reason"))
            return std::string("unreadable");
    }
    return std::nullopt;
}

bool bounded_out(AgentdRunFailure const& failure)
{
    return failure.kind == AgentdRunFailure::Kind::TimedOut || failure.kind == AgentdRunFailure::Kind::TooLarge;
}

std::expected<void, std::string> validate_artifacts(Json const& artifacts)
{
    for (auto const& artifact : artifacts)
        if (auto valid = validate_legacy_artifact(artifact); !valid)
            return valid;
    return {};
}

}

// Accepts either form of location, a path or an origin with archived_as, and ignores extra keys.
// Receipts use it too, so a bad moved entry is reported with the check message rather than a
// receipt one.
std::expected<void, std::string> validate_legacy_artifact(Json const& value)
{
    if (!value.is_object() || value.empty())
        return refuse(kCheckUnreadable);
    bool located = is_string_at(value, "path") || (is_string_at(value, "origin") && is_string_at(value, "archived_as"));
    auto kind = common::string_at(value, "kind");
    bool kind_ok = kind && (*kind == "service" || *kind == "data");
    // Unsigned is tested first because a count above the signed 64-bit maximum would turn negative
    // when read as std::int64_t. So 0 passes, while -1 and 1.5 are refused.
    bool bytes_ok = value.contains("bytes") && value["bytes"].is_number_integer()
        && (value["bytes"].is_number_unsigned() || value["bytes"].get<std::int64_t>() >= 0);
    bool digest_ok = value.contains("sha256") && is_hex64(value["sha256"]);
    if (!located || !kind_ok || !bytes_ok || !digest_ok)
        return refuse(kCheckUnreadable);
    return {};
}

std::expected<void, std::string> validate_retained_entries(Json const& entries)
{
    for (auto const& entry : entries)
        if (!entry.is_object() || entry.size() < 2 || !is_string_at(entry, "name") || !is_string_at(entry, "reason"))
            return refuse(kCheckUnreadable);
    return {};
}

// The order of checks decides which message a document with several problems gets: state, health,
// artifacts, retained, blockers, fingerprint, then retirable. The three lists leave here only as
// counts, so two artifacts become artifact_count 2.
std::expected<Json, std::string> project_legacy_inventory(Json const& document)
{
    if (!document.is_object())
        return refuse(kCheckUnreadable);
    auto state = document.contains("state") ? state_word(document["state"]) : std::nullopt;
    if (!state)
        return refuse(kStateUnreadable);
    auto health = document.contains("health") ? health_word(document["health"]) : std::nullopt;
    if (!health)
        return refuse(kStateUnreadable);
    if (!document.contains("artifacts") || !document["artifacts"].is_array())
        return refuse(kCheckUnreadable);
    if (auto valid = validate_artifacts(document["artifacts"]); !valid)
        return std::unexpected(valid.error());
    if (!document.contains("retained") || !document["retained"].is_array())
        return refuse(kCheckUnreadable);
    if (auto valid = validate_retained_entries(document["retained"]); !valid)
        return std::unexpected(valid.error());
    if (!document.contains("blockers") || !document["blockers"].is_array())
        return refuse(kCheckUnreadable);
    for (auto const& blocker : document["blockers"])
        if (!blocker.is_string())
            return refuse(kCheckUnreadable);
    if (!document.contains("fingerprint") || !is_hex64(document["fingerprint"]))
        return refuse(kCheckUnverified);
    if (!document.contains("retirable") || !document["retirable"].is_boolean())
        return refuse(kCheckUnreadable);
    // Keys are dumped in the order they are assigned, and a test compares the dumped text, so
    // reordering these lines changes the output.
    Json out = Json::object();
    out["state"] = *state;
    out["health"] = *health;
    out["artifact_count"] = document["artifacts"].size();
    out["retained_count"] = document["retained"].size();
    out["blocker_count"] = document["blockers"].size();
    out["retirable"] = document["retirable"];
    out["fingerprint"] = document["fingerprint"];
    return out;
}

std::expected<Json, std::string> project_legacy_receipt(Json const& document)
{
    if (!document.is_object() || document.empty())
        return refuse(kReceiptUnreadable);
    if (!document.contains("already_retired") || !document["already_retired"].is_boolean())
        return refuse(kReceiptUnreadable);
    auto archive_dir = common::string_at(document, "archive_dir");
    // Both the folder and the fingerprint are checked but left out of the answer.
    if (!archive_dir || !std::filesystem::path(*archive_dir).is_absolute() || !document.contains("fingerprint")
        || !is_hex64(document["fingerprint"]))
        return refuse(kReceiptUnverified);
    if (!document.contains("moved") || !document["moved"].is_array() || !document.contains("retained")
        || !document["retained"].is_array())
        return refuse(kReceiptUnreadable);
    if (auto valid = validate_retained_entries(document["retained"]); !valid)
        return std::unexpected(valid.error());
    if (auto valid = validate_artifacts(document["moved"]); !valid)
        return std::unexpected(valid.error());
    std::size_t data = 0, service = 0;
    // Validation has already limited kind to data or service, so whatever is not data counts as
    // service. Two data files and one service file give 2 and 1.
    for (auto const& moved : document["moved"])
        (common::string_at(moved, "kind") == "data" ? data : service) += 1;
    Json out = Json::object();
    out["already_retired"] = document["already_retired"];
    out["moved_data_count"] = data;
    out["moved_service_count"] = service;
    out["retained_count"] = document["retained"].size();
    return out;
}

std::expected<Json, std::string> legacy_runtime_inspect(AgentdRunLimits const& limits)
{
    common::ProcessSpec spec;
    spec.program = locate_agentd().path;
    spec.args = { "legacy-runtime", "inspect", "--json" };
    auto result = run_agentd_bounded(std::move(spec), limits);
    // This has to come before the general failure test, which would otherwise swallow the limit
    // message.
    if (!result && bounded_out(result.error()))
        return std::unexpected(agentd_run_limit_message(result.error(), "old local service check", limits));
    if (!result || !result->success())
        return refuse("Quillmere couldn't check for an old local service just now.");
    auto document = daemon_link::parse_json_with_reason(common::trim(result->out));
    if (!document || !document->is_object())
        return refuse(kCheckUnreadable);
    return project_legacy_inventory(*document);
}

std::expected<Json, std::string> legacy_runtime_retire(std::filesystem::path const& archive_dir, std::string const& acknowledge,
                                                       AgentdRunLimits const& limits)
{
    if (!archive_dir.is_absolute())
        return refuse("Choose a folder before archiving the old local service.");
    // Wrapping the text as JSON reuses the fingerprint check, so 63 or 65 digits are refused
    // before a process starts.
    if (!is_hex64(Json(acknowledge)))
        return refuse("Check the old local service again before archiving it.");
    common::ProcessSpec spec;
    spec.program = locate_agentd().path;
    spec.args = { "legacy-runtime", "retire", "--archive-dir", archive_dir.string(), "--acknowledge", acknowledge };
    auto result = run_agentd_bounded(std::move(spec), limits);
    // A run stopped at its limit may have moved part of the inventory, so it
    // must not be reported as "nothing was archived".
    if (!result && bounded_out(result.error()))
        return std::unexpected(agentd_run_limit_message(result.error(), "old local service archive", limits));
    if (!result)
        return refuse(kNothingArchived);
    if (!result->success()) {
        // Replaces invalid bytes and lower-cases the text so the searches below ignore case:
        // "Fingerprint CHANGED" matches changed. A text with both kinds of phrase is reported as
        // changed, because that search runs first.
        auto err = common::to_lower_ascii(common::replace_invalid_utf8(result->err));
        if (err.find("changed") != std::string::npos)
            return refuse("The old local service changed after the check.");
        if (err.find("live runtime") != std::string::npos || err.find("retiring them would take") != std::string::npos)
            return refuse("That local service is still in use.");
        return refuse(kNothingArchived);
    }
    auto document = daemon_link::parse_json_with_reason(common::trim(result->out));
    // The run has exited successfully by now, so a bad answer is reported as an unreadable
    // receipt, not as nothing archived. A non-object is left to the projector, which gives the
    // same message.
    if (!document)
        return refuse(kReceiptUnreadable);
    return project_legacy_receipt(*document);
}

}
