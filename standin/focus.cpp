/*
 * Serves the POST routes under one prefix from a plan store that is loaded under a lock for each
 * request. focus_route picks a handler, which works on the store in memory and returns a Reply;
 * for a write route the store is saved before that Reply is sent. A plan normally goes through
 * save, card, confirm and activate, and after that control and archive. These steps carry the
 * generation the client last saw and are refused when it differs from the plan's, which save,
 * activate, control and archive raise by one. Due times are worked out in the plan's own zone with
 * date(1).
 */
#include "standin/focus.h"
#include "standin/store.h"
#include "standin/control.h"
#include "standin/owner_line.h"
#include "common/files.h"
#include "common/json.h"
#include "common/process.h"
#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <set>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr std::string_view kFocusPrefix = "/api/v1/focus/";
constexpr std::int64_t kMaxUnarchived = 5;
constexpr std::int64_t kHistoryPageMax = 50;

constexpr Store kFocusPlans { "focus-plans.json", "focus-plans.lock" };

// Gives the store the shape the handlers rely on, since they index plans, cards and authorizations
// without checking. A "plans" value that is not an array is replaced by an empty one.
Json read_plans(fs::path const& data_dir)
{
    auto store = kFocusPlans.read(data_dir);
    if (!store["plans"].is_array())
        store["plans"] = Json::array();
    for (auto key : { "cards", "authorizations" })
        object_in(store, key);
    // No handler here raises this number. card hands it out and confirm compares it with the value
    // the client sends back.
    if (!store["revocation_generation"].is_number_integer())
        store["revocation_generation"] = 1;
    return store;
}

// A missing number reads as -1. Plans made by save start at generation 0 and count up, so a
// request without expected_generation does not match them and is answered as a conflict.
std::int64_t integer(Json const& object, char const* key) { return common::integer_at(object, key).value_or(-1); }

std::string upper(std::string value)
{
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (auto& c : value)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return value;
}

// The first two values come from the constants that save, list and history enforce. The others are
// plain literals that are only reported here; card repeats the 14-day default by hand, so the two
// must be changed together.
Json limits()
{
    return Json { { "max_unarchived_focus", kMaxUnarchived },
                  { "history_page_max", kHistoryPageMax },
                  { "repeat_min_interval_secs", 900 },
                  { "rolling_attempt_quota", 24 },
                  { "rolling_window_secs", 86400 },
                  { "default_trial_term_days", 7 },
                  { "review_period_default_days", 14 },
                  { "review_period_min_days", 1 },
                  { "review_period_max_days", 90 },
                  { "long_unreviewed_threshold_days", 30 },
                  { "no_reply_streak_limit", 3 },
                  { "missed_window_secs", 3600 },
                  { "reply_wait_max_secs", 7200 } };
}

// The envelope every list and details answer carries.
Json envelope()
{
    return Json { { "contract_version", 1 }, { "capability", "focus_multi_v1" }, { "backup_includes_focus", false },
                  { "limits", limits() } };
}

// The pointer goes into the store's own array, so changes through it are saved with the store.
// Adding a plan may move the array and leave the pointer dangling.
Json* find_plan(Json& store, std::string const& ref)
{
    for (auto& plan : store["plans"])
        if (text(plan, "focus_ref") == ref)
            return &plan;
    return nullptr;
}

// Returns the first match. save retires older drafts and activate retires the other active
// version, so at most one row should have either status.
Json const* revision_with(Json const& plan, std::string const& status)
{
    for (auto const& row : plan["revisions"])
        if (text(row, "status") == status)
            return &row;
    return nullptr;
}

Json const* revision_by_id(Json const& plan, std::string const& id)
{
    for (auto const& row : plan["revisions"])
        if (text(row, "revision_id") == id)
            return &row;
    return nullptr;
}

// The version the plan shows: its draft, else the one that runs.
Json const* shown_revision(Json const& plan)
{
    if (auto const* draft = revision_with(plan, "draft"))
        return draft;
    return revision_with(plan, "active");
}

std::string summary_of(Json const& content)
{
    auto summary = text(content, "summary");
    if (!summary.empty())
        return summary;
    auto body = text(content, "body");
    return body.size() > 40 ? body.substr(0, 40) + "…" : body;
}

