/*
 * Lists the updates an orvik's daemon holds for followed skills and sends the owner's decision on
 * one. Each command finds the orvik in the projection, takes its registry record as the address
 * and posts a JSON body to an owner route. The body builders and row normalizers touch neither the
 * projection nor the network, so argument rules and row shape can be changed apart from the
 * transport. The list is reshaped into fixed rows, while the reply to a decision is passed on
 * whole.
 */
#include "features/roster/skill_updates.h"
#include "features/roster/daemon_rows.h"

#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"

#include <algorithm>

namespace quillmere::features::roster {

using common::Json;

namespace {

// The daemon's own figure when it is a whole number of zero or more.
Json daemon_count(Json const& answer, char const* key)
{
    // Unsigned is tested first because a figure above the signed 64-bit range would not survive
    // the get below. So 7 stays 7, while -1, 2.5 and "7" all become 0.
    auto value = row_free(answer, key);
    if (value.is_number_unsigned())
        return value;
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return value;
    return 0;
}

// The registry record of the snapshot's row: the owner routes are addressed
// through the registry, never by starting a resting orvik.
std::expected<std::pair<std::string, daemon_link::RegistryRecord>, std::string> orvik_address(
    daemon_link::ProjectionLive& live, std::string const& orvik_id)
{
    // Two lookups that can each fail: the projection confirms the orvik, then the registry gives
    // its address. The id returned is the one of the projection's row.
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto record = daemon_link::record_for_orvik(bot->orvik_id);
    if (!record)
        return std::unexpected(record.error());
    return std::pair { bot->orvik_id, std::move(*record) };
}

}

Json skill_updates_body(std::optional<std::string> const& status, std::optional<std::int64_t> limit)
{
    Json body = Json::object();
    // Unusable filters are dropped, not reported, which leaves the choice to the daemon: " held "
    // is sent as "held", but "Held" is left out because the match is exact.
    if (status) {
        std::string wanted(daemon_link::trim_unicode(*status));
        if (wanted == "all" || wanted == "held")
            body["status"] = wanted;
    }
    // A limit of 25 goes as 25 and 800 goes as 500, while 0 or -5 sends no limit at all.
    if (limit && *limit > 0)
        body["limit"] = std::min(*limit, kSkillUpdatesMaxLimit);
    return body;
}

std::expected<Json, std::string> skill_update_decide_body(std::string const& update_id, std::string const& decision)
{
    std::string id(daemon_link::trim_unicode(update_id));
    if (id.empty())
        return std::unexpected(kPickUpdateFirst);
    // Matched exactly after trimming, so "Install" is refused. Unlike the list's filters, a bad
    // value stops the call, as the daemon must not be left to guess a decision.
    std::string choice(daemon_link::trim_unicode(decision));
    if (choice != "install" && choice != "skip")
        return std::unexpected(kChooseInstallOrSkip);
    Json body = Json::object();
    body["update_id"] = id;
    body["decision"] = choice;
    return body;
}

Json skill_update_row(Json const& element)
{
    Json row = Json::object();
    for (auto key : { "update_id", "subscription_id", "contact_id", "from", "skill_name", "catalog_id" })
        row[key] = row_text(element, key);
    row["arrived_at"] = row_free(element, "arrived_at");
    row["at_label"] = row_text(element, "at_label");
    row["status"] = row_text(element, "status");
    // An older daemon names the label `verdict`; `preview` wins when it is a text.
    auto preview = row_free(element, "preview");
    // The test is for a text, not for content: an empty `preview` still wins over a filled
    // `verdict`.
    row["preview"] = preview.is_string() ? preview : row_text(element, "verdict");
    for (auto key : { "pi_blocked", "inspectable", "adds_permissions" })
        row[key] = row_flag(element, key);
    row["changes"] = row_free(element, "changes");
    row["wants"] = row_text(element, "wants");
    row["decided_at"] = row_free(element, "decided_at");
    row["last_error"] = row_text(element, "last_error");
    return row;
}

Json normalize_skill_update_rows(Json const& list)
{
    Json rows = Json::array();
    if (!list.is_array())
        return rows;
    for (auto const& element : list) {
        auto row = skill_update_row(element);
        // Rows without an id are dropped, since a decision must name one. The id has to be a
        // string in the row for get_ref to work.
        if (!row["update_id"].get_ref<std::string const&>().empty())
            rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<Json, std::string> desktop_skill_updates(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                       std::optional<std::string> const& status,
                                                       std::optional<std::int64_t> limit)
{
    auto address = orvik_address(live, orvik_id);
    if (!address)
        return std::unexpected(address.error());
    auto body = common::dump_json(skill_updates_body(status, limit));
    auto answer = daemon_link::request_json(address->second, "POST", "/api/v1/skill/updates", body, kSkillUpdatesLimit);
    if (!answer)
        return std::unexpected(answer.error());
    Json out = Json::object();
    out["orvik_id"] = address->first;
    // Both figures are the daemon's and are not recounted, so they can differ from the rows below:
    // with a count of 3 and one row dropped for its empty id, the page gets 3 and two updates.
    out["count"] = daemon_count(*answer, "count");
    out["held_count"] = daemon_count(*answer, "held_count");
    auto const* list = answer_list(*answer, "updates");
    out["updates"] = list ? normalize_skill_update_rows(*list) : Json::array();
    return out;
}

std::expected<Json, std::string> desktop_skill_update_decide(daemon_link::ProjectionLive& live,
                                                             std::string const& orvik_id, std::string const& update_id,
                                                             std::string const& decision)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    // Checked between the two lookups, so a bad argument is reported after an unknown orvik but
    // before a registry failure. Calling orvik_address here would do both lookups at once and
    // change which error comes first.
    auto body = skill_update_decide_body(update_id, decision);
    if (!body)
        return std::unexpected(body.error());
    auto record = daemon_link::record_for_orvik(bot->orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto answer = daemon_link::request_json(*record, "POST", "/api/v1/skill/updates/decide", common::dump_json(*body),
                                            kSkillUpdateDecideLimit);
    if (!answer)
        return std::unexpected(answer.error());
    Json out = Json::object();
    out["orvik_id"] = bot->orvik_id;
    // Taken from the body, so the caller sees the trimmed id that was really sent.
    out["update_id"] = (*body)["update_id"];
    out["result"] = std::move(*answer);
    return out;
}

}
