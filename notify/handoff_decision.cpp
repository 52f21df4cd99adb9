#include "uninstall_protocol/canonical_json.h"
#include "notify/handoff_table.h"

#include "common/text.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "notify/lifecycle.h"

namespace quillmere::notify::notification_handoff {

using probe::Stage;
using namespace std::chrono_literals;

namespace {

std::atomic<std::int64_t> g_policy_read_limit_ms { kCorePolicyReadLimit.count() };

int detail_rank(std::string_view level)
{
    return level == "rich" ? 2 : level == "compact" ? 1 : 0;
}

// The page's word for keeping an offer quiet, as the daemon is told it.
std::optional<handoff::SuppressionReason> suppression_reason(std::string_view page_reason)
{
    using handoff::SuppressionReason;
    if (page_reason == "muted")
        return SuppressionReason::Muted;
    if (page_reason == "on_screen")
        return SuppressionReason::OnScreen;
    if (page_reason == "intensity")
        return SuppressionReason::Intensity;
    if (page_reason == "grouped")
        return SuppressionReason::GroupedIntoSubmitted;
    return std::nullopt;
}

}

Json policy_target(handoff::HumanOrigin const& origin)
{
    Json target = Json::object();
    auto kind = common::string_at(origin, "kind");
    if (kind && (*kind == "new_message" || *kind == "pairing_decision"))
        if (auto contact = common::string_at(origin, "contact_id"))
            target["contact_id"] = *contact;
    return target;
}

std::optional<Json> read_core_policy(RuntimeScope const& scope, handoff::HumanOrigin const& origin)
{
    auto record = registry_record(scope.orvik_id);
    if (!registry_scope_matches(scope, record))
        return std::nullopt;
    auto answer = daemon_link::request_json(*record, "POST", "/api/v1/notify/policy-get",
                                            common::dump_json(policy_target(origin)),
                                            std::chrono::milliseconds(g_policy_read_limit_ms.load()));
    if (!answer)
        return std::nullopt;
    Json const& data = answer->is_object() && answer->contains("data") ? (*answer)["data"] : *answer;
    if (!data.is_object() || !data.contains("policy"))
        return std::nullopt;
    // Looked up, never indexed: a level the daemon left out is no level.
    auto level = data.find("effective_detail_level");
    if (level == data.end() || !level->is_string())
        return std::nullopt;
    Json policy = Json::object();
    for (auto key : core_policy_inputs) {
        auto member = data.find(key);
        policy[std::string(key)] = member != data.end() ? *member : Json();
    }
    return policy;
}

bool policy_values_equal(Json const& a, Json const& b)
{
    // The removal records compare their free values by the same rule.
    return uninstall_protocol::json_values_equal(a, b);
}

std::string private_summary(Offer const& offer)
{
    auto kind = common::string_at(offer.origin, "kind").value_or("unknown");
    if (kind == "new_message" || kind == "group_message") {
        auto const* count = offer.push.is_object() && offer.push.contains("params") && offer.push["params"].is_object()
                                && offer.push["params"].contains("merged_count")
            ? &offer.push["params"]["merged_count"]
            : nullptr;
        // Any integer above 1 counts; fractions, texts and the rest do not.
        if (count && count->is_number_unsigned() && count->get<std::uint64_t>() > 1)
            return std::to_string(count->get<std::uint64_t>()) + " new messages";
        if (count && count->is_number_integer() && !count->is_number_unsigned() && count->get<std::int64_t>() > 1)
            return std::to_string(count->get<std::int64_t>()) + " new messages";
        return "1 new message";
    }
    if (kind == "friend_request")
        return "1 new contact request";
    if (kind == "pairing_decision")
        return "1 connection request update";
    if (kind == "owner_order" || kind == "owner_terminal" || kind == "owner_digest")
        return "1 task waiting";
    if (kind == "unread_summary")
        return "Updates waiting in Chats";
    return "1 alert";
}

std::expected<std::optional<Texts>, std::string> compose(Offer const& offer, Decision const& decision)
{
    auto record = daemon_link::record_for_orvik(offer.scope.orvik_id);
    if (!record)
        return std::unexpected(record.error());
    if (!record->data_dir || path_text(*record->data_dir) != offer.scope.data_root)
        return std::optional<Texts>();
    std::string effective = "private";
    auto answer = daemon_link::request_json(*record, "POST", "/api/v1/notify/policy-get",
                                            common::dump_json(policy_target(offer.origin)), 500ms);
    if (answer) {
        Json const* level = nullptr;
        if (answer->is_object() && (*answer)["data"].is_object() && (*answer)["data"].contains("effective_detail_level"))
            level = &(*answer)["data"]["effective_detail_level"];
        else if (answer->is_object() && answer->contains("effective_detail_level"))
            level = &(*answer)["effective_detail_level"];
        if (level && level->is_string())
            effective = level->get<std::string>();
    }
    if (!guard_valid(decision.guard))
        return std::optional<Texts>();
    auto summary = private_summary(offer);
    if ((effective == "compact" || effective == "rich") && detail_rank(effective) >= detail_rank(decision.detail_level))
        return std::optional(Texts { decision.title, decision.subtitle, decision.body });
    if (effective == "compact")
        return std::optional(Texts { decision.title, "", summary });
    return std::optional(Texts { kNotificationAppName, "", summary });
}

std::expected<Json, std::string> decide(Decision const& decision,
                                        std::function<bool(Texts const&, Offer const&)> const& post)
{
    auto const& guard = decision.guard;
    probe::emit(Stage::Decide);
    // A refusal names no generation: "" tells the page nothing was decided.
    auto const refused = Json { { "submitted", false }, { "recordable", false }, { "scope", nullptr },
                                { "generation", "" } };
    auto pending = offer(guard.delivery_id, guard.generation);
    if (!pending) {
        probe::emit(Stage::DecideMissingOffer);
        return refused;
    }
    Outcome outcome;
    bool submitted = false;
    if (decision.reason != "unavailable") {
        if (!guard_valid(guard)) {
            probe::emit(Stage::DecideGuardRejected);
            finish(guard.delivery_id, guard.generation, Outcome::unavailable());
            return refused;
        }
        if (!suggestion_matches(guard, decision.reason)) {
            probe::emit(Stage::DecideSuggestionRejected);
            finish(guard.delivery_id, guard.generation, Outcome::unavailable());
            return refused;
        }
        if (decision.reason == "present") {
            auto texts = compose(*pending, decision);
            if (!texts)
                return std::unexpected(texts.error());
            if (*texts && post(**texts, *pending)) {
                submitted = true;
                outcome.kind = Outcome::Kind::Submitted;
            }
        } else if (auto reason = suppression_reason(decision.reason); reason && guard_valid(guard)) {
            outcome.kind = Outcome::Kind::Suppressed;
            outcome.reason = *reason;
            outcome.policy_revision = guard.generation + ":" + std::to_string(guard.context_revision);
        }
    }
    bool handed = finish_guard(guard, outcome);
    probe::emit(handed ? Stage::Recordable : Stage::NotRecordable);
    return Json { { "submitted", submitted },
                  { "recordable", submitted && handed },
                  { "scope", handoff::to_json(pending->scope) },
                  { "generation", guard.generation } };
}

namespace testing {

void set_core_policy_read_limit(std::chrono::milliseconds limit) { g_policy_read_limit_ms = limit.count(); }

}

}
