#include "features/conversations/mark_read.h"
#include "features/conversations/conversation_summaries.h"
#include "common/text.h"
#include "daemon_link/transport.h"

#include <chrono>

namespace quillmere::features::conversations {

namespace {

constexpr char kChooseConversation[] = "Choose a conversation to mark read.";
constexpr char kBadReadTime[] = "That read time isn't valid — try marking the conversation read again.";

std::int64_t now_unix_secs()
{
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return now.count() < 0 ? 0 : now.count();
}

bool is_upgrade_refusal(Json const& answer)
{
    Json const* error = error_member(answer, "code");
    Json const* reason = error_member(answer, "reason");
    return error && reason && error->is_number_integer() && error->get<std::int64_t>() == 4090
        && reason->is_string() && reason->get<std::string>() == "upgrade_required";
}

}

Json const* error_member(Json const& answer, std::string_view key)
{
    if (!answer.is_object())
        return nullptr;
    auto error = answer.find("error");
    if (error == answer.end() || !error->is_object())
        return nullptr;
    auto found = error->find(std::string(key));
    return found == error->end() ? nullptr : &*found;
}

bool read_time_in_range(std::int64_t read_at, std::int64_t now_unix_secs)
{
    return read_at >= 0 && read_at <= (now_unix_secs < 0 ? 0 : now_unix_secs) + 300;
}

std::expected<Json, std::string> conversation_mark_read_body(std::string_view kind, std::string_view id,
                                                             std::optional<std::int64_t> read_at,
                                                             std::int64_t now)
{
    auto trimmed_kind = common::trim(kind);
    auto trimmed_id = common::trim(id);
    if ((trimmed_kind != "group" && trimmed_kind != "contact") || trimmed_id.empty())
        return std::unexpected(kChooseConversation);
    if (read_at && !read_time_in_range(*read_at, now))
        return std::unexpected(kBadReadTime);
    Json body = Json::object();
    body["conversation_kind"] = std::string(trimmed_kind);
    body["conversation_id"] = std::string(trimmed_id);
    if (read_at)
        body["read_at"] = *read_at;
    return body;
}

std::expected<Json, std::string> legacy_mark_read_request(daemon_link::RegistryRecord const& record,
                                                          std::string_view path, std::string const& body)
{
    auto answer = daemon_link::request_text_with_status(record, "POST", path, body, std::chrono::seconds(6));
    if (!answer)
        return std::unexpected(answer.error());
    auto [status, text] = std::move(*answer);
    auto trimmed = common::trim(text);
    if (status < 200 || status > 299) {
        auto parsed = common::parse_json(trimmed);
        if (status == 409 && parsed && parsed->is_object() && is_upgrade_refusal(*parsed))
            return std::unexpected(kReadUpgradeRequired);
        return std::unexpected("daemon returned HTTP " + std::to_string(status));
    }
    return daemon_link::read_daemon_answer(trimmed);
}

std::expected<Json, std::string> desktop_conversation_mark_read_blocking(std::string const& orvik_id,
                                                                         std::string const& kind,
                                                                         std::string const& id,
                                                                         std::optional<std::int64_t> read_at)
{
    auto body = conversation_mark_read_body(kind, id, read_at, now_unix_secs());
    if (!body)
        return std::unexpected(body.error());
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto result = legacy_mark_read_request(*record, "/api/v1/conversation/mark-read", common::dump_json(*body));
    if (!result)
        return std::unexpected(result.error());
    CONVERSATION_SUMMARIES_CACHE().empty();
    Json answer = Json::object();
    answer["orvik_id"] = record->orvik_id.value_or(orvik_id);
    answer["result"] = std::move(*result);
    return answer;
}

}