// A zone name the system's zone files know, else UTC.
std::string known_zone(std::string const& zone)
{
    // The name is joined to a directory below, so a leading slash, which would replace that
    // directory, and ".." are refused. "Europe/Paris" passes if its file exists; "Europe" alone is
    // a directory and becomes UTC.
    bool plain = !zone.empty() && zone.size() < 64 && zone.find("..") == std::string::npos && zone.front() != '/'
        && std::all_of(zone.begin(), zone.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '_' || c == '/' || c == '+' || c == '-';
           });
    return plain && fs::is_regular_file(fs::path("/usr/share/zoneinfo") / zone) ? zone : "UTC";
}

// Wall-clock minutes ("YYYY-MM-DD HH:MM") of `zone` as Unix ms, in one run
// of date(1) (zone rules, daylight saving included, are the system's);
// nullopt for a line it cannot read.
std::vector<std::optional<std::int64_t>> zone_minutes_ms(std::string const& zone, std::vector<std::string> const& minutes)
{
    // The result has one entry for each input, in the same order, so a caller that passes one
    // minute may read entry 0 even when the run fails.
    std::vector<std::optional<std::int64_t>> out(minutes.size());
    if (minutes.empty())
        return out;
    std::string lines;
    for (auto const& minute : minutes)
        lines += minute + "\n";
    common::ProcessSpec spec;
    spec.program = "date";
    spec.args = { "-f", "-", "+%s" };
    spec.stdin_data = lines;
    // TZ decides what the minutes mean: "2024-01-15 09:00" is 1705309200 in UTC but 1705276800 in
    // Asia/Tokyo, nine hours earlier.
    spec.set_env = { { "TZ", known_zone(zone) }, { "LC_ALL", "C" } };
    auto run = common::run_process(spec);
    // A run that fails leaves each entry nullopt, which next_due_times treats as no due time.
    if (!run || !run->success())
        return out;
    std::size_t at = 0;
    for (auto& value : out) {
        // Output lines are paired with the inputs by position alone. If the output ends early, the
        // remaining entries stay nullopt.
        auto end = run->out.find('\n', at);
        if (end == std::string::npos)
            break;
        auto line = run->out.substr(at, end - at);
        at = end + 1;
        // The comparison adds 1 to the start when the line begins with a minus sign, so times
        // before 1970 are accepted too. Seconds become milliseconds here.
        if (!line.empty() && std::all_of(line.begin() + (line[0] == '-'), line.end(), [](unsigned char c) { return std::isdigit(c); }))
            value = std::stoll(line) * 1000;
    }
    return out;
}

// The length and the digits are tested before stoi runs, so it cannot throw. "09:05" passes;
// "9:05" and "24:00" do not.
bool clock_time(std::string const& text)
{
    return text.size() == 5 && std::isdigit(static_cast<unsigned char>(text[0])) && std::isdigit(static_cast<unsigned char>(text[1]))
        && text[2] == ':' && std::isdigit(static_cast<unsigned char>(text[3])) && std::isdigit(static_cast<unsigned char>(text[4]))
        && std::stoi(text.substr(0, 2)) < 24 && std::stoi(text.substr(3)) < 60;
}

// "YYYY-MM-DDTHH:MM" as date(1) reads it.
std::optional<std::string> local_minute(Json const& value)
{
    if (!value.is_string())
        return std::nullopt;
    auto text = value.get<std::string>();
    // The length test comes first, so that index 10 exists. Only the separator and the time are
    // checked here, and the date part is left to date(1): "2024-03-05T09:30" becomes "2024-03-05
    // 09:30".
    if (text.size() != 16 || text[10] != 'T' || !clock_time(text.substr(11)))
        return std::nullopt;
    text[10] = ' ';
    return text;
}

std::string utc_day(std::int64_t ms)
{
    // floor rounds down for negative times as well, so -1 ms falls on 1969-12-31; a plain division
    // would round it to 1970-01-01.
    auto days = std::chrono::sys_days(std::chrono::floor<std::chrono::days>(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms))));
    std::chrono::year_month_day ymd(days);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

