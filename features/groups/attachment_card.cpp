#include "features/groups/attachment_card.h"
#include "common/json_text.h"
#include "common/text.h"
#include "daemon_link/projection_records.h"

#include <cctype>
#include <cstdint>
#include <vector>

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

using Card = GroupAttachmentCard;

Card unsupported() { return Card {}; }

// A member of the card's object as the card's rules read it: its text when
// it holds one, its number when it holds an unsigned integer. Keys are
// unique: a repeated key holds its last value, as the reader keeps it.
struct Member {
    std::string_view key;
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> number;
};

using Members = std::vector<Member>;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The members of a card written plainly: one object whose keys and texts
// are printable ASCII without escapes and whose other values are unsigned
// integers of up to 19 digits, no key twice, only white space around it.
// There the JSON reader would read the same members, so no tree is built;
// any other text answers false and is left to the reader, whose verdict
// (a fault, a repeated key, a value of another kind) is then the one.
bool plain_members(std::string_view text, Members& out)
{
    std::size_t at = 0;
    auto skip_space = [&] {
        while (at < text.size() && json_space(text[at]))
            ++at;
    };
    auto plain_string = [&]() -> std::optional<std::string_view> {
        if (at >= text.size() || text[at] != '"')
            return std::nullopt;
        auto start = ++at;
        while (at < text.size() && text[at] != '"') {
            auto c = static_cast<unsigned char>(text[at]);
            if (c < 0x20 || c > 0x7e || c == '\\')
                return std::nullopt;
            ++at;
        }
        if (at >= text.size())
            return std::nullopt;
        return text.substr(start, at++ - start);
    };
    skip_space();
    if (at >= text.size() || text[at++] != '{')
        return false;
    skip_space();
    if (at < text.size() && text[at] == '}') {
        ++at;
    } else {
        for (;;) {
            skip_space();
            auto key = plain_string();
            if (!key)
                return false;
            for (auto const& member : out)
                if (member.key == *key)
                    return false;
            skip_space();
            if (at >= text.size() || text[at++] != ':')
                return false;
            skip_space();
            Member member { *key, std::nullopt, std::nullopt };
            if (at < text.size() && text[at] == '"') {
                member.text = plain_string();
                if (!member.text)
                    return false;
            } else {
                auto start = at;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9')
                    ++at;
                auto digits = at - start;
                if (digits == 0 || digits > 19 || (digits > 1 && text[start] == '0'))
                    return false;
                std::uint64_t number = 0;
                for (auto i = start; i < at; ++i)
                    number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
                member.number = number;
            }
            out.push_back(member);
            skip_space();
            if (at >= text.size())
                return false;
            auto next = text[at++];
            if (next == '}')
                break;
            if (next != ',')
                return false;
        }
    }
    skip_space();
    return at == text.size();
}

// The members of an object the reader built, viewed where they stand.
Members members_of(Json const& object)
{
    Members members;
    members.reserve(object.size());
    for (auto const& [key, value] : object.items()) {
        Member member { key, std::nullopt, std::nullopt };
        if (value.is_string())
            member.text = value.get_ref<std::string const&>();
        else if (value.is_number_unsigned())
            member.number = value.get<std::uint64_t>();
        members.push_back(member);
    }
    return members;
}

Member const* find(Members const& card, std::string_view key)
{
    for (auto const& member : card)
        if (member.key == key)
            return &member;
    return nullptr;
}

// A non-blank text where it stands in the card.
std::optional<std::string_view> non_blank_text(Members const& card, std::string_view key)
{
    auto const* member = find(card, key);
    if (!member || !member->text || daemon_link::is_blank_unicode(*member->text))
        return std::nullopt;
    return member->text;
}

std::optional<std::uint64_t> unsigned_number(Members const& card, std::string_view key)
{
    auto const* member = find(card, key);
    return member ? member->number : std::nullopt;
}

std::string trimmed(std::string_view text) { return std::string(daemon_link::trim_unicode(text)); }

// The card the members make, or nothing when no key carries the card's mark.
std::optional<Card> card_of(Members const& card)
{
    bool prefixed = false;
    for (auto const& member : card)
        prefixed = prefixed || member.key.starts_with(kCardKey);
    if (!prefixed)
        return std::nullopt;
    auto const* version = find(card, kCardKey);
    if (!version)
        return unsupported();
    auto kind = non_blank_text(card, "kind");
    auto fanout = non_blank_text(card, "fanout_id");
    if (!version->text || version->text->size() != 2 || !kind || !fanout)
        return unsupported();
    auto const v = *version->text;
    if (v == "v2") {
        auto file_name = non_blank_text(card, "file_name");
        auto size = unsigned_number(card, "file_size");
        auto expires = unsigned_number(card, "share_expires_at_ms");
        auto const* store_at = find(card, "store");
        std::string store = store_at && store_at->text ? trimmed(*store_at->text) : "";
        if (trimmed(*kind) != "file" || !file_name || !size || !expires
            || (store != "uploading" && store != "direct_only") || card.size() != 8 || !non_blank_text(card, "sha256"))
            return unsupported();
        return Card { Card::Kind::File, trimmed(*fanout), trimmed(*file_name), *size, std::move(store), *expires };
    }
    if (v == "v1") {
        auto skill_name = non_blank_text(card, "skill_name");
        if (trimmed(*kind) != "skill" || !skill_name)
            return unsupported();
        return Card { Card::Kind::Skill, trimmed(*fanout), trimmed(*skill_name), 0, "", 0 };
    }
    return unsupported();
}

}

std::optional<GroupAttachmentCard> read_group_attachment_card(std::string_view content_type, std::string_view body)
{
    auto type = daemon_link::trim_unicode(content_type);
    if (type.size() != 4 || common::to_lower_ascii(type) != "json")
        return std::nullopt;
    Members plain;
    plain.reserve(8);
    if (plain_members(body, plain))
        return card_of(plain);
    auto parsed = common::read_json(body);
    if (!parsed || !parsed->is_object())
        return has_marker_key(body) ? std::optional<Card>(unsupported()) : std::nullopt;
    return card_of(members_of(*parsed));
}

std::optional<Json> normalize_group_attachment_card(std::string_view content_type, std::string_view body)
{
    auto card = read_group_attachment_card(content_type, body);
    if (!card)
        return std::nullopt;
    common::RowTree row;
    card->put(row);
    return std::move(row).take();
}

}
