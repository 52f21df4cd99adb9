/*
 * Reads an orvik's role card and card proposals from its data directory and works out the boundary
 * state that the card's contract gives. Files are read whole and must be valid UTF-8, and both
 * readers accept a record either as a JSON object with named keys or as an array in key order.
 * read_card only sorts values into a RoleCard; card_boundary_state judges the contract later, from
 * that card alone. The two readers treat a repeated key differently: the card keeps its last
 * value, a proposal line is dropped.
 */
#include "daemon_link/projection_cards.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/strict_json.h"
#include "common/files.h"
#include "common/text.h"

#include <optional>

namespace quillmere::daemon_link {

namespace {

// The card is read from the value the file parses to, as any JSON reader
// makes it: a key given twice holds its last value there, so a repeated key
// the card does not know changes nothing and a repeated field reads as its
// last value.
std::optional<Json> read_card_value(std::filesystem::path const& path)
{
    auto text = common::read_file(path);
    if (!text || !common::is_valid_utf8(*text))
        return std::nullopt;
    auto parsed = common::read_json(*text, common::DuplicateKeys::LastWins);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

// The text of one contract key: strings trimmed, booleans and numbers in
// their JSON form, anything else empty.
std::string boundary_value_text(Json const& contract, char const* key)
{
    // The caller passes an object it has already picked as the contract, so a lookup by key is
    // valid here.
    auto found = contract.find(key);
    if (found == contract.end())
        return {};
    if (found->is_string())
        return std::string(trim_unicode(found->get_ref<std::string const&>()));
    if (found->is_boolean())
        return found->get<bool>() ? "true" : "false";
    if (found->is_number())
        return found->dump();
    return {};
}

// Lets spellings with hyphens or capitals match one word: "Not-Enforced" becomes "not_enforced".
std::string folded(std::string text)
{
    text = common::to_lower_ascii(text);
    for (auto& c : text)
        if (c == '-')
            c = '_';
    return text;
}

// Builds the complete state object for every outcome, so readers find the same keys even when
// there is no contract. `enforced` is derived from `status`, so the two cannot disagree. The tests
// compare the dumped text, which makes the order of the assignments part of the result.
Json boundary_state_json(std::string_view status, std::string_view reason, std::string_view version,
                         std::string_view source, std::string_view scope, std::string_view quiet_hours,
                         std::string_view effective_until)
{
    std::string_view label = source == "system" ? "System" : source == "owner" ? "Handler" : source == "card" ? "Card" : "Unknown";
    auto trimmed_scope = trim_unicode(scope);
    Json out = Json::object();
    out["contract_version"] = version;
    out["status"] = status;
    out["enforced"] = status == "enforced";
    out["boundary_source"] = source;
    out["boundary_source_label"] = label;
    out["scope"] = trimmed_scope.empty() ? std::string_view("Working boundaries") : trimmed_scope;
    out["quiet_hours"] = trim_unicode(quiet_hours);
    out["effective_until"] = trim_unicode(effective_until);
    out["reason"] = reason;
    return out;
}

}

// Gives the empty card for anything it cannot use. A half-valid card is not returned: one text of
// the wrong type discards the whole card.
RoleCard read_card(RegistryRecord const& record)
{
    RoleCard card;
    if (!record.data_dir)
        return card;
    auto value = read_card_value(*record.data_dir / "card.json");
    if (!value)
        return card;
    // Any one of these keys marks the old card form, even beside a valid "role". Only the flag is
    // set then; the texts stay empty.
    if (value->is_object() && (value->contains("mission") || value->contains("with_owner") || value->contains("focus"))) {
        card.needs_migration = true;
        return card;
    }
    // The order matters twice: it gives the positions in the array form, and the indexes used
    // below, with 0 to 2 for the texts and 3 to 6 for the boundary values.
    static constexpr char const* kKeys[] = { "role", "ways", "boundaries", "boundary_contract", "boundaries_v1_1",
        "boundary_metadata", "boundary" };
    Json fields[7];
    // Tells a key given as null from one not given, since `fields` holds null for both. A null
    // "role" empties the card, an absent one just leaves the text empty.
    bool present[7] = {};
    if (value->is_object()) {
        for (int i = 0; i < 7; ++i)
            if (auto found = value->find(kKeys[i]); found != value->end()) {
                fields[i] = *found;
                present[i] = true;
            }
    } else if (value->is_array() && value->size() <= 7) {
        // A shorter array leaves its tail absent, so ["R","W","B"] fills only the three texts.
        // Eight entries are refused above.
        for (std::size_t i = 0; i < value->size(); ++i) {
            fields[i] = (*value)[i];
            present[i] = true;
        }
    } else {
        return card;
    }
    // The three texts must be strings when given; a null counts as given.
    std::string* texts[] = { &card.role, &card.ways, &card.boundaries };
    for (int i = 0; i < 3; ++i) {
        if (!present[i])
            continue;
        // A fresh card is returned because earlier texts may already be stored: with
        // {"role":"R","ways":5} the role is in `card` when "ways" fails.
        if (!fields[i].is_string())
            return RoleCard {};
        *texts[i] = fields[i].get<std::string>();
    }
    // These four are kept whatever their type. card_boundary_state passes over those that are not
    // objects.
    card.boundary_contract = fields[3];
    card.boundaries_v1_1 = fields[4];
    card.boundary_metadata = fields[5];
    card.boundary = fields[6];
    return card;
}

Json card_boundary_state(RoleCard const& card)
{
    Json const* contract = nullptr;
    // The order is the precedence: the first object wins, even if its content is invalid and a
    // later one would be good. `contract` points into `card` and is not kept after the call.
    for (Json const* candidate : { &card.boundary_contract, &card.boundaries_v1_1, &card.boundary_metadata, &card.boundary })
        if (candidate->is_object()) {
            contract = candidate;
            break;
        }
    if (!contract)
        return boundary_state_json("legacy", "missing_contract", "", "unknown", "", "", "");
    // boundary_value_text also renders numbers, so the JSON number 1.1 is accepted like the
    // strings "1.1" and "V1.1".
    auto version = common::to_lower_ascii(boundary_value_text(*contract, "version"));
    bool version_valid = version == "v1.1" || version == "1.1";
    auto source = folded(boundary_value_text(*contract, "boundary_source"));
    if (source != "system" && source != "owner" && source != "card")
        source = "unknown";
    // Three outcomes: true, false, or empty for a value that is not understood. Only a real
    // boolean or one of the listed words counts, so the string "true" stays empty and leads to
    // "unknown_enforced_value".
    std::optional<bool> enforced;
    if (auto found = contract->find("enforced"); found != contract->end() && found->is_boolean())
        enforced = found->get<bool>();
    else {
        auto word = folded(boundary_value_text(*contract, "enforced"));
        if (word == "enforced")
            enforced = true;
        else if (word == "unenforced" || word == "unverified" || word == "not_enforced")
            enforced = false;
    }
    // The first failing check gives the reason, so a contract with both a bad version and an
    // unknown enforcement reports "invalid_version". The test for an empty `enforced` must come
    // before the one that dereferences it.
    std::string_view status = "enforced", reason = "explicit";
    if (!version_valid)
        status = "unverified", reason = "invalid_version";
    else if (!enforced)
        status = "unverified", reason = "unknown_enforced_value";
    else if (!*enforced)
        status = "unverified", reason = "not_enforced";
    else if (source == "unknown")
        status = "unverified", reason = "unknown_source";
    return boundary_state_json(status, reason, version_valid ? "1.1" : "", source,
        boundary_value_text(*contract, "scope"), boundary_value_text(*contract, "quiet_hours"),
        boundary_value_text(*contract, "effective_until"));
}

Json to_json(CardProposal const& proposal)
{
    Json out = Json::object();
    out["proposal_id"] = proposal.proposal_id;
    out["section"] = proposal.section;
    out["proposed_text"] = proposal.proposed_text;
    out["note"] = proposal.note;
    out["created_at"] = proposal.created_at;
    out["host_id"] = proposal.host_id;
    return out;
}

// Proposals come back in file order and repeated ids are kept. A bad line costs only itself, but
// invalid UTF-8 anywhere in the file gives no proposals at all.
std::vector<CardProposal> read_card_proposals(RegistryRecord const& record)
{
    std::vector<CardProposal> proposals;
    if (!record.data_dir)
        return proposals;
    auto text = common::read_file(*record.data_dir / "card_proposals.jsonl");
    if (!text || !common::is_valid_utf8(*text))
        return proposals;
    std::string_view all = *text;
    // `at` moves past each newline, and to size + 1 after the last line, which ends the loop. For
    // "a\nb" it goes 0, 2, 4. A final newline yields one empty line, which is skipped. Trimming
    // also removes the "\r" of a CRLF ending.
    for (std::size_t at = 0; at <= all.size();) {
        auto feed = all.find('\n', at);
        auto line = trim_unicode(all.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at));
        at = feed == std::string_view::npos ? all.size() + 1 : feed + 1;
        if (line.empty())
            continue;
        auto parsed = parse_json_refusing_duplicates(line);
        if (!parsed)
            continue;
        static constexpr char const* kKeys[] = { "proposal_id", "section", "proposed_text", "note", "created_at", "host_id" };
        Json fields[6];
        bool present[6] = {};
        if (parsed->is_object()) {
            for (int i = 0; i < 6; ++i)
                if (auto found = parsed->find(kKeys[i]); found != parsed->end()) {
                    fields[i] = *found;
                    present[i] = true;
                }
        } else if (parsed->is_array() && parsed->size() <= 6) {
            for (std::size_t i = 0; i < parsed->size(); ++i) {
                fields[i] = (*parsed)[i];
                present[i] = true;
            }
        } else {
            continue;
        }
        // The id, section and text are required. The other three may be absent, but a value that
        // is given must be a string, so "note":null drops the line.
        bool usable = present[0] && present[1] && present[2];
        for (int i = 0; i < 6 && usable; ++i)
            usable = !present[i] || fields[i].is_string();
        if (!usable)
            continue;
        // Runs only after the type check above, so `get` meets nothing but strings.
        auto text_of = [&](int i) { return present[i] ? fields[i].get<std::string>() : std::string(); };
        // The values are matched to the struct by position, so kKeys and the members of
        // CardProposal must keep the same order.
        proposals.push_back(CardProposal { text_of(0), text_of(1), text_of(2), text_of(3), text_of(4), text_of(5) });
    }
    return proposals;
}

}