// The next three times the plan's trigger falls due after `now` in its own
// zone: every day at its times, every interval from its anchor, or its one
// time while it lies ahead.
Json next_due_times(Json const& content, std::int64_t now)
{
    Json out = Json::array();
    auto zone = content.value("timezone", std::string("UTC"));
    auto trigger = content.value("trigger", Json::object());
    auto kind = trigger.is_object() ? trigger.value("kind", std::string()) : std::string();
    // Gives one entry or none: a time equal to now counts as past, as it does for the other kinds.
    if (kind == "once_at") {
        auto at = local_minute(trigger.value("at", Json()));
        auto ms = at ? zone_minutes_ms(zone, { *at })[0] : std::nullopt;
        if (ms && *ms > now)
            out.push_back(*ms);
        return out;
    }
    if (kind == "every_interval") {
        auto anchor = local_minute(trigger.value("anchor", Json()));
        auto every = trigger.value("interval_secs", Json());
        // An interval of zero would divide by zero below, and a negative one would step backwards,
        // so both give no times.
        if (!anchor || !every.is_number_integer() || every.get<std::int64_t>() <= 0)
            return out;
        auto start = zone_minutes_ms(zone, { *anchor })[0];
        if (!start)
            return out;
        auto step = every.get<std::int64_t>() * 1000;
        // Picks the first step strictly after now. With the anchor at 0 s, a step of 900 s and now
        // at 2000 s, 2000 / 900 is 2, so the next is 3 * 900 = 2700 s. At exactly 1800 s the
        // result is 2700 s too. Only the anchor is read in the zone, so a 24-hour interval shifts
        // on the wall clock when daylight saving changes.
        auto next = *start > now ? *start : *start + ((now - *start) / step + 1) * step;
        for (int i = 0; i < 3; ++i)
            out.push_back(next + i * step);
        return out;
    }
    // An unknown or missing kind ends here with an empty list. A trigger that is not an object has
    // an empty kind, so contains is not reached for it.
    if (kind != "daily_at" || !trigger.contains("times") || !trigger["times"].is_array())
        return out;
    // The set drops repeated times and stops at 24 different ones, so date is given at most 5 * 24
    // = 120 lines.
    std::set<std::string> times;
    for (auto const& time : trigger["times"])
        if (time.is_string() && clock_time(time.get<std::string>()) && times.size() < 24)
            times.insert(time.get<std::string>());
    // Days from yesterday to three days ahead in UTC cover today in any zone.
    std::vector<std::string> minutes;
    for (int day = -1; day <= 3; ++day)
        for (auto const& time : times)
            minutes.push_back(utc_day(now + day * 86400000LL) + " " + time);
    std::vector<std::int64_t> due;
    for (auto const& ms : zone_minutes_ms(zone, minutes))
        if (ms && *ms > now)
            due.push_back(*ms);
    // unique removes only neighbouring equals, so the sort has to come first. The loop below also
    // needs the earliest times in front.
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
    for (std::size_t i = 0; i < due.size() && i < 3; ++i)
        out.push_back(due[i]);
    return out;
}

Json projection_of(Json const& plan)
{
    auto state = text(plan, "state");
    // Prefers the version that runs, unlike list_item, which shows the draft first. While a
    // running plan has an unsent edit, the details describe the active version and the list shows
    // the new wording.
    auto const* shown = revision_with(plan, "active");
    if (!shown)
        shown = shown_revision(plan);
    // A plan without a shown version gets empty content, which leads to an empty summary and the
    // zone UTC.
    Json content = shown ? (*shown)["content"] : Json::object();
    Json projection = Json::object();
    projection["contract_version"] = 3;
    projection["state"] = state;
    bool delivered = plan.contains("latest_delivery") && plan["latest_delivery"].is_object();
    // The draft state wins over an earlier delivery: a plan that was sent, stopped and saved again
    // is "saved", though latest_delivery is still reported below.
    projection["layer"] = state == "draft" ? "saved" : delivered ? "sent" : "enabled";
    projection["host_availability"] = "available";
    if (state == "paused")
        projection["pause_reason"] = plan.value("pause_reason", Json("owner_paused"));
    projection["focus_ref"] = plan["focus_ref"];
    projection["state_generation"] = plan["generation"];
    projection["projection_generation"] = plan["generation"];
    projection["summary"] = summary_of(content);
    projection["timezone"] = content.value("timezone", Json("UTC"));
    // In the other states, such as paused or ended, the key is left out altogether.
    if (state == "active" || state == "awaiting_owner")
        projection["next_three_at"] = focus_next_due_times(content, now_ms());
    projection["runs_consumed"] = plan.value("runs_consumed", Json(0));
    if (content.contains("total_runs") && content["total_runs"].is_number_integer())
        projection["total_runs"] = content["total_runs"];
    if (delivered)
        projection["latest_delivery"] = plan["latest_delivery"];
    return projection;
}

