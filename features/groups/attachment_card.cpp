#include "features/groups/attachment_card.h"
#include "common/text.h"
#include "daemon_link/projection_records.h"

#include <cctype>

namespace quillmere::features::groups {

namespace {

using common::Json;

constexpr std::string_view kCardKey = "qm_group_attachment";

// A quoted member name that starts with the card key, then a colon: the
// mark of the card family even in text that is not JSON.
bool has_marker_key(std::string_view text)
{
    static std::string const opener = "\"" + std::string(kCardKey);
    for (auto at = text.find(opener); at != std::string_view::npos; at = text.find(opener, at + 1)) {
        auto i = at + opener.size();
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
            ++i;
        if (i >= text.size() || text[i] != '"')
            continue;
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        if (i < text.size() && text[i] == ':')
            return true;
    }
    return false;
}

Json unsupported()
{
    return Json { { "version", "unsupported" }, { "kind", "unsupported" } };
}

// A non-blank text where it stands in the card.
std::optional<std::string_view> non_blank_text(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    auto const& text = found->get_ref<std::string const&>();
    if (daemon_link::is_blank_unicode(text))
        return std::nullopt;
    return text;
}

std::optional<std::uint64_t> unsigned_number(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_unsigned())
        return std::nullopt;
    return found->get<std::uint64_t>();
}

std::string trimmed(std::string_view text)
{
    return std::string(daemon_link::trim_unicode(text));
}

}

std::optional<Json> normalize_group_attachment_card(std::string_view content_type, std::string_view body)
{
    auto type = daemon_link::trim_unicode(content_type);
    if (type.size() != 4 || common::to_lower_ascii(type) != "json")
        return std::nullopt;
    bool const marked = has_marker_key(body);
    auto parsed = common::read_json(body);
    if (!parsed || !parsed->is_object())
        return marked ? std::optional<Json>(unsupported()) : std::nullopt;
    auto const& card = *parsed;
    bool prefixed = false;
    for (auto const& [key, value] : card.items())
        prefixed = prefixed || key.starts_with(kCardKey);
    if (!prefixed)
        return std::nullopt;
    auto version = card.find(kCardKey);
    if (version == card.end())
        return unsupported();
    auto kind = non_blank_text(card, "kind");
    auto fanout = non_blank_text(card, "fanout_id");
    if (!version->is_string() || version->get_ref<std::string const&>().size() != 2 || !kind || !fanout)
        return unsupported();
    auto const& v = version->get_ref<std::string const&>();
    if (v == "v2") {
        auto file_name = non_blank_text(card, "file_name");
        auto size = unsigned_number(card, "file_size");
        auto expires = unsigned_number(card, "share_expires_at_ms");
        auto store_at = card.find("store");
        std::string store = store_at != card.end() && store_at->is_string()
            ? trimmed(store_at->get_ref<std::string const&>())
            : "";
        if (trimmed(*kind) != "file" || !file_name || !size || !expires
            || (store != "uploading" && store != "direct_only") || card.size() != 8 || !non_blank_text(card, "sha256"))
            return unsupported();
        // Member by member: a list of members would be copied in once more.
        Json out = Json::object();
        out["version"] = "v2";
        out["kind"] = "file";
        out["fanout_id"] = trimmed(*fanout);
        out["file_name"] = trimmed(*file_name);
        out["file_size"] = *size;
        out["store"] = std::move(store);
        out["share_expires_at_ms"] = *expires;
        return out;
    }
    if (v == "v1") {
        auto skill_name = non_blank_text(card, "skill_name");
        if (trimmed(*kind) != "skill" || !skill_name)
            return unsupported();
        return Json { { "version", "v1" }, { "kind", "skill" }, { "fanout_id", trimmed(*fanout) },
                      { "skill_name", trimmed(*skill_name) } };
    }
    return unsupported();
}

}
