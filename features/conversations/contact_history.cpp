#include "features/conversations/contact_history.h"
#include "common/json_text.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/conversations/history_rows.h"
#include "features/devices/operation_quota.h"
#include "features/transfers/send_quota.h"

#include <algorithm>
#include <map>
#include <optional>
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

// The member's text where it stands, in a row of either form.
template<typename Source>
std::optional<std::string_view> text_at(Source const& value, std::string_view key)
{
    auto found = common::json_find(value, key);
    return found ? common::json_text(*found) : std::nullopt;
}

template<typename Source>
std::string trimmed_text(Source const& value, std::string_view key)
{
    auto text = text_at(value, key);
    return text ? std::string(daemon_link::trim_unicode(*text)) : std::string();
}

// A failed send of the owner's, on the history row's own fields.
template<typename Source>
bool qualifies_for_quota(Source const& message)
{
    auto direction = text_at(message, "direction");
    auto delivery = history_delivery(message);
    auto message_id = text_at(message, "message_id");
    return direction == "outgoing" && delivery.find("fail") != std::string::npos && message_id && !message_id->empty();
}

// One message as it was written for the page: where its row stands in the
// answer, its time, and for a failed send of the owner's the daemon's row
// itself, which gets its allowance added.
struct WrittenMessage {
    std::size_t from = 0;
    std::size_t to = 0;
    std::int64_t created_at = 0;
    std::optional<Json> failed_send;
};

template<typename Source>
WrittenMessage write_message(common::JsonTextWriter& out, Source const& message)
{
    WrittenMessage written;
    written.from = out.size();
    common::RowText row(out);
    write_history_row(row, message);
    row.close();
    written.to = out.size();
    written.created_at = history_created_at(message);
    if (qualifies_for_quota(message))
        written.failed_send = common::json_tree(message);
    return written;
}

// The allowance views of the failed sends nearest the newest end of `order`
// (positions in `messages`). The ids reach the route only through the path
// builder, which percent-encodes them.
std::map<std::size_t, std::optional<devices::OperationQuotaAnswer>> send_quotas(
    daemon_link::RegistryRecord const& record, std::vector<WrittenMessage> const& messages,
    std::vector<std::size_t> const& order)
{
    std::map<std::size_t, std::optional<devices::OperationQuotaAnswer>> quotas;
    for (auto at = order.rbegin(); at != order.rend() && quotas.size() < kSendQuotaReadsPerHistory; ++at) {
        auto const& message = messages[*at].failed_send;
        if (!message)
            continue;
        auto path = devices::operation_quota_path_by("message_id", (*message)["message_id"].get_ref<std::string const&>());
        quotas.emplace(*at, devices::read_operation_quota_at(record, path));
    }
    return quotas;
}

// The answer's end after its messages.
Json finish_history(common::JsonTextWriter& out, Json const& connection_events, Json const& skill_activities,
                    Json const& file_offer_activities)
{
    out.text("]");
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
    auto target = std::string(daemon_link::trim_unicode(message_id));
    // Each message is written for the page as it is read, never kept as a
    // tree of the whole history: what the choices below read of it is kept
    // beside its row's place in the answer.
    common::JsonTextWriter out;
    std::size_t rows_at = 0;
    std::vector<WrittenMessage> messages;
    bool holds_target = false;
    auto page = daemon_link::daemon_read_tool_list(
        record, "message_history", Json { { "contact_id", contact } }, kHistoryToolLimit, "messages",
        [&](Json const& payload, common::JsonRows& rows) -> std::expected<Json, Failure> {
            // A list whose bytes the cuts refused is written again from the
            // whole read.
            out.truncate(0);
            messages.clear();
            holds_target = false;
            out.member('{', "orvik_id", bot->orvik_id);
            out.member(',', "contact_id", contact);
            out.text(",");
            out.key("messages");
            out.text("[");
            out.reserve(out.size() + rows.bytes());
            rows_at = out.size();
            rows.each_row([&](auto const& row) {
                if (!messages.empty())
                    out.text(",");
                messages.push_back(write_message(out, row));
                holds_target = holds_target || (!target.empty() && trimmed_text(row, "message_id") == target);
            });
            return payload;
        });
    if (!page)
        return std::unexpected(page.error());
    auto connection_events = normalize_connection_events(list_at(*page, "connection_events"));
    auto skill_activities = normalize_skill_activities(list_at(*page, "skill_activities"));
    auto file_offer_activities = normalize_file_offer_activities(list_at(*page, "file_offer_activities"));
    *page = Json();

    std::vector<std::size_t> order(messages.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (!target.empty() && !holds_target) {
        auto exact = daemon_link::daemon_read_tool_call(record, "message_get", Json { { "message_id", target } },
                                                        kHistoryToolLimit);
        if (!exact)
            return std::unexpected(exact.error());
        if (trimmed_text(*exact, "contact_id") != contact || trimmed_text(*exact, "message_id") != target)
            return std::unexpected(Failure::from("That message could not be opened in this conversation."));
        if (!messages.empty())
            out.text(",");
        messages.push_back(write_message(out, *exact));
        order.push_back(order.size());
        // Only a merge sorts: the exact message lands in time order.
        std::ranges::stable_sort(order, {}, [&](std::size_t at) { return messages[at].created_at; });
    }
    auto quotas = send_quotas(record, messages, order);

    // The rows stand as read unless a merge moved one or an allowance is
    // added to one: then they are written again in their order.
    bool in_order = std::ranges::is_sorted(order);
    if (!in_order || !quotas.empty()) {
        auto first = std::move(out).finish();
        auto written = common::prewritten_json_text(first);
        std::string_view rows = written->substr(rows_at);
        common::JsonTextWriter again;
        again.reserve(written->size());
        again.text(written->substr(0, rows_at));
        for (std::size_t i = 0; i < order.size(); ++i) {
            auto const& message = messages[order[i]];
            if (i)
                again.text(",");
            if (auto quota = quotas.find(order[i]); quota != quotas.end())
                again.value(transfers::with_send_quota(normalize_history_row(*message.failed_send), quota->second));
            else
                again.text(rows.substr(message.from - rows_at, message.to - message.from));
        }
        return finish_history(again, connection_events, skill_activities, file_offer_activities);
    }
    return finish_history(out, connection_events, skill_activities, file_offer_activities);
}


}