// total_runs is null here whatever the plan holds; the kept number appears only in the projection
// that details returns.
Json list_item(std::string const& orvik, Json const& plan)
{
    auto const* shown = shown_revision(plan);
    Json item = Json::object();
    item["orvik_id"] = orvik;
    item["focus_ref"] = plan["focus_ref"];
    item["generation"] = plan["generation"];
    item["state"] = plan["state"];
    item["summary"] = shown ? summary_of((*shown)["content"]) : "";
    item["archived_at"] = plan.value("archived_at", Json(nullptr));
    item["runs_consumed"] = plan.value("runs_consumed", Json(0));
    item["total_runs"] = nullptr;
    return item;
}

// What a handler decided. Handlers do not write to the connection themselves, so that focus_route
// can save the store first.
struct Reply {
    int status { 200 };
    Json body;
};

Reply ok(Json data) { return { 200, Json { { "data", std::move(data) } } }; }

// The code is sent a second time as the reason, and can_retry is false for each refusal. A null
// detail is left out of the answer.
Reply refused(int status, std::string const& code, std::string const& message, Json detail = Json())
{
    Json error { { "code", code }, { "reason", code }, { "message", message }, { "can_retry", false } };
    if (!detail.is_null())
        error["detail"] = std::move(detail);
    return { status, Json { { "error", std::move(error) } } };
}

Reply conflict() { return refused(409, "focus_version_conflict", "This Focus changed since it was read."); }
Reply not_found() { return refused(404, "focus_not_found", "There is no such Focus."); }

// A plan without the archived_at key counts as not archived, the same as one holding null.
bool unarchived(Json const& plan) { return plan.value("archived_at", Json(nullptr)).is_null(); }

Reply list(std::string const& orvik, Json const& store, Json const& body)
{
    bool archived = body.value("include_archived", false);
    // A missing limit reads as -1 and is raised to 1, so the page then holds a single plan; 200 is
    // cut to 50.
    auto limit = std::clamp<std::int64_t>(integer(body, "limit"), 1, kHistoryPageMax);
    auto after = text(body, "after");
    std::vector<Json> rows;
    std::int64_t count = 0;
    for (auto const& plan : store["plans"]) {
        // Counted over all plans, whatever the page size or include_archived says, so the number
        // can be compared with the cap that save applies.
        if (unarchived(plan))
            count += 1;
        if (archived || unarchived(plan))
            rows.push_back(plan);
    }
    // A cursor that is not among the rows leaves start at 0, so the list begins again from the
    // top.
    std::size_t start = 0;
    if (!after.empty())
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (text(rows[i], "focus_ref") == after)
                start = i + 1;
    Json data = envelope();
    data["unarchived_count"] = count;
    data["items"] = Json::array();
    auto end = std::min(rows.size(), start + static_cast<std::size_t>(limit));
    for (auto i = start; i < end; ++i)
        data["items"].push_back(list_item(orvik, rows[i]));
    // The cursor is the last plan on this page. With 7 rows and a limit of 3, the second page
    // covers rows 4 to 6 and gives the sixth ref, and the third page gives null. The limit is at
    // least 1, so end - 1 is a valid index whenever rows remain.
    data["next_cursor"] = end < rows.size() ? Json(text(rows[end - 1], "focus_ref")) : Json(nullptr);
    return ok(std::move(data));
}

Reply details(std::string const& orvik, Json& store, Json const& body)
{
    auto* plan = find_plan(store, text(body, "focus_ref"));
    if (!plan)
        return not_found();
    Json data = envelope();
    data["focus_ref"] = (*plan)["focus_ref"];
    data["state"] = Json { { "orvik_id", orvik }, { "focus_ref", (*plan)["focus_ref"] },
                           { "generation", (*plan)["generation"] }, { "state", (*plan)["state"] } };
    data["archived_at"] = plan->value("archived_at", Json(nullptr));
    data["orvik_id"] = orvik;
    data["projection"] = projection_of(*plan);
    return ok(std::move(data));
}

