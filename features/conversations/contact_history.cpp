#include "features/conversations/contact_history.h"
#include "common/json_text.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/conversations/history_rows.h"
#include "features/devices/operation_quota.h"
#include "features/transfers/send_quota.h"

#include <algorithm>
#include <map>
#include <vector>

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

// A failed send of the owner's, on the history row's own fields.
bool qualifies_for_quota(Json const& message)
{
    auto direction = common::string_at(message, "direction");
    auto delivery = history_delivery(message);
    auto message_id = common::string_at(message, "message_id");
    return direction == "outgoing" && delivery.find("fail") != std::string::npos && message_id && !message_id->empty();
}

// The allowance views of the failed sends nearest the newest end of `order`
// (positions in `messages`). The ids reach the route only through the path
// builder, which percent-encodes them.
std::map<std::size_t, std::optional<devices::OperationQuotaAnswer>> send_quotas(
    daemon_link::RegistryRecord const& record, Json const& messages, std::vector<std::size_t> const& order)
{
    std::map<std::size_t, std::optional<devices::OperationQuotaAnswer>> quotas;
    for (auto at = order.rbegin(); at != order.rend() && quotas.size() < kSendQuotaReadsPerHistory; ++at) {
        auto const& message = messages[*at];
        if (!qualifies_for_quota(message))
            continue;
        auto path = devices::operation_quota_path_by("message_id", message["message_id"].get_ref<std::string const&>());
        quotas.emplace(*at, devices::read_operation_quota_at(record, path));
    }
    return quotas;
}

Json take_list(Json& payload, char const* key)
{
    if (payload.is_object())
        if (auto found = payload.find(key); found != payload.end() && found->is_array())
            return std::move(*found);
    return Json::array();
}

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
    // The messages are read one row at a time rather than as part of a tree
    // of the whole payload, and stay the daemon's rows until each is written
    // for the page: the row fields the choices below read are the daemon's
    // own, unchanged.
    auto page = daemon_link::daemon_read_tool_list(
        record, "message_history", Json { { "contact_id", contact } }, kHistoryToolLimit, "messages",
        [](Json const& payload, common::JsonRows& rows) -> std::expected<Json, Failure> {
            Json read = payload;
            Json messages = Json::array();
            rows.each([&](Json& row) { messages.push_back(std::move(row)); });
            read["messages"] = std::move(messages);
            return read;
        });
    if (!page)
        return std::unexpected(page.error());
    auto messages = take_list(*page, "messages");
    auto connection_events = normalize_connection_events(list_at(*page, "connection_events"));
    auto skill_activities = normalize_skill_activities(list_at(*page, "skill_activities"));
    auto file_offer_activities = normalize_file_offer_activities(list_at(*page, "file_offer_activities"));
    *page = Json();

    std::vector<std::size_t> order(messages.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto target = std::string(daemon_link::trim_unicode(message_id));
    if (!target.empty() && !holds_message(messages, target)) {
        auto exact = daemon_link::daemon_read_tool_call(record, "message_get", Json { { "message_id", target } },
                                                        kHistoryToolLimit);
        if (!exact)
            return std::unexpected(exact.error());
        if (trimmed_text(*exact, "contact_id") != contact || trimmed_text(*exact, "message_id") != target)
            return std::unexpected(Failure::from("That message could not be opened in this conversation."));
        messages.push_back(std::move(*exact));
        order.push_back(order.size());
        // Only a merge sorts: the exact message lands in time order.
        std::ranges::stable_sort(order, {}, [&](std::size_t at) { return history_created_at(messages[at]); });
    }
    auto quotas = send_quotas(record, messages, order);

    common::JsonTextWriter out;
    out.text("{");
    out.key("orvik_id");
    out.value(bot->orvik_id);
    out.text(",");
    out.key("contact_id");
    out.value(contact);
    out.text(",");
    out.key("messages");
    out.text("[");
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto& message = messages[order[i]];
        if (i)
            out.text(",");
        // A row with an allowance to add is built whole; every other row is
        // written as it is read.
        if (auto quota = quotas.find(order[i]); quota != quotas.end()) {
            out.value(transfers::with_send_quota(normalize_history_row(message), quota->second));
        } else {
            common::RowText row(out);
            write_history_row(row, message);
            row.close();
        }
        message = Json();
    }
    out.text("]");
    messages = Json();
    out.text(",");
    out.key("connection_events");
    out.value(connection_events);
    out.text(",");
    out.key("skill_activities");
    out.value(skill_activities);
    out.text(",");
    out.key("file_offer_activities");
    out.value(file_offer_activities);
    out.text("}");
    return std::move(out).finish();
}

}
