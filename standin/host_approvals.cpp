/*
 * Serves the host approval routes from one JSON store in the data folder, holding requests, rules,
 * an audit trail and the answers already given. Each call takes the lock, reads the whole store
 * and answers from that copy. The listing routes only read; decide and revoke change the copy in
 * memory and return a status, and host_approval_route writes it back only on 200. Both compare the
 * scope the client was shown with the stored one before they change anything, and leave audit
 * events behind.
 */
#include "standin/host_approvals.h"
#include "standin/store.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr std::string_view kApprovalPrefix = "/api/v1/host-approval/";

constexpr Store kApprovals { "host-approvals.json", "host-approvals.lock" };

// The functions below index the store without testing its shape, so it should come from here. An
// "actions" that is missing or not an object starts empty.
Json read_approvals(fs::path const& data_dir)
{
    auto store = kApprovals.read(data_dir);
    for (auto key : { "requests", "rules", "audit" })
        list_in(store, key);
    if (!store["actions"].is_object())
        store["actions"] = Json::object();
    return store;
}

Json refusal(std::string const& code, std::string const& message)
{
    return Json { { "error", Json { { "code", code }, { "reason", code }, { "message", message }, { "can_retry", false } } } };
}

void record_event(Json& store, std::string const& event)
{
    // The next number follows the highest one present, not the row count, so seeded rows may have
    // gaps: after 3 and 7 comes 8. An empty trail starts at 1.
    std::int64_t last = 0;
    for (auto const& row : store["audit"])
        last = std::max(last, common::integer_at(row, "sequence").value_or(0));
    store["audit"].push_back(Json { { "sequence", last + 1 }, { "event", event }, { "created_at_ms", now_ms() } });
}

// One page of `rows`: {<key>: rows[offset, offset + limit), next_offset}.
Json page(std::vector<Json> const& rows, char const* key, Json const& body)
{
    // A negative offset becomes 0 and the limit is held within 1 to 500.
    auto offset = static_cast<std::size_t>(std::max<std::int64_t>(common::integer_at(body, "offset").value_or(0), 0));
    auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(common::integer_at(body, "limit").value_or(50), 1, 500));
    Json out = Json::array();
    for (auto at = offset; at < rows.size() && out.size() < limit; ++at)
        out.push_back(rows[at]);
    // With 120 rows, offset 100 and limit 50, 20 rows go out, end is 120 and next_offset is null;
    // from offset 0 it would be 50. An offset past the end gives an empty page and null.
    auto end = offset + out.size();
    return Json { { key, out }, { "next_offset", end < rows.size() ? Json(end) : Json(nullptr) } };
}

// Works on its own copy, so the erased members and the blanked parameters stay in the store.
Json public_request(Json request, bool with_parameters)
{
    for (auto key : { "can_always", "parameters_available", "handled" })
        request.erase(key);
    if (!with_parameters)
        request["parameters_json"] = "";
    return request;
}

// Answers the first match as a pointer into the array, so a change made through it lands in the
// store. It holds only until that array grows: decide may push to "rules" and "audit" while it
// keeps a pointer into "requests".
Json* find_ref(Json& rows, char const* key, std::string const& ref)
{
    for (auto& row : rows)
        if (text(row, key) == ref)
            return &row;
    return nullptr;
}

// The rule an always decision names: the request scope's parts.
Json rule_scope(Json const& scope)
{
    Json const& work = scope["work"];
    return Json { { "orvik_id", scope["orvik_id"] },
                  { "session", scope["host"]["session"] },
                  { "source", work["source"] },
                  { "topic_ref", scope["topic_ref"] },
                  { "tool", scope["tool"] },
                  { "object_pattern", Json { { "kind", "exact_parameters" }, { "params_digest", scope["params_digest"] } } } };
}

std::pair<int, Json> decide(Json& store, Json const& decision)
{
    if (!decision.is_object())
        return { 400, refusal("host_approval_invalid_decision", "The decision is not a record.") };
    auto* request = find_ref(store["requests"], "request_ref", text(decision, "request_ref"));
    if (!request)
        return { 404, refusal("host_approval_not_found", "There is no such approval request.") };
    // The whole scope must be equal, so a client that decides on an outdated view is turned away.
    // This comes before the state test, so a request that was both changed and settled answers
    // scope_changed.
    if (decision["expected"] != (*request)["scope"])
        return { 409, refusal("host_approval_scope_changed", "The request no longer matches what was shown.") };
    if (text(*request, "state") != "pending")
        return { 409, refusal("host_approval_not_pending", "That request is no longer waiting.") };
    auto const& choice = decision["choice"];
    auto kind = choice.is_object() ? text(choice, "kind") : std::string();
    std::string state, rule_status = "inactive";
    if (kind == "deny")
        state = "denied";
    else if (kind == "allow_once")
        state = "allowed";
    else if (kind == "always") {
        auto scope = rule_scope((*request)["scope"]);
        // The client has to send back exactly the rule that rule_scope derives from the stored
        // request; it cannot widen the rule, for instance to other parameters.
        if (choice["scope"] != scope)
            return { 409, refusal("host_approval_scope_changed", "The rule does not match the request.") };
        state = "allowed";
        rule_status = "created";
        // A revoked rule does not count, so the same scope can be allowed anew after a revocation.
        // While an unrevoked one stands, a second "always" adds no duplicate and answers
        // "existing".
        for (auto const& rule : store["rules"])
            if (rule["scope"] == scope && rule["revoked_at_ms"].is_null())
                rule_status = "existing";
        if (rule_status == "created") {
            store["rules"].push_back(Json { { "rule_ref", "rule-" + common::random_hex(4) },
                                            { "scope", scope },
                                            { "created_at_ms", now_ms() },
                                            { "expires_at_ms", nullptr },
                                            { "revoked_at_ms", nullptr } });
            record_event(store, "rule_created");
        }
    } else {
        return { 400, refusal("host_approval_invalid_decision", "The choice is not one this daemon knows.") };
    }
    // "handled" replaces the state whatever the choice was, and the audit event and the answer's
    // "call_state" then say "consumed" as well.
    if (common::bool_at(*request, "handled").value_or(false))
        state = "consumed";
    (*request)["state"] = state;
    (*request)["updated_at_ms"] = now_ms();
    record_event(store, state);
    return { 200, Json { { "call_state", state }, { "rule", Json { { "status", rule_status } } } } };
}

