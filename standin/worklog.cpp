/*
 * Reads an orvik's work log, a file with one JSON note per line, and answers list, search and
 * digest queries from it. The command path finds the data folder through the registry and prints
 * JSON with exit code 0, or an error on stderr with 1 for a failed lookup and 2 for bad usage.
 * journal_search gets its folder from the caller and returns pages instead. Both go through
 * read_notes, which loads the whole file on each call and sorts it newest first, and the loops
 * below rely on that order.
 */
#include "standin/worklog.h"
#include "standin/cli.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <map>
#include <optional>

namespace quillmere::standin {

namespace {

using common::Json;
namespace fs = std::filesystem;

// A missing or malformed registry gives the same empty answer as an unknown id. A matching record
// without a "data_dir" text is passed over and the search goes on.
std::optional<fs::path> data_dir_of(std::string const& orvik_id)
{
    auto text = common::read_file(orvik_root() / "orviks.json");
    auto registry = text ? common::parse_json(*text) : std::unexpected(std::string());
    if (!registry || !registry->is_object() || !(*registry)["orviks"].is_array())
        return std::nullopt;
    for (auto const& record : (*registry)["orviks"])
        if (common::string_at(record, "orvik_id") == orvik_id)
            if (auto dir = common::string_at(record, "data_dir"))
                return fs::path(*dir);
    return std::nullopt;
}

// A note without an integer time counts as 0, so it sorts behind notes with positive times and
// falls outside ranges that start later.
std::int64_t created_at(Json const& note) { return common::integer_at(note, "created_at").value_or(0); }

// The notes, newest first.
std::vector<Json> read_notes(fs::path const& data_dir)
{
    std::vector<Json> notes;
    if (auto text = common::read_file(data_dir / "worklog.jsonl")) {
        std::string_view all = *text;
        // The step past the line feed happens before parsing, so a bad line cannot stall the loop.
        // A last line without a line feed is still read; blank, unparsable and non-object lines
        // are skipped.
        for (std::size_t at = 0; at < all.size();) {
            auto feed = all.find('\n', at);
            auto line = common::trim(all.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at));
            at = feed == std::string_view::npos ? all.size() : feed + 1;
            if (auto note = line.empty() ? std::unexpected(std::string()) : common::parse_json(line); note && note->is_object())
                notes.push_back(std::move(*note));
        }
    }
    // The stable sort keeps notes with equal times in file order, so repeated reads list them
    // alike, which the paging in journal_search depends on.
    std::stable_sort(notes.begin(), notes.end(), [](Json const& a, Json const& b) { return created_at(a) > created_at(b); });
    return notes;
}

// Looks in the note's "text" alone. An empty query is found in any text, so it matches every note,
// even one without text.
bool matches(Json const& note, std::string const& query)
{
    auto wanted = common::to_lower_ascii(query);
    return common::to_lower_ascii(common::string_at(note, "text").value_or("")).find(wanted) != std::string::npos;
}

int fail(std::string const& text)
{
    write_out(stderr, text + "\n");
    return 1;
}

struct Reading {
    std::vector<std::string> values;
    std::map<std::string, std::string> options;
    bool json { false };
};

// Splits the words from `from` on into values, valued options and the JSON flag. An unknown
// option, or a valued one with nothing after it, gives an empty optional, which the caller reports
// as a usage error.
std::optional<Reading> read_args(std::vector<std::string> const& args, std::size_t from)
{
    Reading out;
    bool values_only = false;
    for (std::size_t i = from; i < args.size(); ++i) {
        auto const& word = args[i];
        // After a bare "--" the remaining words are values even when they start with dashes, so a
        // search can look for such text.
        if (values_only || !word.starts_with("--"))
            out.values.push_back(word);
        else if (word == "--")
            values_only = true;
        else if (word == "--json")
            out.json = true;
        else if (i + 1 < args.size() && (word == "--limit" || word == "--kind" || word == "--since" || word == "--from" || word == "--to"))
            out.options[word] = args[++i];
        else
            return std::nullopt;
    }
    return out;
}

// An absent option and one that cannot be read as a number look the same to the caller. The catch
// also covers values too large for the type, for which stoll throws.
std::optional<std::int64_t> number(Reading const& reading, char const* option)
{
    auto found = reading.options.find(option);
    if (found == reading.options.end())
        return std::nullopt;
    try {
        return std::stoll(found->second);
    } catch (...) {
        return std::nullopt;
    }
}

int usage_error(std::string const& text)
{
    write_out(stderr, text);
    return 2;
}

int answer(Json const& value)
{
    write_out(stdout, common::dump_json(value) + "\n");
    return 0;
}

}

