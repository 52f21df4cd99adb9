#include "features/conversations/message_search.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "gateway/diagnostics.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere::features::conversations {

namespace {

std::size_t scalar_count(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

std::string text_or_empty(Json const& object, std::string_view key)
{
    return common::string_at(object, key).value_or("");
}

// The member's value when the object has it.
std::optional<Json> value_at(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(key);
    return found == object.end() ? std::nullopt : std::optional<Json>(*found);
}

std::int64_t created_at_key(Json const& row)
{
    auto value = value_at(row, "created_at");
    if (!value || !value->is_number_integer())
        return 0;
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return INT64_MAX;
    return value->get<std::int64_t>();
}

bool kept_source(Json const& row)
{
    auto source = value_at(row, "source");
    if (!source || !source->is_string())
        return true;
    auto const& text = source->get_ref<std::string const&>();
    return text.empty() || text == "messages";
}

struct Leg {
    std::expected<Json, std::string> outcome { std::unexpected(std::string()) };
};

}

std::uint64_t effective_search_limit(std::optional<std::uint64_t> limit)
{
    if (!limit)
        return kSearchLimitMax;
    if (*limit == 0)
        return 1;
    return std::min(*limit, kSearchLimitMax);
}

Json message_search_rows(std::string const& orvik_id, Json const& payload)
{
    Json rows = Json::array();
    auto results = value_at(payload, "results");
    if (!results || !results->is_array())
        return rows;
    for (auto const& result : *results) {
        if (!kept_source(result))
            continue;
        Json row = Json::object();
        row["orvik_id"] = orvik_id;
        row["message_id"] = text_or_empty(result, "message_id");
        row["contact_id"] = text_or_empty(result, "contact_id");
        row["direction"] = text_or_empty(result, "direction");
        auto snippet = text_or_empty(result, "match_snippet");
        row["match_snippet"] = daemon_link::is_blank_unicode(snippet) ? std::string() : snippet;
        row["created_at"] = value_at(result, "created_at").value_or(Json(nullptr));
        row["source"] = "messages";
        if (orvik_id.empty() || row["message_id"].get_ref<std::string const&>().empty()
            || row["contact_id"].get_ref<std::string const&>().empty())
            continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

Json finalize_message_search_rows(Json rows, std::uint64_t limit)
{
    std::vector<Json> sorted;
    sorted.reserve(rows.size());
    for (auto& row : rows)
        sorted.push_back(std::move(row));
    std::stable_sort(sorted.begin(), sorted.end(), [](Json const& a, Json const& b) {
        auto at_a = created_at_key(a);
        auto at_b = created_at_key(b);
        if (at_a != at_b)
            return at_a > at_b;
        auto orvik_a = text_or_empty(a, "orvik_id");
        auto orvik_b = text_or_empty(b, "orvik_id");
        if (orvik_a != orvik_b)
            return orvik_a < orvik_b;
        return text_or_empty(a, "message_id") < text_or_empty(b, "message_id");
    });
    Json out = Json::array();
    std::set<std::pair<std::string, std::string>> seen;
    for (auto& row : sorted) {
        if (out.size() >= limit)
            break;
        if (!seen.emplace(text_or_empty(row, "orvik_id"), text_or_empty(row, "message_id")).second)
            continue;
        out.push_back(std::move(row));
    }
    return out;
}

std::expected<Json, std::string> search_messages_on_bot(daemon_link::ProjectionBot const& bot, std::string const& query,
                                                        std::uint64_t limit, std::chrono::milliseconds time_limit)
{
    Json arguments = Json::object();
    arguments["query"] = query;
    arguments["source"] = "messages";
    arguments["limit"] = limit;
    auto record = daemon_link::registry_record_for_projection_bot(bot);
    auto payload = daemon_link::daemon_tool_call(record, "message_search", arguments, time_limit);
    if (!payload)
        return std::unexpected(payload.error());
    return message_search_rows(bot.orvik_id, *payload);
}

std::expected<Json, std::string> message_search_blocking(daemon_link::ProjectionLive& live, std::string const& query,
                                                         std::optional<std::uint64_t> limit,
                                                         std::chrono::milliseconds time_limit)
{
    auto trimmed = std::string(daemon_link::trim_unicode(query));
    if (scalar_count(trimmed) < 2)
        return std::unexpected(std::string(kSearchTooShort));
    auto effective = effective_search_limit(limit);
    auto snapshot = daemon_link::build_snapshot(live);
    if (!snapshot)
        return std::unexpected(snapshot.error());
    std::vector<daemon_link::ProjectionBot> bots;
    for (auto const& row : snapshot->roster)
        if (!row.archived)
            bots.push_back(row);

    Json collected = Json::array();
    Json errors = Json::array();
    for (std::size_t start = 0; start < bots.size(); start += kSearchBatch) {
        auto end = std::min(bots.size(), start + kSearchBatch);
        std::vector<Leg> legs(end - start);
        {
            // Joined before the next batch starts, so at most one batch of
            // daemon searches is ever in flight. A thread that cannot be
            // started ends the whole search as a stopped worker.
            std::vector<std::jthread> threads;
            threads.reserve(legs.size());
            for (std::size_t i = start; i < end; ++i)
                threads.emplace_back([bot = bots[i], &trimmed, effective, time_limit, &leg = legs[i - start]]() mutable {
                    try {
                        leg.outcome = search_messages_on_bot(bot, trimmed, effective, time_limit);
                    } catch (...) {
                        leg.outcome = std::unexpected(std::string("Message search was interrupted."));
                    }
                });
        }
        for (std::size_t i = start; i < end; ++i) {
            auto& outcome = legs[i - start].outcome;
            auto const& orvik_id = bots[i].orvik_id;
            if (!outcome) {
                gateway::diagnostic_trace("message-search", orvik_id + ": " + outcome.error());
                Json failure = Json::object();
                failure["orvik_id"] = orvik_id;
                failure["message"] = kOrvikNotSearched;
                errors.push_back(std::move(failure));
                continue;
            }
            for (auto& row : *outcome)
                collected.push_back(std::move(row));
        }
    }

    Json answer = Json::object();
    answer["query"] = trimmed;
    answer["results"] = finalize_message_search_rows(std::move(collected), effective);
    answer["searched_orviks"] = static_cast<std::uint64_t>(bots.size());
    answer["failed_orviks"] = static_cast<std::uint64_t>(errors.size());
    answer["partial"] = !errors.empty();
    answer["errors"] = std::move(errors);
    return answer;
}

}
