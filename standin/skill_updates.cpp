/*
 * Serves skill subscriptions as tools and skill updates as routes, each from its own JSON file in
 * the data folder. The two changing paths, revoke and decide, work alike: take the lock, read the
 * file, alter the matching row in place, write the whole file back and answer. Listing takes no
 * lock. Whether an update is still held steers both the listing and what decide allows.
 */
#include "standin/skill_updates.h"
#include "standin/store.h"
#include "standin/control.h"

#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>

namespace quillmere::standin {

namespace fs = std::filesystem;
using common::Json;

namespace {

fs::path subscriptions_path(fs::path const& data_dir) { return data_dir / "skill-subscriptions.json"; }
fs::path updates_path(fs::path const& data_dir) { return data_dir / "skill-updates.json"; }

Json revoke(fs::path const& data_dir, Json const& arguments)
{
    auto id = common::string_at(arguments, "subscription_id").value_or("");
    ControlLock lock;
    auto file = read_object(subscriptions_path(data_dir));
    // "rows" is used only when the file has it and lacks "subscriptions"; with both or neither the
    // key is "subscriptions".
    auto key = file.contains("subscriptions") || !file.contains("rows") ? "subscriptions" : "rows";
    // The row is a reference into file, so the edits below are part of what gets written. A copy
    // would lose them.
    for (auto& row : list_in(file, key)) {
        // An empty optional differs from any string, even "", so a row without an id isn't matched
        // by a request that names none.
        if (common::string_at(row, "subscription_id") != id)
            continue;
        row["state"] = "revoked";
        row["can_stop_updates"] = false;
        (void)common::write_file_atomically(subscriptions_path(data_dir), common::dump_json_pretty(file));
        return Json { { "status", "revoked" }, { "subscription_id", id } };
    }
    return refusal("subscription_not_found", "That subscription is not followed here.");
}

bool held(Json const& row) { return common::string_at(row, "status") == "held_needs_decision"; }

Json list_updates(fs::path const& data_dir, Json const& body)
{
    auto file = read_object(updates_path(data_dir));
    auto const& rows = list_in(file, "updates");
    // Only the exact word "all" widens the list; any other status, or none, gives the held
    // updates.
    bool all = common::string_at(body, "status") == "all";
    std::size_t limit = 50;
    // Zero, negative and non-integer limits keep the default of 50.
    if (body.contains("limit") && body["limit"].is_number_integer() && body["limit"].get<std::int64_t>() > 0)
        limit = static_cast<std::size_t>(body["limit"].get<std::int64_t>());
    Json out = Json::object();
    Json chosen = Json::array();
    for (auto const& row : rows)
        if ((all || held(row)) && chosen.size() < limit)
            chosen.push_back(row);
    // Counts what is returned, while held_count covers the whole file: 60 held rows with no limit
    // give 50 and 60. It has to be read before chosen is moved away below.
    out["count"] = chosen.size();
    out["held_count"] = std::count_if(rows.begin(), rows.end(), held);
    out["updates"] = std::move(chosen);
    return out;
}

void decide(int fd, fs::path const& data_dir, Json const& body)
{
    auto id = common::string_at(body, "update_id").value_or("");
    auto decision = common::string_at(body, "decision").value_or("");
    // Checked before the lock is taken, so a malformed decision neither waits nor reads the file.
    if (decision != "install" && decision != "skip")
        return send_json_answer(fd, 400, refusal("invalid_decision", "Say install or skip."));
    ControlLock lock;
    auto file = read_object(updates_path(data_dir));
    for (auto& row : list_in(file, "updates")) {
        if (common::string_at(row, "update_id") != id)
            continue;
        auto name = common::string_at(row, "skill_name").value_or("this skill");
        // The first decision stands. A second one, even the opposite, gets the status already
        // stored with a 200, and the file isn't written.
        if (!held(row))
            return send_json_answer(fd, 200, Json { { "status", row.value("status", "") }, { "update_id", id },
                                          { "message", "That update was already decided." } });
        // Applies to install alone. A missing "inspectable" counts as false and blocks, while a
        // missing "pi_blocked" doesn't. The row stays held, so the update can still be skipped
        // afterwards.
        if (decision == "install" && (row.value("pi_blocked", false) == true || row.value("inspectable", false) != true))
            return send_json_answer(fd, 409, refusal("install_refused", "This update didn't pass its checks, so it can't be installed."));
        // Either value takes the row out of the held state, which is what stops a later call from
        // deciding it again.
        row["status"] = decision == "install" ? "installed_by_owner" : "declined";
        row["decided_at"] = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        (void)common::write_file_atomically(updates_path(data_dir), common::dump_json_pretty(file));
        auto message = decision == "install" ? "Installed the new version of “" + name + "”."
                                             : "Skipped — “" + name + "” stays on the version you have.";
        return send_json_answer(fd, 200, Json { { "status", row["status"] }, { "update_id", id }, { "message", message } });
    }
    send_json_answer(fd, 404, refusal("update_not_found", "That update is not here."));
}

}

// Answers nullopt for a tool it doesn't know, which differs from a refusal: revoke with an unknown
// id does return a payload.
std::optional<Json> skill_subscription_tool(fs::path const& data_dir, std::string const& tool, Json const& arguments)
{
    if (tool == "skill_subscribe_list")
        return read_object(subscriptions_path(data_dir));
    if (tool == "skill_subscribe_revoke")
        return revoke(data_dir, arguments);
    return std::nullopt;
}

bool skill_update_route(int fd, fs::path const& data_dir, std::string_view method, std::string_view path,
                        std::string_view body)
{
    if (method != "POST" || (path != "/api/v1/skill/updates" && path != "/api/v1/skill/updates/decide"))
        return false;
    auto parsed = common::parse_json(body);
    // Anything but an object becomes an empty request, which lists the held updates on one route
    // and is refused as invalid_decision on the other.
    Json request = parsed && parsed->is_object() ? *parsed : Json::object();
    if (path == "/api/v1/skill/updates")
        send_json_answer(fd, 200, list_updates(data_dir, request));
    else
        decide(fd, data_dir, request);
    return true;
}

}