std::pair<int, Json> revoke(Json& store, Json const& asked)
{
    if (!asked.is_object())
        return { 400, refusal("host_approval_invalid_rule", "The revocation is not a record.") };
    auto* rule = find_ref(store["rules"], "rule_ref", text(asked, "rule_ref"));
    if (!rule)
        return { 404, refusal("host_approval_rule_not_found", "There is no such rule.") };
    if (asked["expected"] != (*rule)["scope"])
        return { 409, refusal("host_approval_scope_changed", "The rule no longer matches what was shown.") };
    // Revoking twice is no error: the second call answers 200 with "revoked" false, keeps the
    // first time stamp and adds no event.
    bool revoked = (*rule)["revoked_at_ms"].is_null();
    if (revoked) {
        (*rule)["revoked_at_ms"] = now_ms();
        record_event(store, "rule_revoked");
    }
    return { 200, Json { { "revoked", revoked } } };
}

}

bool host_approval_route(int fd, fs::path const& data_dir, std::string_view method, std::string_view path,
                         std::string_view raw)
{
    if (method != "POST" || !path.starts_with(kApprovalPrefix))
        return false;
    auto route = path.substr(kApprovalPrefix.size());
    // A body that is not a JSON object counts as an empty one: the lists then use their defaults,
    // and decide or revoke answers 400 because its record is missing.
    auto parsed = common::parse_json(raw);
    Json body = parsed && parsed->is_object() ? *parsed : Json::object();
    // Held until the route returns, so reading, changing and writing the store are one step for
    // other holders of this lock.
    ControlLock lock(kApprovals.lock);
    auto store = read_approvals(data_dir);
    if (route == "pending") {
        std::vector<Json> rows;
        for (auto const& request : store["requests"])
            if (text(request, "state") == "pending") {
                // The listed request carries an empty "parameters_json", so its size is taken from
                // the stored text: {"a":1} is reported as 7 bytes, and "details" returns the text
                // itself.
                auto parameters = text(request, "parameters_json");
                rows.push_back(Json { { "request", public_request(request, false) },
                                      { "can_always", common::bool_at(request, "can_always").value_or(true) },
                                      { "parameters_available", common::bool_at(request, "parameters_available").value_or(true) },
                                      { "parameters_bytes", parameters.size() } });
            }
        send_json_answer(fd, 200, Json { { "data", page(rows, "requests", body) } });
    } else if (route == "details") {
        auto* request = find_ref(store["requests"], "request_ref", text(body, "request_ref"));
        if (!request)
            send_json_answer(fd, 404, refusal("host_approval_not_found", "There is no such approval request."));
        else
            send_json_answer(fd, 200, Json { { "data", public_request(*request, true) } });
    } else if (route == "rules") {
        std::vector<Json> rows(store["rules"].begin(), store["rules"].end());
        send_json_answer(fd, 200, Json { { "data", page(rows, "rules", body) } });
    } else if (route == "audit") {
        // Audit pages by sequence instead of offset: with 1 to 6 stored, after_sequence 3 and
        // limit 2 give 4 and 5, and the next call passes 5. The answer is a bare array, not
        // wrapped in "data".
        auto after = common::integer_at(body, "after_sequence").value_or(0);
        auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(common::integer_at(body, "limit").value_or(128), 1, 1000));
        Json rows = Json::array();
        for (auto const& row : store["audit"])
            if (common::integer_at(row, "sequence").value_or(0) > after && rows.size() < limit)
                rows.push_back(row);
        send_json_answer(fd, 200, rows);
    } else if (route == "decide" || route == "revoke") {
        auto action = text(body, "action_id");
        // A repeated action_id gets the stored answer and changes nothing, so a client may resend
        // after a lost reply. Decide and revoke share this map, so an id used for one must not be
        // used for the other.
        if (auto seen = store["actions"].find(action); !action.empty() && seen != store["actions"].end()) {
            send_json_answer(fd, 200, *seen);
            return true;
        }
        auto [status, answer] = route == "decide" ? decide(store, body["decision"]) : revoke(store, body["rule"]);
        // Only successes are remembered, already wrapped in "data" so that a replay is identical.
        // A refused action may be tried again under the same id, and a call without an id is
        // carried out afresh each time.
        if (status == 200) {
            answer = Json { { "data", std::move(answer) } };
            if (!action.empty())
                store["actions"][action] = answer;
            kApprovals.write(data_dir, store);
        }
        send_json_answer(fd, status, answer);
    } else {
        return false;
    }
    return true;
}

}
