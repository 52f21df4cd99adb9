#include "features/conversations/contact_history.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/conversations/history_rows.h"
#include "features/devices/operation_quota.h"
#include "features/transfers/send_quota.h"

#include <algorithm>

namespace quillmere::features::conversations {

namespace {

using Failure = gateway::DaemonToolPayloadFailure;

Json const& list_at(Json const& payload, char const* key)
{
    static Json const none = nullptr;
    if (!payload.is_object())
        return none;
    auto found = payload.find(key);
    return found == payload.end() ? none : *found;
}

std::string trimmed_text(Json const& value, char const* key)
{
    auto text = common::string_at(value, key);
    return text ? std::string(daemon_link::trim_unicode(*text)) : std::string();
}

bool holds_message(Json const& messages, std::string const& target)
{
    return std::ranges::any_of(messages, [&](Json const& row) { return trimmed_text(row, "message_id") == target; });
}

bool qualifies_for_quota(Json const& row)
{
    auto direction = common::string_at(row, "direction");
    auto delivery = common::string_at(row, "delivery");
    auto message_id = common::string_at(row, "message_id");
    return direction == "outgoing" && delivery && delivery->find("fail") != std::string::npos && message_id
        && !message_id->empty();
}

// Walks from the newest end; the ids reach the route only through the
// path builder, which percent-encodes them.
void attach_send_quotas(daemon_link::RegistryRecord const& record, Json& messages)
{
    std::size_t read = 0;
    for (auto row = messages.rbegin(); row != messages.rend() && read < kSendQuotaReadsPerHistory; ++row) {
        if (!qualifies_for_quota(*row))
            continue;
        ++read;
        auto path = devices::operation_quota_path_by("message_id", (*row)["message_id"].get_ref<std::string const&>());
        *row = transfers::with_send_quota(std::move(*row), devices::read_operation_quota_at(record, path));
    }
}

}

Json contact_history_answer(std::string const& orvik_id, std::string const& contact_id, Json const& payload)
{
    Json messages = Json::array();
    if (auto const& list = list_at(payload, "messages"); list.is_array())
        for (auto const& message : list)
            messages.push_back(normalize_history_row(message));
    Json answer = Json::object();
    answer["orvik_id"] = orvik_id;
    answer["contact_id"] = contact_id;
    answer["messages"] = std::move(messages);
    answer["connection_events"] = normalize_connection_events(list_at(payload, "connection_events"));
    answer["skill_activities"] = normalize_skill_activities(list_at(payload, "skill_activities"));
    answer["file_offer_activities"] = normalize_file_offer_activities(list_at(payload, "file_offer_activities"));
    return answer;
}

std::expected<Json, Failure> contact_history_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                      std::string const& contact_id, std::string const& message_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(Failure::from(bot.error()));
    auto contact = std::string(daemon_link::trim_unicode(contact_id));
    if (contact.empty())
        return std::unexpected(Failure::from("Choose a contact to open."));
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    auto page = daemon_link::daemon_read_tool_call(record, "message_history", Json { { "contact_id", contact } },
                                                   kHistoryToolLimit);
    if (!page)
        return std::unexpected(page.error());
    auto target = std::string(daemon_link::trim_unicode(message_id));
    auto answer = contact_history_answer(bot->orvik_id, contact, *page);
    auto& messages = answer["messages"];
    if (!target.empty() && !holds_message(messages, target)) {
        auto exact = daemon_link::daemon_read_tool_call(record, "message_get", Json { { "message_id", target } },
                                                        kHistoryToolLimit);
        if (!exact)
            return std::unexpected(exact.error());
        if (trimmed_text(*exact, "contact_id") != contact || trimmed_text(*exact, "message_id") != target)
            return std::unexpected(Failure::from("That message could not be opened in this conversation."));
        messages.push_back(normalize_history_row(*exact));
        // Only a merge sorts: the exact message lands in time order.
        std::vector<Json> rows(std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
        std::ranges::stable_sort(rows, {}, [](Json const& row) { return history_created_at(row); });
        messages = Json(std::move(rows));
    }
    attach_send_quotas(record, messages);
    return answer;
}

}