Reply history(Json& store, Json const& body)
{
    auto* plan = find_plan(store, text(body, "focus_ref"));
    if (!plan)
        return not_found();
    // A missing after_seq becomes 0. save numbers its versions from 1, so that starts with the
    // first one.
    auto after = std::max<std::int64_t>(integer(body, "after_seq"), 0);
    auto limit = std::clamp<std::int64_t>(integer(body, "limit"), 1, kHistoryPageMax);
    Json rows = Json::array();
    std::int64_t last = after;
    for (auto const& row : (*plan)["revisions"]) {
        // Relies on the rows standing in rising seq order, which save keeps by appending the
        // highest number plus one.
        if (integer(row, "seq") <= after)
            continue;
        if (static_cast<std::int64_t>(rows.size()) == limit)
            break;
        rows.push_back(row);
        last = integer(row, "seq");
    }
    // Looks for a row beyond the last one given. With seq 1 to 5 and a limit of 2, a read after 0
    // gives 1 and 2 and next_after_seq 2; a read after 4 gives 5 and null.
    bool more = false;
    for (auto const& row : (*plan)["revisions"])
        more = more || integer(row, "seq") > last;
    return ok(Json { { "revisions", std::move(rows) }, { "next_after_seq", more ? Json(last) : Json(nullptr) } });
}

Reply save(std::string const& orvik, Json& store, Json const& body)
{
    // Checked before anything changes, so a refusal leaves the plans as they were. Only the body
    // is required: the trigger and zone are stored as sent.
    if (!body.contains("revision") || !body["revision"].is_object() || text(body["revision"], "body").empty())
        return refused(400, "focus_unknown_value", "The goal is missing.", Json { { "field", "body" } });
    Json* plan = nullptr;
    // A focus_ref that is absent or null asks for a new plan, and a string must name an existing
    // one. The cap applies to new plans only, so editing still works when it is reached.
    if (body.value("focus_ref", Json()).is_string()) {
        plan = find_plan(store, text(body, "focus_ref"));
        if (!plan)
            return not_found();
        if (integer(body, "expected_generation") != integer(*plan, "generation"))
            return conflict();
    } else {
        std::int64_t open = 0;
        for (auto const& one : store["plans"])
            open += unarchived(one) ? 1 : 0;
        if (open >= kMaxUnarchived)
            return refused(409, "focus_capacity_reached", "Too many plans.", Json { { "limit", kMaxUnarchived } });
        store["plans"].push_back(Json { { "focus_ref", "FOC-" + upper(common::random_hex(8)) },
                                        { "generation", 0 },
                                        { "state", "draft" },
                                        { "archived_at", nullptr },
                                        { "runs_consumed", 0 },
                                        { "revisions", Json::array() } });
        // Taken after the push, since growing the array may move the plans. The generation of 0
        // set above becomes 1 before this call returns.
        plan = &store["plans"].back();
    }
    // Numbers go on from the highest seq, not from the row count. Only drafts are retired here; an
    // active version stays active until activate replaces it.
    std::int64_t seq = 0;
    for (auto& row : (*plan)["revisions"]) {
        seq = std::max(seq, integer(row, "seq"));
        if (text(row, "status") == "draft")
            row["status"] = "superseded";
    }
    auto revision_id = "frv_" + common::random_hex(16);
    (*plan)["revisions"].push_back(Json { { "seq", seq + 1 },
                                          { "revision_id", revision_id },
                                          { "status", "draft" },
                                          { "source", "owner_local" },
                                          { "created_at", now_ms() },
                                          { "content", body["revision"] } });
    // A stopped or ended plan saved again starts over as a draft.
    if (text(*plan, "state") == "ended" || text(*plan, "state") == "expired" || text(*plan, "state") == "completed")
        (*plan)["state"] = "draft";
    (*plan)["generation"] = integer(*plan, "generation") + 1;
    // The client needs both the new generation and the revision_id for its next call to card.
    return ok(Json { { "orvik_id", orvik }, { "focus_ref", (*plan)["focus_ref"] },
                     { "generation", (*plan)["generation"] }, { "revision_id", revision_id } });
}

