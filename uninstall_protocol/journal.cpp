/*
 * Stores the progress of a removal as a list of action records tied together by hashes, and judges
 * a journal that was read back. Parsing checks shape and types and takes the stored hashes as they
 * are; validation then recomputes the chain and compares the content with the request. Each
 * record's hash covers the hash before it, so changing one record makes its own hash and those
 * after it stale until the chain is rebuilt. The check for settled effects looks at states and
 * texts without touching hashes, so validate the journal before relying on its answer.
 */
#include "uninstall_protocol/journal.h"

#include "uninstall_protocol/canonical_json.h"
#include "uninstall_protocol/private_files.h"

#include <array>

namespace quillmere::uninstall_protocol {

using common::Json;

namespace {
// Indexed by the numeric value of ActionState in both directions, so the order must follow the
// enum. The names are also part of the hashed JSON; renaming one breaks the hashes of stored
// records.
constexpr std::array<std::string_view, 4> kActionStates { "pending", "intent_persisted", "committed",
                                                          "needs_attention" };
// Indexed by ChildState::Kind in the same way, so a new kind needs its name at the matching
// position.
constexpr std::array<std::string_view, 6> kChildStates { "spawn_intent", "admitted", "completed",
                                                         "signalled", "retired_unknown", "never_admitted" };

Json optional_text(std::optional<std::string> const& text) { return text ? Json(*text) : Json(nullptr); }

// A signalled child carries a number and becomes an object such as {"signalled": 9}; the other
// kinds become a bare name such as "completed".
Json child_state_to_json(ChildState const& state)
{
    if (state.kind == ChildState::Signalled) {
        Json out = Json::object();
        out["signalled"] = state.signal;
        return out;
    }
    return std::string(kChildStates[state.kind]);
}

// A bare name, or a one-key object whose value is null (or, for signalled,
// the signal number).
std::optional<ChildState> child_state_from_json(Json const& value)
{
    if (value.is_string()) {
        auto name = value.get<std::string>();
        // The bare name "signalled" is refused, because it would lose the signal number.
        for (std::size_t i = 0; i < kChildStates.size(); ++i)
            if (name == kChildStates[i] && i != ChildState::Signalled)
                return ChildState { static_cast<ChildState::Kind>(i), 0 };
        return std::nullopt;
    }
    if (!value.is_object() || value.size() != 1)
        return std::nullopt;
    auto const& [name, inner] = *value.items().begin();
    for (std::size_t i = 0; i < kChildStates.size(); ++i) {
        if (name != kChildStates[i])
            continue;
        if (i == ChildState::Signalled) {
            if (!inner.is_number_integer())
                return std::nullopt;
            auto number = inner.get<std::int64_t>();
            // An unsigned value above the int64 range wraps in the conversion:
            // 18446744073709551615 becomes -1, which the range check below would accept. Testing
            // the unsigned value first rejects it.
            if (inner.is_number_unsigned() && inner.get<std::uint64_t>() > INT32_MAX)
                return std::nullopt;
            if (number < INT32_MIN || number > INT32_MAX)
                return std::nullopt;
            return ChildState { ChildState::Signalled, static_cast<std::int32_t>(number) };
        }
        if (!inner.is_null())
            return std::nullopt;
        return ChildState { static_cast<ChildState::Kind>(i), 0 };
    }
    return std::nullopt;
}

// Accepts "pending" as well as {"pending": null}. Both give the same state, and since hashes are
// computed from the re-serialized record, both also give the same record hash.
std::optional<ActionState> action_state_from_json(Json const& value)
{
    std::string name;
    if (value.is_object()) {
        if (value.size() != 1 || !value.begin()->is_null())
            return std::nullopt;
        name = value.begin().key();
    } else if (value.is_string()) {
        name = value.get<std::string>();
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kActionStates.size(); ++i)
        if (name == kActionStates[i])
            return static_cast<ActionState>(i);
    return std::nullopt;
}

// Absent values are written as null and their keys kept. This object is part of the record's
// hashed form, so adding, renaming or dropping a key changes the hash of every record that has
// children.
Json child_to_json(ChildExecution const& c)
{
    Json out = Json::object();
    out["attempt"] = c.attempt;
    out["program"] = c.program;
    out["arguments"] = c.arguments;
    out["arguments_sha256"] = c.arguments_sha256;
    out["state"] = child_state_to_json(c.state);
    out["pid"] = c.pid ? Json(*c.pid) : Json(nullptr);
    out["start_identity"] = optional_text(c.start_identity);
    out["exit_code"] = c.exit_code ? Json(*c.exit_code) : Json(nullptr);
    return out;
}

// Checks types and number ranges here; whether the attempt number, the argument digest and the
// state agree with each other is left to validate_journal_for_request.
Result<ChildExecution> child_from_json(Json const& value)
{
    common::StrictReader read(value, "child");
    ChildExecution c;
    auto attempt = narrow_u32(read.unsigned_integer("attempt"));
    c.program = read.string("program");
    auto const& arguments = read.any("arguments");
    c.arguments_sha256 = read.string("arguments_sha256");
    auto state = child_state_from_json(read.any("state"));
    auto pid = read.optional_unsigned("pid");
    c.start_identity = read.optional_string("start_identity");
    auto exit_code = read.optional_integer("exit_code");
    // The values are read as 64-bit numbers and must fit their narrower fields. Checking before
    // the assignments below keeps an oversized pid or exit code from being cut down to a plausible
    // one.
    if (!read.finish() || !attempt || !state || (pid && !narrow_u32(*pid)) || !arguments.is_array()
        || (exit_code && (*exit_code < INT32_MIN || *exit_code > INT32_MAX)))
        return contract_failure();
    for (auto const& argument : arguments) {
        if (!argument.is_string())
            return contract_failure();
        c.arguments.push_back(argument.get<std::string>());
    }
    c.attempt = *attempt;
    c.state = *state;
    if (pid)
        c.pid = *narrow_u32(*pid);
    if (exit_code)
        c.exit_code = static_cast<std::int32_t>(*exit_code);
    return c;
}

// Both hashes are copied as stored. A record that parses may still have a wrong hash, which shows
// once the chain is recomputed.
Result<ActionRecord> record_from_json(Json const& value)
{
    common::StrictReader read(value, "action record");
    ActionRecord r;
    auto spec = action_spec_from_json(read.any("spec"));
    auto state = action_state_from_json(read.any("state"));
    r.precondition = read.optional_string("precondition");
    r.postcondition = read.optional_string("postcondition");
    r.detail = read.optional_string("detail");
    auto const& children = read.any("children");
    r.previous_hash = read.string("previous_hash");
    r.record_hash = read.string("record_hash");
    if (!read.finish() || !spec || !state || !children.is_array())
        return contract_failure();
    r.spec = *spec;
    r.state = *state;
    for (auto const& child : children) {
        auto c = child_from_json(child);
        if (!c)
            return std::unexpected(c.error());
        r.children.push_back(std::move(*c));
    }
    return r;
}
}

std::string_view action_state_name(ActionState state) { return kActionStates[static_cast<std::size_t>(state)]; }

// The output includes record_hash itself, so code that hashes a record must clear that field
// first, as action_record_hash does.
Json action_record_to_json(ActionRecord const& r)
{
    Json out = Json::object();
    out["spec"] = action_spec_to_json(r.spec);
    out["state"] = std::string(action_state_name(r.state));
    out["precondition"] = optional_text(r.precondition);
    out["postcondition"] = optional_text(r.postcondition);
    out["detail"] = optional_text(r.detail);
    Json children = Json::array();
    for (auto const& c : r.children)
        children.push_back(child_to_json(c));
    out["children"] = std::move(children);
    out["previous_hash"] = r.previous_hash;
    out["record_hash"] = r.record_hash;
    return out;
}

Json journal_to_json(Journal const& j)
{
    Json out = Json::object();
    out["schema"] = j.schema;
    out["generation"] = j.generation;
    out["owner_token"] = j.owner_token;
    out["plan_digest"] = j.plan_digest;
    out["action_snapshot_hash"] = j.action_snapshot_hash;
    out["chain_head"] = j.chain_head;
    Json actions = Json::array();
    for (auto const& r : j.actions)
        actions.push_back(action_record_to_json(r));
    out["actions"] = std::move(actions);
    return out;
}

// Any schema number that fits eight bits parses; the demand for schema 3 comes with validation.
Result<Journal> journal_from_json(Json const& value)
{
    common::StrictReader read(value, "journal");
    Journal j;
    auto schema = narrow_u8(read.unsigned_integer("schema"));
    j.generation = read.string("generation");
    j.owner_token = read.string("owner_token");
    j.plan_digest = read.string("plan_digest");
    j.action_snapshot_hash = read.string("action_snapshot_hash");
    j.chain_head = read.string("chain_head");
    auto const& actions = read.any("actions");
    if (!read.finish() || !schema || !actions.is_array())
        return contract_failure();
    j.schema = *schema;
    for (auto const& action : actions) {
        auto r = record_from_json(action);
        if (!r)
            return std::unexpected(r.error());
        j.actions.push_back(std::move(*r));
    }
    return j;
}

// Hashing the JSON array keeps the argument boundaries: ["a b"] and ["a", "b"] get different
// digests, which joining with spaces would not give.
Result<std::string> arguments_sha256(std::vector<std::string> const& arguments)
{
    auto bytes = canonical_json(Json(arguments));
    if (!bytes)
        return bytes;
    return sha256_bytes(*bytes);
}

// Seeds the chain with the request's own values, so equal actions under another generation or
// owner token get different hashes. Validation requires all four parts to be hex, which contains
// no colon, so the joined text can be split in one way only.
std::string chain_start(std::string_view generation, std::string_view owner_token, std::string_view plan_digest,
                        std::string_view snapshot_hash)
{
    std::string text;
    text.append(generation).append(":").append(owner_token).append(":").append(plan_digest).append(":").append(
        snapshot_hash);
    return sha256_bytes(text);
}

Result<std::string> action_record_hash(ActionRecord const& record)
{
    // A record cannot contain its own hash, so the field is emptied on a copy and the caller's
    // record stays unchanged. previous_hash stays in, which is what links a record to the one
    // before it.
    ActionRecord copy = record;
    copy.record_hash.clear();
    auto bytes = canonical_json(action_record_to_json(copy));
    if (!bytes)
        return bytes;
    return sha256_bytes(*bytes);
}

// Call this after changing any record or any of the four values that seed the chain. On an error
// the records handled so far already have new hashes while chain_head is still the old one, so use
// the journal only after success.
Result<void> rebuild_chain(Journal& journal)
{
    auto chain = chain_start(journal.generation, journal.owner_token, journal.plan_digest,
                             journal.action_snapshot_hash);
    for (auto& record : journal.actions) {
        // The link must be set before hashing, because the hash covers it. With records A and B, A
        // links to the chain start, B links to A's hash, and chain_head ends as B's hash.
        record.previous_hash = chain;
        record.record_hash.clear();
        auto hash = action_record_hash(record);
        if (!hash)
            return std::unexpected(hash.error());
        record.record_hash = *hash;
        chain = *hash;
    }
    journal.chain_head = chain;
    return {};
}

Result<Journal> new_journal(Request const& request, std::vector<ActionSpec> actions)
{
    if (actions.empty())
        return contract_failure();
    // Compared before the loop below, which moves the specs out of the list. A list that differs
    // from the one the request was made for is refused before any record is built.
    auto snapshot = action_snapshot_hash(actions);
    if (!snapshot || *snapshot != request.action_snapshot_hash)
        return contract_failure();
    Journal j;
    j.schema = 3;
    j.generation = request.generation;
    j.owner_token = request.owner_token;
    j.plan_digest = request.plan_digest;
    j.action_snapshot_hash = request.action_snapshot_hash;
    auto chain = chain_start(request.generation, request.owner_token, request.plan_digest,
                             request.action_snapshot_hash);
    for (auto& spec : actions) {
        if (auto ok = validate_action_spec(spec); !ok)
            return std::unexpected(ok.error());
        ActionRecord record;
        record.spec = std::move(spec);
        record.previous_hash = chain;
        auto hash = action_record_hash(record);
        if (!hash)
            return contract_failure();
        record.record_hash = *hash;
        chain = *hash;
        j.actions.push_back(std::move(record));
    }
    j.chain_head = chain;
    return j;
}

namespace {
bool present_not_empty(std::optional<std::string> const& text) { return text && !text->empty(); }

// Before a process is known, pid, start identity and exit code must all be absent; the later
// states need a pid and a start identity. An exit code belongs to Completed alone: Signalled has a
// positive signal number instead, and RetiredUnknown records that the process is gone without
// saying how it ended.
bool child_fits(ChildExecution const& c)
{
    bool identity = present_not_empty(c.start_identity);
    switch (c.state.kind) {
    case ChildState::SpawnIntent:
    case ChildState::NeverAdmitted:
        return !c.pid && !c.start_identity && !c.exit_code;
    case ChildState::Admitted:
        return c.pid && identity && !c.exit_code;
    case ChildState::Completed:
        return c.pid && *c.pid != 0 && identity && c.exit_code;
    case ChildState::Signalled:
        return c.pid && *c.pid != 0 && identity && !c.exit_code && c.state.signal > 0;
    case ChildState::RetiredUnknown:
        return c.pid && *c.pid != 0 && identity && !c.exit_code;
    }
    // The switch has no default, so compilers can warn when a new kind is not handled; a value
    // outside the enum ends here and is refused.
    return false;
}

// Texts arrive as the action advances: none while pending, a precondition with the intent, and a
// postcondition once it has ended. Child records are refused just for Pending; in the other states
// the caller checks them one by one.
bool record_fits(ActionRecord const& r)
{
    switch (r.state) {
    case ActionState::Pending:
        return !r.precondition && !r.postcondition && !r.detail && r.children.empty();
    case ActionState::IntentPersisted:
        return present_not_empty(r.precondition) && !r.postcondition;
    case ActionState::Committed:
        // An inspection cannot count as committed; the end state accepted for it is
        // NeedsAttention.
        return present_not_empty(r.precondition) && present_not_empty(r.postcondition)
            && r.spec.kind != ActionKind::InspectIntegration;
    case ActionState::NeedsAttention:
        return present_not_empty(r.precondition) && present_not_empty(r.postcondition);
    }
    return false;
}
}

Result<void> validate_journal_for_request(Journal const& journal, Request const& request)
{
    if (journal.schema != 3 || !is_hex(journal.generation, 32) || !is_hex(journal.owner_token, 32)
        || !is_hex(journal.plan_digest, 64) || !is_hex(journal.action_snapshot_hash, 64) || journal.actions.empty())
        return contract_failure();
    // The chain is recomputed on a copy, since rebuilding overwrites the hashes that are to be
    // checked. It changes nothing but the hashes and chain_head, so any difference below means
    // that a stored one does not fit the content, for example after records were swapped.
    Journal rebuilt = journal;
    if (auto ok = rebuild_chain(rebuilt); !ok)
        return ok;
    if (!(rebuilt == journal))
        return contract_failure();
    std::vector<ActionSpec> specs;
    for (auto const& record : journal.actions) {
        if (auto ok = validate_action_spec(record.spec); !ok)
            return ok;
        // Attempts must count up from 1 without gaps: three children need 1, 2, 3, while 1, 3
        // fails at the second child.
        std::uint32_t n = 0;
        for (auto const& child : record.children) {
            ++n;
            auto hash = arguments_sha256(child.arguments);
            if (!hash)
                return contract_failure();
            // The size limits count bytes, not characters. The digest is recomputed from the
            // arguments, so a stored digest that belongs to another argument list is refused.
            if (child.attempt != n || trim_unicode_space(child.program).empty() || child.program.size() > 128
                || child.arguments.size() > 256 || child.arguments_sha256 != *hash || !child_fits(child))
                return contract_failure();
            for (auto const& argument : child.arguments)
                if (argument.size() > 32768)
                    return contract_failure();
        }
        if (!record_fits(record))
            return contract_failure();
        specs.push_back(record.spec);
    }
    // The journal's own snapshot field proves nothing about its records, so the hash is computed
    // again from the specs they hold and compared with the request.
    auto snapshot = action_snapshot_hash(specs);
    if (!snapshot || *snapshot != request.action_snapshot_hash)
        return contract_failure();
    if (request.generation != journal.generation || request.owner_token != journal.owner_token
        || request.plan_digest != journal.plan_digest || request.action_snapshot_hash != journal.action_snapshot_hash)
        return contract_failure();
    return {};
}

// True when the run ended in attention states that are known to leave nothing in progress. A
// journal with every action committed gives false, because no record needed attention. Example: a
// committed action, then StopActiveDataOwner with kAppStillOpen and "inactive", then a pending one
// gives true; if the last were committed, the result is false.
bool journal_effects_are_settled(Journal const& journal)
{
    using namespace journal_texts;
    if (journal.actions.empty())
        return false;
    bool stop = false;
    bool attention = false;
    for (auto const& r : journal.actions) {
        // Once stopping the data owner has failed, nothing after it may have begun, so each later
        // record must still be pending.
        if (stop) {
            if (r.state != ActionState::Pending)
                return false;
            continue;
        }
        // The continue statements move on to the next record; only NeedsAttention leaves the
        // switch and reaches the checks on its texts.
        switch (r.state) {
        case ActionState::Committed:
            continue;
        case ActionState::Pending:
        case ActionState::IntentPersisted:
            return false;
        case ActionState::NeedsAttention:
            break;
        }
        attention = true;
        auto detail = r.detail.value_or("");
        auto post = r.postcondition.value_or("");
        // The defaults above make a missing text look like an empty one, so presence is tested
        // separately.
        bool has_texts = r.detail && r.postcondition;
        switch (r.spec.kind) {
        case ActionKind::InspectIntegration:
            continue;
        case ActionKind::StopActiveDataOwner:
            // A recorded child means a process launch was at least intended, so its effects cannot
            // be ruled out from the texts alone.
            if (!r.children.empty() || !has_texts)
                return false;
            if (detail == kAppStillOpen && post == "inactive") {
                stop = true;
                continue;
            }
            // Either detail may go with either postcondition; any other pairing is not recognised
            // and leaves the journal unsettled.
            if ((detail == kOrvikRunningDataKept || detail == kOrvikRunningUnknown)
                && (post == "owner:stop_may_have_been_requested" || post == "owner:not_signalled")) {
                stop = true;
                continue;
            }
            return false;
        case ActionKind::StopRuntimeKeepData:
            if (!r.children.empty() || !has_texts)
                return false;
            // Unlike the data owner case, this does not set stop: the actions that follow are
            // still expected to have run and are judged by their own states.
            if ((detail == kOrvikFolderUnchecked || detail == kOrvikLeftRunning) && post == "runtime:not_signalled")
                continue;
            return false;
        // For the remaining kinds no attention text is known to mean a finished effect, so one
        // such record makes the whole journal unsettled.
        default:
            return false;
        }
    }
    return attention;
}

}