int run_worklog_command(std::vector<std::string> const& args)
{
    bool digest = !args.empty() && args[0] == "shift-digest";
    // The digest form has its id right after the first word, the other forms after a second word
    // that names the action. So ["shift-digest", "a"] reads from 1 and ["worklog", "list", "a"]
    // from 2; both leave the id in values[0].
    std::size_t from = digest ? 1 : 2;
    auto what = digest ? std::string("shift-digest") : args.size() > 1 ? args[1] : std::string();
    auto reading = read_args(args, from);
    if (!reading || !reading->json || reading->values.empty() || (!digest && what != "list" && what != "search"))
        return usage_error("error: unexpected argument\n\nUsage: quillmere-agentd orvik worklog <list|search> <ID> --json\n");
    auto dir = data_dir_of(reading->values[0]);
    if (!dir)
        return fail("There is no ORvik named " + reading->values[0] + " on this computer.");
    // A test can make the command fail by placing this file: its trimmed text goes to stderr and
    // the exit code is 1, before the notes are read.
    if (auto failure = common::read_file(*dir / "worklog.fail"))
        return fail(std::string(common::trim(*failure)));
    auto notes = read_notes(*dir);
    Json entries = Json::array();
    if (digest) {
        auto start = number(*reading, "--from");
        auto end = number(*reading, "--to");
        if (!start || !end)
            return usage_error("error: --from and --to are required\n");
        Json delivered = Json::array(), decided = Json::array();
        bool truncated = false;
        // Walks the newest-first notes backwards, so the digest lists the oldest first. Both ends
        // of the range are included.
        for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
            auto at = created_at(*it);
            if (at < *start || at > *end)
                continue;
            auto kind = common::string_at(*it, "kind").value_or("");
            Json* into = kind == "output" ? &delivered : kind == "decision" ? &decided : nullptr;
            if (!into)
                continue;
            // The cap holds for each list separately and keeps the oldest notes: with 25 outputs
            // and 3 decisions in range, 20 and 3 are listed and "truncated" is true.
            if (into->size() >= 20) {
                truncated = true;
                continue;
            }
            into->push_back(Json { { "entry_id", it->value("entry_id", Json()) }, { "text", it->value("text", Json("")) },
                                   { "created_at", at } });
        }
        Json out = Json::object();
        out["orvik_id"] = reading->values[0];
        out["from"] = *start;
        out["to"] = *end;
        // Must be computed before the lists are moved into the answer below.
        out["empty"] = delivered.empty() && decided.empty();
        out["delivered"] = std::move(delivered);
        out["decided"] = std::move(decided);
        out["truncated"] = truncated;
        return answer(out);
    }
    if (what == "list") {
        auto limit = number(*reading, "--limit").value_or(200);
        auto kind = reading->options.contains("--kind") ? std::optional(reading->options["--kind"]) : std::nullopt;
        for (auto const& note : notes) {
            // Counts notes already kept, not notes looked at, so a kind filter still fills up to
            // the limit. A limit of 0 or less lists nothing.
            if (static_cast<std::int64_t>(entries.size()) >= limit)
                break;
            if (!kind || common::string_at(note, "kind") == *kind)
                entries.push_back(note);
        }
    } else {
        if (reading->values.size() < 2)
            return usage_error("error: a search needs its words\n");
        auto since = number(*reading, "--since");
        for (auto const& note : notes)
            if ((!since || created_at(note) >= *since) && matches(note, reading->values[1]))
                entries.push_back(note);
    }
    return answer(Json { { "entries", std::move(entries) } });
}

// Filters the notes by time and text, then cuts one page out of the hits. The cursor is the
// position of the next hit written as text, so nothing is remembered between calls.
Json journal_search(fs::path const& data_dir, Json const& arguments)
{
    auto query = common::string_at(arguments, "query").value_or("");
    auto after = common::integer_at(arguments, "after_ts");
    auto before = common::integer_at(arguments, "before_ts");
    // Raised to at least 1, so a page with hits left moves the cursor forward and a caller
    // following it cannot loop in place.
    auto limit = std::max<std::int64_t>(1, common::integer_at(arguments, "limit").value_or(20));
    std::size_t offset = 0;
    // A cursor that is not a number reads as 0, as does a negative one, and starts from the first
    // hit.
    if (auto cursor = common::string_at(arguments, "cursor"))
        offset = static_cast<std::size_t>(std::max(0ll, std::atoll(cursor->c_str())));
    std::vector<Json> hits;
    for (auto const& note : read_notes(data_dir)) {
        auto at = created_at(note);
        if ((after && at < *after) || (before && at > *before) || !matches(note, query))
            continue;
        Json hit = Json::object();
        hit["source"] = "journal";
        // Fields the note lacks are answered as null, so the keys are present in each hit.
        for (auto key : { "entry_id", "kind", "provenance", "contact_id", "task_id" })
            hit[key] = note.value(key, Json());
        hit["match_snippet"] = note.value("text", Json(""));
        hit["created_at"] = at;
        hits.push_back(std::move(hit));
    }
    Json results = Json::array();
    for (std::size_t i = offset; i < hits.size() && static_cast<std::int64_t>(results.size()) < limit; ++i)
        results.push_back(hits[i]);
    // With 45 hits and a limit of 20, the pages give "20", then "40", then null, since 40 + 5 is
    // no longer below 45. An offset beyond the hits gives an empty page and null. It is computed
    // before the results are moved away.
    auto next = offset + results.size();
    return Json { { "results", std::move(results) },
                  { "next_cursor", next < hits.size() ? Json(std::to_string(next)) : Json(nullptr) } };
}

}