// The request names a version and not a plan, so the plans are searched for the one that holds it.
// Making a card does not raise the plan's generation, so several cards may be open for one
// version.
Reply card(Json& store, Json const& body)
{
    auto revision_id = text(body, "revision_id");
    for (auto& plan : store["plans"]) {
        auto const* revision = revision_by_id(plan, revision_id);
        if (!revision)
            continue;
        if (integer(body, "expected_generation") != integer(plan, "generation"))
            return conflict();
        auto card_ref = "fcd_" + common::random_hex(12);
        // The digest is random and not computed from the content. confirm only checks that the
        // client hands back the same text.
        auto digest = "sha256:" + common::random_hex(32);
        Json review = body.value("review_period_days", Json(14));
        store["cards"][card_ref] = Json { { "focus_ref", plan["focus_ref"] }, { "revision_id", revision_id },
                                          { "generation", plan["generation"] },
                                          { "revocation_generation", store["revocation_generation"] },
                                          { "arrangement_digest", digest }, { "status", "open" },
                                          { "review_period_days", review } };
        Json data = Json::object();
        data["card_ref"] = card_ref;
        data["focus_id"] = plan["focus_ref"];
        data["revision_id"] = revision_id;
        data["arrangement_digest"] = digest;
        data["generation"] = plan["generation"];
        data["revocation_generation"] = store["revocation_generation"];
        data["status"] = "open";
        data["host_display_name"] = "";
        data["arrangement"] = Json { { "revision_id", revision_id }, { "review_period_days", review },
                                     { "missed_policy", "skip" } };
        data["limits"] = limits();
        return ok(std::move(data));
    }
    return refused(404, "focus_not_found", "There is no such version.");
}

Reply card_preview(Json& store, Json const& body)
{
    auto card_ref = text(body, "card_ref");
    if (!store["cards"].contains(card_ref))
        return refused(404, "focus_not_found", "There is no such card.");
    auto const& card = store["cards"][card_ref];
    auto* plan = find_plan(store, text(card, "focus_ref"));
    // If the plan or version is no longer there, the preview is still answered, with zone UTC and
    // no due times.
    auto const* revision = plan ? revision_by_id(*plan, text(card, "revision_id")) : nullptr;
    Json content = revision ? (*revision)["content"] : Json::object();
    Json timezone = content.value("timezone", Json("UTC"));
    return ok(Json { { "card_ref", card_ref }, { "revision_id", card["revision_id"] }, { "timezone", timezone },
                     { "next_three_at", focus_next_due_times(content, now_ms()) }, { "host_availability", "available" },
                     { "today_estimate", Json { { "runs_estimate", 1 }, { "basis", "schedule_only" },
                                                { "slots_remaining_today", 1 }, { "budget_remaining", 24 },
                                                { "computed_at", now_ms() } } },
                     { "long_unreviewed", false } });
}

Reply confirm(Json& store, Json const& body)
{
    auto card_ref = text(body, "card_ref");
    if (!store["cards"].contains(card_ref))
        return refused(404, "focus_not_found", "There is no such card.");
    auto& card = store["cards"][card_ref];
    // A second confirm of the same card fails here, because the first one left it "confirmed"; a
    // declined card fails the same way. The three ids must all match what card handed out.
    if (text(card, "status") != "open" || text(card, "revision_id") != text(body, "revision_id")
        || text(card, "arrangement_digest") != text(body, "arrangement_digest")
        || text(card, "focus_ref") != text(body, "focus_id"))
        return refused(409, "focus_confirmation_stale", "That card is no longer open.");
    auto* plan = find_plan(store, text(card, "focus_ref"));
    // The card may still be open although the plan has been saved or controlled since it was made.
    // A client that knows the newer generation passes this test, as the body's number is compared
    // with the plan's and not with the card's.
    if (!plan || integer(body, "expected_generation") != integer(*plan, "generation")
        || integer(body, "expected_revocation_generation") != integer(store, "revocation_generation"))
        return conflict();
    // The plan itself is not touched and its generation stays, so activate expects the same number
    // that confirm did.
    card["status"] = "confirmed";
    auto authorization_id = "fau_" + common::random_hex(12);
    store["authorizations"][authorization_id] = Json { { "card_ref", card_ref }, { "revision_id", card["revision_id"] },
                                                       { "arrangement_digest", card["arrangement_digest"] } };
    return ok(Json { { "authorization_id", authorization_id }, { "revision_id", card["revision_id"] },
                     { "arrangement_digest", card["arrangement_digest"] } });
}

