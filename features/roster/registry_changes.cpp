/*
 * Sends each change of an orvik's settings to the daemon as one command and wraps the answer
 * together with the values that were sent. The functions trim the id, build the arguments and go
 * through run_set; archive and unarchive share archive_change. Fields are picked out of the
 * daemon's answer before it is moved into `result`, an order that must be kept because the
 * moved-from value no longer holds them. Two changes also consult the registry: icon letters
 * before the command, the default orvik after it.
 */
#include "features/roster/registry_changes.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/registry.h"
#include "runtime/agentd_runner.h"

#include <vector>

namespace quillmere::features::roster {

namespace {

using daemon_link::trim_unicode;

// The code points of a UTF-8 text; a stray byte counts as one character.
std::vector<char32_t> code_points(std::string_view text)
{
    std::vector<char32_t> out;
    for (std::size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        // The leading bits of the first byte give the length: 0 is one byte, 110 two, 1110 three,
        // 11110 four, and anything else stands alone.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text counts its first byte alone; without this the
        // inner loop would read past the end.
        if (at + length > text.size())
            length = 1;
        // The mask drops the length bits, then each further byte adds six. For C3 A9 the length is
        // 2, the mask 0xFF >> 3 = 0x1F leaves 3, and (3 << 6) | 0x29 gives 0xE9, "é".
        char32_t point = length == 1 ? byte : byte & (0xFF >> (length + 1));
        for (std::size_t i = 1; i < length; ++i)
            point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        out.push_back(point);
        at += length;
    }
    return out;
}

// Needs code points, not bytes: "É" is stored as C3 89, and its second byte alone would fall in
// the 0x7F to 0x9F range.
bool control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Options first, then "--", then the owner's values: a name or division
// that looks like an option ("--clear") reaches the daemon as text.
Answer run_set(std::vector<std::string> args, std::string_view label)
{
    return runtime::run_agentd_json(args, std::nullopt, label);
}

Json text_or(Json const& answer, char const* key, Json fallback)
{
    if (answer.is_object())
        if (auto found = answer.find(key); found != answer.end() && found->is_string())
            return *found;
    return fallback;
}

Json member_or_null(Json const& answer, char const* key)
{
    if (answer.is_object())
        if (auto found = answer.find(key); found != answer.end())
            return *found;
    return nullptr;
}

// `word` is the status reported when the daemon's answer has no text under `status`.
Answer archive_change(std::string_view orvik_id, char const* verb, char const* label, char const* empty_id,
                      char const* word)
{
    auto id = std::string(trim_unicode(orvik_id));
    if (id.empty())
        return std::unexpected(std::string(empty_id));
    auto result = run_set({ "orvik", verb, "--json", "--", id }, label);
    if (!result)
        return std::unexpected(result.error());
    Json out = Json::object();
    out["status"] = text_or(*result, "status", word);
    out["orvik_id"] = id;
    out["result"] = std::move(*result);
    return out;
}

}

Answer set_orvik_name(std::string_view orvik_id, std::string_view name)
{
    auto id = std::string(trim_unicode(orvik_id));
    if (id.empty())
        return std::unexpected(std::string("Choose an ORvik to rename."));
    auto trimmed = std::string(trim_unicode(name));
    if (trimmed.empty())
        return std::unexpected(std::string("Type a name before saving."));
    // The limit counts code points, so 48 times "é" passes although it takes 96 bytes. A letter
    // and a separate combining accent count as two.
    auto characters = code_points(trimmed);
    if (characters.size() > kMaxNameCharacters)
        return std::unexpected("A name is at most " + std::to_string(kMaxNameCharacters) + " characters.");
    // Tabs, escapes and other control characters end here as well as line breaks.
    for (auto c : characters)
        if (control_character(c))
            return std::unexpected(std::string("A name cannot contain line breaks."));
    auto result = run_set({ "orvik", "set", "name", "--json", "--", id, trimmed }, "rename");
    if (!result)
        return std::unexpected(result.error());
    Json out = Json::object();
    out["status"] = "updated";
    out["orvik_id"] = id;
    // The daemon may have normalised the name further; show what it saved.
    out["display_name"] = text_or(*result, "display_name", trimmed);
    out["result"] = std::move(*result);
    return out;
}

Answer set_orvik_division(std::string_view orvik_id, std::optional<std::string> const& division)
{
    auto id = std::string(trim_unicode(orvik_id));
    if (id.empty())
        return std::unexpected(std::string("Choose an ORvik to move."));
    // Absent and blank become the same empty text, which selects `--clear` below.
    auto trimmed = std::string(trim_unicode(division.value_or("")));
    if (code_points(trimmed).size() > kMaxDivisionCharacters)
        return std::unexpected(std::string("A division name is at most 24 characters."));
    std::vector<std::string> args = { "orvik", "set", "division", "--json" };
    // `--clear` has to stand before "--"; behind it the daemon would get it as a value.
    if (trimmed.empty())
        args.insert(args.end(), { "--clear", "--", id });
    else
        args.insert(args.end(), { "--", id, trimmed });
    auto result = run_set(std::move(args), "set division");
    if (!result)
        return std::unexpected(result.error());
    Json out = Json::object();
    out["status"] = "updated";
    out["orvik_id"] = id;
    // Reports what was sent, with null for a cleared division; the daemon's own account is in
    // `result`.
    out["division"] = trimmed.empty() ? Json(nullptr) : Json(trimmed);
    out["result"] = std::move(*result);
    return out;
}

Answer set_orvik_icon_letters(std::string_view orvik_id, std::optional<std::string> const& letters)
{
    // The record itself is not needed: the lookup refuses an orvik this
    // computer does not have before the daemon is asked.
    auto id = std::string(trim_unicode(orvik_id));
    auto record = daemon_link::record_for_orvik(id);
    if (!record)
        return std::unexpected(record.error());
    // Reached only when the registry itself holds a record without an id.
    if (id.empty())
        return std::unexpected(std::string("Choose an ORvik first."));
    std::vector<std::string> args = { "orvik", "set", "icon-letters", "--json" };
    // Trimming only decides whether there is anything to set. Letters that are set go out
    // untrimmed, so " AB " is sent with its spaces.
    if (!letters || trim_unicode(*letters).empty())
        args.insert(args.end(), { "--clear", "--", id });
    else
        args.insert(args.end(), { "--", id, *letters });
    auto result = run_set(std::move(args), "icon letters");
    if (!result)
        return std::unexpected(result.error());
    Json out = Json::object();
    // Both fields are the daemon's own, of any type and null when absent; the name and division
    // changes put "updated" here instead.
    out["status"] = member_or_null(*result, "status");
    out["orvik_id"] = id;
    out["icon_letters"] = member_or_null(*result, "icon_letters");
    out["result"] = std::move(*result);
    return out;
}

Answer orvik_archive(std::string_view orvik_id)
{
    return archive_change(orvik_id, "archive", "archive ORvik", "Choose an ORvik before archiving.", "archived");
}

Answer orvik_unarchive(std::string_view orvik_id)
{
    return archive_change(orvik_id, "unarchive", "unarchive ORvik", "Choose an ORvik before bringing it back.",
                          "unarchived");
}

Answer orvik_default_set(std::string_view orvik_id)
{
    auto id = std::string(trim_unicode(orvik_id));
    if (id.empty())
        return std::unexpected(std::string("Choose an ORvik to make the default."));
    auto result = run_set({ "orvik", "default", "--json", "--", id }, "set default ORvik");
    if (!result)
        return std::unexpected(result.error());
    // The daemon's word alone is not trusted: the registry must now name
    // this orvik. Nothing is undone when it does not.
    auto registry = daemon_link::read_registry(daemon_link::orvik_root_dir());
    // There are two layers to unwrap: the outer one is empty when there was no registry to
    // examine, and the inner one carries its own error text. Only after both tests may the default
    // be read.
    if (!registry)
        return std::unexpected(std::string("Quillmere could not read the ORvik list after that change."));
    if (!*registry)
        return std::unexpected(registry->error());
    // Compared with the trimmed id, the same text the daemon was given.
    if ((*registry)->default_orvik != id)
        return std::unexpected(
            std::string("Quillmere could not verify the new default ORvik. Nothing changed on this screen."));
    Json out = Json::object();
    out["status"] = "saved";
    out["default_orvik"] = id;
    out["result"] = std::move(*result);
    return out;
}

}
