/*
 * Builds the one JSON answer for an orvik's field office from its snapshot row, binding history,
 * journal, task topics, group cards, skill flow and role card. The sent filter is normalised
 * first, and that form drives the journal, the discovery, the catalog and the echoed filter. A
 * snapshot, group or registry failure can refuse the whole answer, whereas journal and catalog
 * trouble travels beside the data in an error field. History that cannot be read counts as none.
 */
#include "features/focus/field_office.h"
#include "features/roster/skill_flow.h"
#include "features/focus/field_catalog.h"
#include "features/focus/journal.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/registry.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"

#include <chrono>

namespace quillmere::features::focus {

namespace {

// text is a pointer to a member of RoleCard, so one loop can read all three texts from a card.
struct Section {
    char const* key;
    char const* label;
    std::size_t cap;
    std::string daemon_link::RoleCard::*text;
};

constexpr Section kSections[] = {
    { "role", "Role", 520, &daemon_link::RoleCard::role },
    { "ways", "Ways", 900, &daemon_link::RoleCard::ways },
    { "boundaries", "Boundaries", 400, &daemon_link::RoleCard::boundaries },
};

// Unicode scalar values of a UTF-8 text: every byte but a continuation byte
// starts one.
std::size_t characters(std::string_view text)
{
    std::size_t count = 0;
    // A two-byte letter such as C3 A9 counts once: C3 is a lead byte, and A9 masked with C0 gives
    // 80.
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80)
            ++count;
    return count;
}

bool names_section(Json const& row, char const* member, std::string_view key)
{
    if (!row.is_object())
        return false;
    auto found = row.find(member);
    // The type is checked before get_ref, which throws on a value that is not a string.
    return found != row.end() && found->is_string() && found->get_ref<std::string const&>() == key;
}

}

std::vector<Json> read_binding_history(std::filesystem::path const& data_dir)
{
    std::vector<Json> rows;
    // A blank directory would turn the name below into a path relative to the working directory.
    if (daemon_link::trim_unicode(data_dir.string()).empty())
        return rows;
    auto text = common::read_file(data_dir / "bindings_history.jsonl");
    // One invalid byte anywhere gives up the whole file, whereas a line that does not parse costs
    // just that line.
    if (!text || !common::is_valid_utf8(*text))
        return rows;
    std::string_view all = *text;
    for (std::size_t at = 0; at < all.size();) {
        auto feed = all.find('\n', at);
        auto line = daemon_link::trim_unicode(all.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at));
        // Moves on before any skip below, and to the end when the last line has no line feed, so
        // the loop ends.
        at = feed == std::string_view::npos ? all.size() : feed + 1;
        if (line.empty())
            continue;
        // One value per line; anything after it spoils the line.
        if (auto value = common::parse_json(line))
            rows.push_back(std::move(*value));
    }
    return rows;
}

Json dossier_sections(daemon_link::RoleCard const& card, std::vector<daemon_link::CardProposal> const& proposals,
                      std::vector<Json> const& history)
{
    Json rows = Json::array();
    for (auto const& section : kSections) {
        auto const& body = card.*section.text;
        Json issues = Json::array();
        // An older layout hides the empty-section issue, but the length check below is separate
        // and can add a second issue.
        if (card.needs_migration)
            issues.push_back(kOlderLayoutIssue);
        else if (daemon_link::trim_unicode(body).empty())
            issues.push_back(kEmptySectionIssue);
        // Measured on the untrimmed text; exactly 520 characters still fit the role section.
        if (characters(body) > section.cap)
            issues.push_back("This section is over the " + std::to_string(section.cap) + " character limit.");
        std::size_t proposal_count = 0;
        for (auto const& proposal : proposals)
            proposal_count += proposal.section == section.key;
        std::size_t history_count = 0;
        // A row that names the section under both members counts once.
        for (auto const& row : history)
            history_count += names_section(row, "section", section.key) || names_section(row, "card_section", section.key);
        Json row = Json::object();
        row["key"] = section.key;
        row["label"] = section.label;
        row["body"] = body;
        row["cap"] = section.cap;
        // Must be set before issues is moved into the row on the next line.
        row["ok"] = issues.empty();
        row["issues"] = std::move(issues);
        row["needs_migration"] = card.needs_migration;
        row["proposal_count"] = proposal_count;
        row["history_count"] = history_count;
        // key is a char pointer, so a plain == with the literal would compare addresses.
        if (std::string_view(section.key) == "boundaries")
            row["boundary_state"] = daemon_link::card_boundary_state(card);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<Json, std::string> projection_field_office(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         FieldOfficeFilter const& sent, GroupCardsReader const& group_cards)
{
    auto filter = normalize_field_filter(sent);
    auto snapshot = daemon_link::build_snapshot(live);
    if (!snapshot)
        return std::unexpected(snapshot.error());
    daemon_link::ProjectionBot const* row = nullptr;
    for (auto const& candidate : snapshot->roster)
        if (candidate.orvik_id == orvik_id)
            row = &candidate;
    if (!row) {
        auto trimmed = daemon_link::trim_unicode(orvik_id);
        if (trimmed.empty())
            return std::unexpected(std::string("That ORvik is not available on this device."));
        return std::unexpected("ORvik " + std::string(trimmed) + " is not available on this device.");
    }
    auto bot = *row;
    auto history = read_binding_history(bot.data_dir);
    // Read once, so the journal read and the window start below use the same moment.
    auto now = unix_now_secs();
    auto journal = read_journal_entries(bot, filter, now);
    auto selected = filter_journal_entries(journal.entries, filter, since_for_filter(filter.time_window, now));
    // Has to run before selected is moved into the answer.
    auto discovery = discover_field_task_ids(history, selected, filter);
    // Asks for the filter's own ids; those found by discovery are not added.
    auto catalog = read_field_task_catalog(bot, filter.task_ids);
    auto groups = group_cards(bot);
    if (!groups)
        return std::unexpected(groups.error());
    auto skill_flow = features::roster::read_skill_flow_for_bot(bot);
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto card = daemon_link::read_card(*record);
    auto proposals = daemon_link::read_card_proposals(*record);

    auto optional_text = [](std::optional<std::string> const& text) { return text ? Json(*text) : Json(nullptr); };
    Json out = Json::object();
    out["orvik_id"] = orvik_id;
    // Holds the key's place in the answer; the real time is set at the end, once the parts are
    // gathered.
    out["generated_at_ms"] = 0;
    out["bot"] = daemon_link::to_json(bot);
    out["history"] = history;
    out["journal_entries"] = std::move(selected);
    out["journal_error"] = optional_text(journal.error);
    out["next_cursor"] = journal.next_cursor;
    out["journal_runtime"] = journal.source;
    out["task_discovery"] = std::move(discovery);
    out["task_cards"] = std::move(catalog.cards);
    out["task_error"] = optional_text(catalog.sentence);
    out["group_cards"] = std::move(groups->cards);
    out["group_error"] = optional_text(groups->error);
    out["skill_flow"] = std::move(skill_flow);
    out["dossier_sections"] = dossier_sections(card, proposals, history);
    Json written = Json::array();
    for (auto const& proposal : proposals)
        written.push_back(daemon_link::to_json(proposal));
    out["dossier_proposals"] = std::move(written);
    out["filter"] = field_filter_json(filter);
    auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    out["generated_at_ms"] = std::max<std::int64_t>(0, stamp.count());
    return out;
}

}