// The plan's first delivery goes out at once, on the owner line.
void deliver(fs::path const& data_dir, Json& plan, Json const& revision)
{
    auto delivery = "FDL-" + upper(common::random_hex(8));
    // Skips the four characters of "frv_" and keeps up to 16 after them: "frv_ab12" becomes
    // "FRV-AB12". substr throws if the id is shorter than four characters.
    auto revision_ref = "FRV-" + upper(text(revision, "revision_id").substr(4, 16));
    plan["runs_consumed"] = plan.value("runs_consumed", 0) + 1;
    plan["latest_delivery"] = Json { { "status", "sent" }, { "delivery_ref", delivery } };
    Json display { { "contract_version", 1 }, { "association", "resolved" }, { "kind", "delivery" },
                   { "focus_ref", plan["focus_ref"] }, { "revision_ref", revision_ref },
                   { "delivery_ref", delivery }, { "status", "sent" }, { "delivered_at", nullptr } };
    file_owner_line_note(data_dir, Json { { "direction", "order" },
                                          { "body", text(revision["content"], "body") },
                                          { "focus_display", std::move(display) } });
}

Reply activate(fs::path const& data_dir, Json& store, Json const& body)
{
    auto id = text(body, "authorization_id");
    if (!store["authorizations"].contains(id))
        return refused(409, "focus_owner_confirmation_required", "Confirm the card first.");
    // A copy, because the entry is erased below while its revision_id is still needed in the loop.
    auto authorization = store["authorizations"][id];
    // A card that is gone gives an empty object, so the plan lookup by its focus_ref is expected
    // to fail and the answer is a conflict.
    auto card = store["cards"].value(text(authorization, "card_ref"), Json::object());
    auto* plan = find_plan(store, text(card, "focus_ref"));
    if (!plan || integer(body, "expected_generation") != integer(*plan, "generation"))
        return conflict();
    // An authorization works once: a second activate with the same id is told to confirm first. A
    // conflict returns above this line and leaves it usable.
    store["authorizations"].erase(id);
    // A copy: adding a key to the plan below may move its revisions.
    std::optional<Json> chosen;
    for (auto& row : (*plan)["revisions"]) {
        if (text(row, "revision_id") == text(authorization, "revision_id")) {
            row["status"] = "active";
            chosen = row;
        } else if (text(row, "status") == "active" || text(row, "status") == "draft") {
            // Older active and draft rows are retired together, so that revision_with finds the
            // version just chosen.
            row["status"] = "superseded";
        }
    }
    (*plan)["state"] = "active";
    // The plan may have been paused before this, and the old reason must not outlast that state.
    plan->erase("pause_reason");
    (*plan)["generation"] = integer(*plan, "generation") + 1;
    if (chosen)
        deliver(data_dir, *plan, *chosen);
    return ok(Json { { "generation", (*plan)["generation"] }, { "state", "active" } });
}

// An unknown card is answered with success too, so repeating a denial does no harm.
Reply deny(Json& store, Json const& body)
{
    auto card_ref = text(body, "card_ref");
    if (store["cards"].contains(card_ref))
        store["cards"][card_ref]["status"] = "declined";
    return ok(Json::object());
}

Reply control(Json& store, Json const& body)
{
    auto* plan = find_plan(store, text(body, "focus_ref"));
    if (!plan)
        return not_found();
    if (integer(body, "expected_generation") != integer(*plan, "generation"))
        return conflict();
    auto state = text(*plan, "state");
    auto intent = text(body, "intent");
    // Stays empty unless the intent fits the state, and empty means refusal. A draft can only be
    // stopped, an ended plan accepts none of the three intents, and pausing a paused plan is
    // refused.
    std::string next;
    if (intent == "pause" && (state == "active" || state == "awaiting_owner"))
        next = "paused";
    else if (intent == "resume" && state == "paused")
        next = "active";
    else if (intent == "stop" && (state == "active" || state == "awaiting_owner" || state == "paused" || state == "draft"))
        next = "ended";
    if (next.empty())
        return refused(409, "focus_unsupported_action", "That can't be done now.");
    (*plan)["state"] = next;
    // The reason is kept only while the plan is paused; both resume and stop remove it.
    if (next == "paused")
        (*plan)["pause_reason"] = "owner_paused";
    else
        plan->erase("pause_reason");
    (*plan)["generation"] = integer(*plan, "generation") + 1;
    return ok(Json { { "focus_ref", (*plan)["focus_ref"] }, { "generation", (*plan)["generation"] }, { "state", next } });
}

