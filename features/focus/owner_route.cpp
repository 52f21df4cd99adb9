#include "features/focus/owner_route.h"
#include "daemon_link/transport.h"
#include "gateway/runners.h"
#include "common/text.h"

#include <algorithm>

namespace quillmere::features::focus {

namespace {

using common::Json;

OwnerLineAnswer lost(std::string error, std::string const& orvik_id)
{
    Json answer = Json::object();
    answer["outcome"] = "transport_lost";
    answer["error"] = std::move(error);
    answer["orvik_id"] = orvik_id;
    return answer;
}

Json text_or_null(Json const& object, char const* key)
{
    if (object.is_object()) {
        auto found = object.find(key);
        if (found != object.end() && found->is_string())
            return *found;
    }
    return nullptr;
}

// A status outside 2xx. The daemon's error object is read where it stands
// ("error": {...}); a body that is not JSON or carries no code still gives
// a refusal, and on a 404 says the route is missing.
OwnerLineAnswer refusal(std::uint16_t status, std::string const& text, std::string const& orvik_id)
{
    auto parsed = common::parse_json(common::trim(text));
    Json error = parsed && parsed->is_object() && (*parsed)["error"].is_object() ? (*parsed)["error"] : Json::object();
    Json code = text_or_null(error, "code");
    Json reason = text_or_null(error, "reason");
    Json message = text_or_null(error, "message");
    if (message.is_null() && parsed && parsed->is_object() && (*parsed)["error"].is_string())
        message = (*parsed)["error"];
    Json answer = Json::object();
    answer["outcome"] = reason == Json("client_operation_conflict") ? "conflict" : "refused";
    answer["code"] = code;
    answer["reason"] = reason;
    answer["message"] = message;
    answer["can_retry"] = error.contains("can_retry") && error["can_retry"].is_boolean() && error["can_retry"].get<bool>();
    if (error.contains("detail") && error["detail"].is_object())
        answer["detail"] = error["detail"];
    if (status == 404 && code.is_null())
        answer["route_missing"] = true;
    answer["orvik_id"] = orvik_id;
    return answer;
}

}

OwnerLineAnswer focus_owner_request_until(daemon_link::RegistryRecord const& record, std::string const& orvik_id,
                                          std::string_view route, Json const& body, std::chrono::milliseconds limit,
                                          std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return lost("the request's deadline passed before it was sent", orvik_id);
        limit = std::min(limit, left);
    }
    auto text = common::dump_json(body);
    auto exchanged = daemon_link::request_text_with_status(record, "POST", route, text, limit);
    if (!exchanged)
        return lost(exchanged.error(), orvik_id);
    auto const& [status, answer_text] = *exchanged;
    if (status < 200 || status > 299)
        return refusal(status, answer_text, orvik_id);
    auto parsed = daemon_link::parse_json_with_reason(common::trim(answer_text));
    if (!parsed)
        return lost("parse daemon response: " + parsed.error(), orvik_id);
    Json answer = Json::object();
    if (parsed->is_object())
        answer = std::move(*parsed);
    else
        answer["data"] = std::move(*parsed);
    answer["outcome"] = "answered";
    answer["orvik_id"] = orvik_id;
    return answer;
}

void focus_owner_read(std::string orvik_id, std::string route, Json body, platform::Reply reply)
{
    gateway::desktop_blocking(
        "focus read",
        [orvik_id = std::move(orvik_id), route = std::move(route),
         body = std::move(body)]() -> std::expected<Json, std::string> {
            auto record = daemon_link::record_for_orvik(orvik_id);
            if (!record)
                return std::unexpected(record.error());
            return focus_owner_request_until(*record, orvik_id, route, body, kOwnerReadLimit);
        },
        std::move(reply));
}

}
