/*
 * Reads journal rows by two roads and brings them to one shape. Without a query the rows come from
 * the command line's list; with one, its search runs first and, for an orvik with a live binding,
 * the daemon's message search follows and the two results are merged. Failures do not escape as
 * errors from a read: JournalRead carries them in `error`, with `source` naming the road that
 * supplied the rows. Filtering is a separate step over rows already read, and the shift digest is
 * an independent command.
 */
#include "features/focus/journal.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/registry.h"
#include "daemon_link/tool_call.h"
#include "runtime/agentd_locator.h"
#include "runtime/agentd_runner.h"
#include "runtime/spawn_error.h"
#include "common/text.h"

#include <set>

namespace quillmere::features::focus {

namespace {

// An answer without an `entries` array counts as an empty page, not as a failure.
Json entries_of(Json const& answer)
{
    if (answer.is_object())
        if (auto found = answer.find("entries"); found != answer.end() && found->is_array())
            return *found;
    return Json::array();
}

// Lets the code below read members of rows from outside without a throw: a value that is no object
// and a missing key both give null.
Json member_or_null(Json const& object, char const* key)
{
    if (object.is_object())
        if (auto found = object.find(key); found != object.end())
            return *found;
    return Json(nullptr);
}

bool is_journal_result(Json const& result)
{
    return result.is_object() && member_or_null(result, "source") == Json("journal");
}

std::uint64_t limit_of(FieldOfficeFilter const& filter) { return filter.limit.value_or(kFieldJournalDefaultLimit); }

// Limit and kind are handed to the command. Provenance and time window are not, so those
// conditions rest on filter_journal_entries. The list has no paging, and `next_cursor` stays
// empty.
JournalRead list_road(daemon_link::ProjectionBot const& bot, FieldOfficeFilter const& filter)
{
    std::vector<std::string> args { "orvik", "worklog", "list", bot.orvik_id, "--limit", std::to_string(limit_of(filter)) };
    if (filter.kind != "all") {
        args.push_back("--kind");
        args.push_back(filter.kind);
    }
    args.push_back("--json");
    JournalRead read;
    auto answer = worklog_cli_json(args);
    if (!answer) {
        read.source = "unavailable";
        read.error = "WR3 worklog query unavailable: " + answer.error();
        return read;
    }
    read.entries = entries_of(*answer);
    read.source = "local_cli";
    return read;
}

// The two calls run one after the other, so with a live binding the wait can reach the command's
// limit plus kJournalSearchLimit. The command line result is kept until the end because it serves
// three ways: as the full rows to merge, as the fallback when the daemon search fails, and as the
// sole source without a live binding.
JournalRead search_road(daemon_link::ProjectionBot const& bot, FieldOfficeFilter const& filter, std::uint64_t now_secs)
{
    auto since = since_for_filter(filter.time_window, now_secs);
    // The owner's words go after "--": a query that starts with a dash is
    // still a query, never an option of the command line.
    std::vector<std::string> args { "orvik", "worklog", "search", bot.orvik_id };
    if (since) {
        args.push_back("--since");
        args.push_back(std::to_string(*since));
    }
    // `--json` has to stand before the "--", since whatever follows that mark is taken as plain
    // words.
    args.insert(args.end(), { "--json", "--", filter.query });
    auto cli = worklog_cli_json(args);
    JournalRead read;
    // Without a live binding the daemon is not asked, and the command line result is final, with
    // no cursor for a further page.
    if (bot.live_binding_count == 0) {
        if (cli) {
            read.entries = entries_of(*cli);
            read.source = "offline_cli";
        } else {
            read.source = "offline_unavailable";
            read.error = "offline journal search unavailable: " + cli.error();
        }
        return read;
    }
    Json arguments = Json::object();
    arguments["source"] = "journal";
    arguments["query"] = filter.query;
    // A limit of 500 is sent as 200, one of 50 as 50.
    arguments["limit"] = std::min<std::uint64_t>(limit_of(filter), 200);
    if (since)
        arguments["after_ts"] = *since;
    // Any window but "all" also gets an upper end at `now_secs`, the same moment its start was
    // computed from.
    if (filter.time_window != "all")
        arguments["before_ts"] = now_secs;
    if (!filter.cursor.empty())
        arguments["cursor"] = filter.cursor;
    auto record = daemon_link::registry_record_for_projection_bot(bot);
    auto searched = daemon_link::daemon_tool_call(record, "message_search", arguments, kJournalSearchLimit);
    // A failed search still gives a usable page when the command line answered; the search failure
    // is then not reported. The error is set when both roads failed, and it names both reasons.
    if (!searched) {
        if (cli) {
            read.entries = entries_of(*cli);
            read.source = "local_cli";
        } else {
            read.source = "unavailable";
            read.error = "journal search unavailable: " + searched.error() + "; " + cli.error();
        }
        return read;
    }
    Json results = member_or_null(*searched, "results");
    if (!results.is_array())
        results = Json::array();
    // The presence of `next_cursor` decides, not its value: with `next_cursor` null and `cursor`
    // "c1" the result is an empty cursor, so an explicit end of paging is not overridden by the
    // other member.
    auto cursor = searched->is_object() && searched->contains("next_cursor") ? member_or_null(*searched, "next_cursor")
                                                                             : member_or_null(*searched, "cursor");
    read.next_cursor = cursor.is_string() ? cursor.get<std::string>() : "";
    if (cli) {
        read.entries = merge_journal_search(results, entries_of(*cli));
        read.source = "message_search_plus_cli";
    } else {
        for (auto const& result : results)
            if (is_journal_result(result))
                read.entries.push_back(snippet_journal_row(result));
        read.source = "message_search_snippet";
        // Here `error` is set although there are rows to show, so an error must not be read as an
        // empty page.
        read.error = "journal hydration unavailable, showing search snippets: " + cli.error();
    }
    return read;
}

// Has to pass before a value is read as unsigned, because -1 would otherwise turn into a huge
// time.
bool whole_non_negative(Json const& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}

JournalRead read_journal_entries(daemon_link::ProjectionBot const& bot, FieldOfficeFilter const& filter,
                                 std::uint64_t now_secs)
{
    // The query is not trimmed here, so one made of blanks takes the search road.
    return filter.query.empty() ? list_road(bot, filter) : search_road(bot, filter, now_secs);
}

Json filter_journal_entries(Json const& entries, FieldOfficeFilter const& filter, std::optional<std::uint64_t> since)
{
    // Applied to the filter and to the row, so "owner" and "operator" match each other in both
    // directions.
    auto owner_side = [](std::string value) { return value == "operator" ? std::string("owner") : value; };
    auto wanted_provenance = owner_side(filter.provenance);
    auto limit = limit_of(filter);
    Json kept = Json::array();
    if (!entries.is_array())
        return kept;
    for (auto const& entry : entries) {
        // The limit counts kept rows, not rows looked at: entries that fail a condition use up
        // none of it, and a limit of 0 keeps nothing.
        if (kept.size() >= limit)
            break;
        if (filter.kind != "all" && member_or_null(entry, "kind") != Json(filter.kind))
            continue;
        if (filter.provenance != "all") {
            auto provenance = member_or_null(entry, "provenance");
            if (owner_side(provenance.is_string() ? provenance.get<std::string>() : "") != wanted_provenance)
                continue;
        }
        if (since) {
            // With a window set, a row whose time is missing, negative or fractional is dropped,
            // since it can't be placed. A row created exactly at `since` stays.
            auto created = member_or_null(entry, "created_at");
            if (!whole_non_negative(created) || created.get<std::uint64_t>() < *since)
                continue;
        }
        kept.push_back(entry);
    }
    return kept;
}

std::expected<Json, std::string> worklog_cli_json(std::vector<std::string> const& args)
{
    common::ProcessSpec spec;
    spec.program = runtime::agentd_locator::agentd_binary().string();
    spec.args = args;
    // Points the executable at the same orvik root folder this process uses, so both look at the
    // same data.
    spec.set_env = { { "QUILLMERE_ORVIK_ROOT_DIR", daemon_link::orvik_root_dir().string() } };
    runtime::AgentdRunLimits limits;
    auto run = runtime::run_agentd_bounded(std::move(spec), limits);
    if (!run) {
        auto const& failure = run.error();
        using Kind = runtime::AgentdRunFailure::Kind;
        // Failures to start, wait or write input get the spawn wording, a refusal keeps its own
        // message, and the remaining kinds are described through the limits the run was given.
        if (failure.kind == Kind::Start || failure.kind == Kind::Wait || failure.kind == Kind::InputWrite)
            return std::unexpected(runtime::spawn_error_user_message("worklog", failure.message, failure.not_found));
        if (failure.kind == Kind::Refused)
            return std::unexpected(failure.message);
        return std::unexpected(runtime::agentd_run_limit_message(failure, "worklog", limits));
    }
    // On a failed exit the error stream is preferred and the normal output stands in when that is
    // blank. Both can be blank, which leaves an empty message, so callers must test the result and
    // not its text.
    if (!run->success()) {
        auto err = std::string(common::trim(common::replace_invalid_utf8(run->err)));
        if (!err.empty())
            return std::unexpected(err);
        return std::unexpected(std::string(common::trim(common::replace_invalid_utf8(run->out))));
    }
    auto parsed = daemon_link::parse_json_with_reason(run->out);
    if (!parsed)
        return std::unexpected("parse worklog response: " + parsed.error());
    return std::move(*parsed);
}

// Gives a search hit the members of a journal row, with the matched snippet in place of the full
// text and `snippet_only` marking the difference. Members the hit lacks become null.
Json snippet_journal_row(Json const& result)
{
    Json row = Json::object();
    row["entry_id"] = member_or_null(result, "entry_id");
    row["kind"] = member_or_null(result, "kind");
    row["provenance"] = member_or_null(result, "provenance");
    row["contact_id"] = member_or_null(result, "contact_id");
    row["task_id"] = member_or_null(result, "task_id");
    row["text"] = member_or_null(result, "match_snippet");
    row["binding_id"] = nullptr;
    row["created_at"] = member_or_null(result, "created_at");
    row["snippet_only"] = true;
    return row;
}

// Search hits come first in their own order, each replaced by its full command line row where one
// matches; the remaining command line rows follow. With hits r1 and e1 and rows {entry_id e1,
// reader_id r1} and {entry_id e2}, the first hit yields the full e1 row, the second is a
// duplicate, and e2 is appended.
Json merge_journal_search(Json const& results, Json const& cli_entries)
{
    std::set<std::string> seen;
    Json out = Json::array();
    for (auto const& result : results) {
        if (!is_journal_result(result))
            continue;
        auto entry_id = member_or_null(result, "entry_id");
        // Without a text id a hit can be neither matched nor recognised as a duplicate, so it is
        // kept as a snippet.
        if (!entry_id.is_string()) {
            out.push_back(snippet_journal_row(result));
            continue;
        }
        auto id = entry_id.get<std::string>();
        Json const* found = nullptr;
        for (auto const& entry : cli_entries)
            if (member_or_null(entry, "entry_id") == Json(id) || member_or_null(entry, "reader_id") == Json(id)) {
                found = &entry;
                break;
            }
        // A hit may have matched by `reader_id`. Switching to the row's own `entry_id` makes both
        // the duplicate check and the last loop, which looks up `entry_id`, recognise the row as
        // already used.
        if (found)
            if (auto own = member_or_null(*found, "entry_id"); own.is_string())
                id = own.get<std::string>();
        if (!seen.insert(id).second)
            continue;
        out.push_back(found ? *found : snippet_journal_row(result));
    }
    for (auto const& entry : cli_entries) {
        auto own = member_or_null(entry, "entry_id");
        if (!own.is_string() || !seen.contains(own.get<std::string>()))
            out.push_back(entry);
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> shift_digest_args(std::string const& orvik_id,
                                                                       std::int64_t from_secs, std::int64_t to_secs)
{
    // The trimmed id is what goes to the command, so surrounding blanks do no harm and an id of
    // blanks alone is refused.
    auto id = std::string(common::trim(orvik_id));
    if (id.empty())
        return std::unexpected(std::string("Choose an ORvik first."));
    // An empty period is allowed: 100 to 100 passes, 200 to 100 is refused, and so is a negative
    // bound.
    if (from_secs < 0 || to_secs < 0 || from_secs > to_secs)
        return std::unexpected(std::string("Choose a valid time period."));
    return std::vector<std::string> { "orvik", "shift-digest", id, "--from", std::to_string(from_secs),
                                      "--to", std::to_string(to_secs), "--json" };
}

std::expected<Json, std::string> shift_digest(std::string const& orvik_id, std::int64_t from_secs, std::int64_t to_secs)
{
    auto args = shift_digest_args(orvik_id, from_secs, to_secs);
    // A bad id or period returns its message here, before any process is started.
    if (!args)
        return std::unexpected(args.error());
    return runtime::run_agentd_json(*args, std::nullopt, "shift digest");
}

}