Reply archive(std::string const& orvik, Json& store, Json const& body)
{
    auto* plan = find_plan(store, text(body, "focus_ref"));
    if (!plan)
        return not_found();
    if (integer(body, "expected_generation") != integer(*plan, "generation"))
        return conflict();
    // Of these three states, control sets only "ended". The other two are set by no handler here
    // and come from the store as it was read.
    static std::set<std::string> const finished = { "completed", "ended", "expired" };
    // An archived plan cannot be archived again. Once archived, it no longer counts towards the
    // cap that save checks.
    if (!finished.contains(text(*plan, "state")) || !unarchived(*plan))
        return refused(409, "focus_archive_not_ready", "Finish or stop it first.");
    (*plan)["archived_at"] = now_ms();
    (*plan)["generation"] = integer(*plan, "generation") + 1;
    return ok(Json { { "archived_at", (*plan)["archived_at"] }, { "generation", (*plan)["generation"] },
                     { "focus_ref", (*plan)["focus_ref"] }, { "orvik_id", orvik } });
}

}

// The calculation itself sits in the unnamed namespace; this function makes it callable from other
// source files.
Json focus_next_due_times(Json const& content, std::int64_t now_ms) { return next_due_times(content, now_ms); }

bool focus_route(int fd, fs::path const& data_dir, std::string const& orvik, std::string_view method,
                 std::string_view path, std::string_view body_text)
{
    if (!path.starts_with(kFocusPrefix))
        return false;
    auto route = std::string(path.substr(kFocusPrefix.size()));
    // These two sets decide whether the store is saved afterwards. A new route needs an entry in
    // one of them and a branch below; without the branch it gets the empty success of the last
    // else, as "run-acknowledge" does.
    static std::set<std::string> const reads = { "card-preview", "multi/list", "multi/details", "multi/history" };
    static std::set<std::string> const writes = { "card", "confirm", "activate", "deny", "run-acknowledge",
                                                  "multi/save", "multi/control", "multi/archive" };
    // Returning false here, before the lock is taken, leaves fd unwritten for another route to
    // use.
    if (method != "POST" || (!reads.contains(route) && !writes.contains(route)))
        return false;

    // Held until the function returns, so loading, handling and saving form one step for anyone
    // who takes the same lock.
    ControlLock lock(kFocusPlans.lock);
    Json store = read_plans(data_dir);
    if (store.value("old_daemon", false)) {
        // The Content-Length of 18 is the length of "404 page not found" and must change with that
        // text.
        send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n"
                     "Connection: close\r\n\r\n404 page not found");
        return true;
    }
    auto parsed = common::parse_json(body_text);
    // A body that is not a JSON object becomes an empty one, and the handler's own checks answer
    // it: details, for example, looks for a plan with an empty focus_ref.
    Json body = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();

    Reply reply;
    try {
    if (route == "multi/list")
        reply = list(orvik, store, body);
    else if (route == "multi/details")
        reply = details(orvik, store, body);
    else if (route == "multi/history")
        reply = history(store, body);
    else if (route == "multi/save")
        reply = save(orvik, store, body);
    else if (route == "multi/control")
        reply = control(store, body);
    else if (route == "multi/archive")
        reply = archive(orvik, store, body);
    else if (route == "card")
        reply = card(store, body);
    else if (route == "card-preview")
        reply = card_preview(store, body);
    else if (route == "confirm")
        reply = confirm(store, body);
    else if (route == "activate")
        reply = activate(data_dir, store, body);
    else if (route == "deny")
        reply = deny(store, body);
    else
        reply = ok(Json::object());
    } catch (std::exception const& error) {
        // Json's value() throws when a key holds the wrong type, for example a string in
        // include_archived. Such a request gets a 500 answer, and the exception does not leave
        // this function.
        reply = refused(500, "standin_fault", error.what());
    }
    // Only a write changes the store: a test's own edit is never undone by a read.
    if (writes.contains(route))
        kFocusPlans.write(data_dir, store);
    // The write is committed; in this mode its answer never comes.
    if (writes.contains(route) && store.value("lost_answer", false))
        return true;
    send_json_answer(fd, reply.status, reply.body);
    return true;
}

}
