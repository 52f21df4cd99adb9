#include "common/json.h"
#include "common/json_text.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace quillmere::common {

namespace {

// Objects up to this many keys look for a repeated key by comparing every
// pair; larger ones through a hash table.
constexpr std::size_t kHashFrom = 16;

using Members = JsonMemberList;

// For each member, the position of the first member with the same key
// (itself when it is the first). One flat table sized once for the object
// (open addressing, at most half full): no allocation per key, and the keys
// themselves stay in the members.
std::vector<std::size_t> first_positions(Members const& members)
{
    std::vector<std::size_t> first(members.size());
    if (members.size() <= kHashFrom) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            first[i] = i;
            for (std::size_t j = 0; j < i; ++j)
                if (members[j].first == members[i].first) {
                    first[i] = j;
                    break;
                }
        }
        return first;
    }
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t position = 0; // one past the member's position; 0: free
    };
    std::size_t size = 64;
    while (size < members.size() * 2)
        size *= 2;
    std::vector<Slot> table(size);
    std::size_t mask = size - 1;
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto hash = std::hash<std::string_view> {}(members[i].first);
        auto tag = static_cast<std::uint32_t>(hash >> 32);
        first[i] = i;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            auto& slot = table[at];
            if (slot.position == 0) {
                // An object cannot hold 2^32 members: each takes at least
                // four bytes of an input far smaller than 16 GiB.
                slot = { tag, static_cast<std::uint32_t>(i + 1) };
                break;
            }
            if (slot.tag == tag && members[slot.position - 1].first == members[i].first) {
                first[i] = slot.position - 1;
                break;
            }
        }
    }
    return first;
}

// Line and column (both from 1) of a byte offset.
std::string position_of(std::string_view bytes, std::size_t offset)
{
    auto before = bytes.substr(0, offset);
    std::size_t line = 1;
    for (char c : before)
        line += c == '\n';
    auto line_start = before.rfind('\n');
    std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Builds the tree from the parser's events without recursion. The ordered
// map finds a key by a linear search on every insertion, which makes a large
// object quadratic; so an open object gathers its members in a vector of its
// own, is checked for repeated keys when it closes, and hands its members to
// the map's underlying vector in one go.
// A wide value travels in a Json as 16 bytes, least significant first, of a
// subtype of ours; no JSON text makes a binary value of itself.
constexpr std::uint8_t kWideUnsignedSubtype = 0x75;

Json wide_json(WideUnsigned value)
{
    Json::binary_t::container_type bytes(16);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return Json::binary(std::move(bytes), kWideUnsignedSubtype);
}

// The value of a plain run of decimal digits that fits in 128 bits.
std::optional<WideUnsigned> wide_digits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    constexpr WideUnsigned kMax = ~WideUnsigned { 0 };
    WideUnsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<unsigned>(c - '0');
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

class TreeBuilder {
public:
    TreeBuilder(Json& root, DuplicateKeys duplicates, WideIntegers wide, std::string_view text)
        : m_root(root)
        , m_duplicates(duplicates)
        , m_wide(wide)
        , m_text(text)
    {
    }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    // The lexer gives an integer too wide for 64 bits to this call with its
    // text: a reader that keeps wide values reads that text again.
    bool number_float(Json::number_float_t value, Json::string_t const& text)
    {
        if (m_wide == WideIntegers::Keep)
            if (auto wide = wide_digits(text))
                return put(wide_json(*wide));
        return put(Json(value));
    }
    // The lexer clears its buffer before reading the next token, so the text
    // can be taken rather than copied.
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object(), true); }
    bool start_array(std::size_t) { return open(Json::array(), false); }

    bool key(Json::string_t& key)
    {
        top().members.emplace_back(std::move(key), Json());
        return true;
    }

    bool end_object()
    {
        if (auto repeated = put_json_members(*top().slot, top().members, m_duplicates))
            return fail({ JsonReadFailure::Kind::DuplicateKey, "duplicate key", std::move(*repeated) });
        close();
        return true;
    }

    bool end_array()
    {
        close();
        return true;
    }

    // The library's own message names itself and quotes the bytes it read
    // last; the reason is ours, with only the place of the fault.
    bool parse_error(std::size_t position, std::string const&, Json::exception const&)
    {
        return fail({ JsonReadFailure::Kind::Malformed,
                      "the answer is not valid JSON at " + position_of(m_text, position == 0 ? 0 : position - 1), {} });
    }

    JsonReadFailure take_failure()
    {
        if (!m_failure)
            return { JsonReadFailure::Kind::Malformed, "parse error", {} };
        return std::move(*m_failure);
    }

private:
    struct Open {
        Json* slot = nullptr; // the container, already in its parent
        bool object = false;
        Members members; // an object's members as read, the last awaiting its value
    };

    Open& top() { return m_open[m_depth - 1]; }

    // Where the next value goes. A parent never grows while a child of it is
    // open, so the address stays good until the child closes.
    Json* put_at(Json value)
    {
        if (m_depth == 0) {
            m_root = std::move(value);
            return &m_root;
        }
        auto& frame = top();
        if (!frame.object) {
            auto& array = frame.slot->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        auto& member = frame.members.back().second;
        member = std::move(value);
        return &member;
    }

    bool put(Json value)
    {
        put_at(std::move(value));
        return true;
    }

    bool open(Json container, bool object)
    {
        if (m_depth == kJsonMaxDepth)
            return fail({ JsonReadFailure::Kind::TooDeep,
                          "parse error: nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels", {} });
        Json* slot = put_at(std::move(container));
        // Frames are kept for reuse, so a long run of small objects does not
        // allocate a frame each.
        if (m_depth == m_open.size())
            m_open.emplace_back();
        auto& frame = m_open[m_depth++];
        frame.slot = slot;
        frame.object = object;
        return true;
    }

    void close()
    {
        auto& frame = top();
        frame.members.clear(); // keeps its room for the next object at this depth
        --m_depth;
    }

    bool fail(JsonReadFailure failure)
    {
        if (!m_failure)
            m_failure = std::move(failure);
        return false;
    }

    Json& m_root;
    DuplicateKeys m_duplicates;
    WideIntegers m_wide;
    std::string_view m_text;
    std::vector<Open> m_open;
    std::size_t m_depth = 0;
    std::optional<JsonReadFailure> m_failure;
};

}

std::optional<std::string> put_json_members(Json& object, JsonMemberList& listed, DuplicateKeys duplicates)
{
    auto first = first_positions(listed);
    std::size_t kept = listed.size();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (first[i] == i)
            continue;
        if (duplicates == DuplicateKeys::Refuse)
            return std::move(listed[i].first);
        // A repeated key keeps its first place and takes the later value.
        listed[first[i]].second = std::move(listed[i].second);
        --kept;
    }
    // The map's own vector: appending to it skips the map's search, and
    // reserving first means no member is ever copied on growth.
    Json::object_t::Container& members = object.get_ref<Json::object_t&>();
    members.reserve(kept);
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (first[i] == i)
            members.emplace_back(std::move(listed[i].first), std::move(listed[i].second));
    return std::nullopt;
}

std::expected<Json, JsonReadFailure> read_json(std::string_view bytes, DuplicateKeys duplicates, WideIntegers wide)
{
    // The parser takes a NUL byte for the end of its input. No JSON text can
    // hold one, so the value is parsed from what comes before it, and a NUL
    // after a complete value is then refused like any other trailing junk.
    auto nul = bytes.find('\0');
    auto text = bytes.substr(0, nul);
    Json root;
    TreeBuilder builder(root, duplicates, wide, text);
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false))
        return std::unexpected(builder.take_failure());
    if (nul != std::string_view::npos)
        return std::unexpected(JsonReadFailure { JsonReadFailure::Kind::Malformed,
                                                 "parse error at " + position_of(bytes, nul)
                                                     + ": a NUL byte; only white space may follow the value",
                                                 {} });
    return root;
}

std::optional<WideUnsigned> wide_unsigned_of(Json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (!value.is_binary())
        return std::nullopt;
    auto const& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kWideUnsignedSubtype || bytes.size() != 16)
        return std::nullopt;
    WideUnsigned out = 0;
    for (auto at = bytes.rbegin(); at != bytes.rend(); ++at)
        out = (out << 8) | *at;
    return out;
}

Json wide_unsigned_json(WideUnsigned value)
{
    if (value <= UINT64_MAX)
        return Json(static_cast<std::uint64_t>(value));
    return wide_json(value);
}

std::string wide_unsigned_digits(WideUnsigned value)
{
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<unsigned>(value % 10)));
        value /= 10;
    } while (value != 0);
    return { digits.rbegin(), digits.rend() };
}

std::expected<Json, std::string> parse_json(std::string_view text)
{
    auto value = read_json(text);
    if (!value)
        return std::unexpected(std::string("malformed JSON"));
    return std::move(*value);
}

std::expected<Json, std::string> parse_json_with_reason(std::string_view text)
{
    auto value = read_json(text);
    if (!value)
        return std::unexpected(std::move(value.error().reason));
    return std::move(*value);
}

bool json_depth_within(Json const& value, std::size_t limit)
{
    std::vector<std::pair<Json const*, std::size_t>> pending { { &value, 0 } };
    while (!pending.empty()) {
        auto [at, depth] = pending.back();
        pending.pop_back();
        if (!at->is_structured())
            continue;
        if (depth + 1 > limit)
            return false;
        for (auto const& child : *at)
            if (child.is_structured())
                pending.emplace_back(&child, depth + 1);
    }
    return true;
}

namespace {
// Whether a wide value lies anywhere in the tree; the walk does not recurse.
bool holds_wide(Json const& value)
{
    if (!value.is_structured())
        return value.is_binary() && wide_unsigned_of(value);
    std::vector<Json const*> pending { &value };
    while (!pending.empty()) {
        auto const* at = pending.back();
        pending.pop_back();
        for (auto const& child : *at) {
            if (child.is_structured())
                pending.push_back(&child);
            else if (child.is_binary() && wide_unsigned_of(child))
                return true;
        }
    }
    return false;
}
}

std::string dump_json(Json const& value)
{
    // The library's writer knows no wide integer: a tree holding one is
    // written by ours, which writes it as its digits and all else alike.
    if (holds_wide(value)) {
        JsonTextWriter out;
        out.value(value);
        return std::string(*prewritten_json_text(std::move(out).finish()));
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_pretty(Json const& value)
{
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {
Json const* find_member(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
}

std::optional<std::string> string_at(Json const& object, std::string_view key)
{
    auto const* member = find_member(object, key);
    if (!member || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

std::optional<std::int64_t> integer_at(Json const& object, std::string_view key)
{
    auto const* member = find_member(object, key);
    if (!member || !member->is_number_integer())
        return std::nullopt;
    if (member->is_number_unsigned() && member->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return member->get<std::int64_t>();
}

std::optional<bool> bool_at(Json const& object, std::string_view key)
{
    auto const* member = find_member(object, key);
    if (!member || !member->is_boolean())
        return std::nullopt;
    return member->get<bool>();
}

StrictReader::StrictReader(Json const& value, std::string context, Unknown unknown)
    : m_value(value)
    , m_context(std::move(context))
    , m_unknown(unknown)
{
    if (!m_value.is_object())
        fail("not an object");
}

void StrictReader::fail(std::string message)
{
    if (m_error.empty())
        m_error = m_context + ": " + message;
}

Json const* StrictReader::lookup(std::string_view key, bool required)
{
    m_read.emplace(key);
    if (!m_value.is_object())
        return nullptr;
    auto const* member = find_member(m_value, key);
    if (!member && required)
        fail("missing key \"" + std::string(key) + "\"");
    return member;
}

std::string StrictReader::string(std::string_view key)
{
    auto const* member = lookup(key, true);
    if (!member)
        return {};
    if (!member->is_string()) {
        fail("\"" + std::string(key) + "\" is not a string");
        return {};
    }
    return member->get<std::string>();
}

std::optional<std::string> StrictReader::optional_string(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_string()) {
        fail("\"" + std::string(key) + "\" is not a string");
        return std::nullopt;
    }
    return member->get<std::string>();
}

std::int64_t StrictReader::integer(std::string_view key)
{
    auto value = optional_integer(key);
    if (!value && ok() && !find_member(m_value, key))
        fail("missing key \"" + std::string(key) + "\"");
    else if (!value && ok())
        fail("\"" + std::string(key) + "\" is null");
    return value.value_or(0);
}

std::optional<std::int64_t> StrictReader::optional_integer(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_number_integer()
        || (member->is_number_unsigned() && member->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        fail("\"" + std::string(key) + "\" is not a whole number");
        return std::nullopt;
    }
    return member->get<std::int64_t>();
}

std::uint64_t StrictReader::unsigned_integer(std::string_view key)
{
    auto value = optional_unsigned(key);
    if (!value && ok() && !find_member(m_value, key))
        fail("missing key \"" + std::string(key) + "\"");
    else if (!value && ok())
        fail("\"" + std::string(key) + "\" is null");
    return value.value_or(0);
}

std::optional<std::uint64_t> StrictReader::optional_unsigned(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_number_unsigned()) {
        fail("\"" + std::string(key) + "\" is not a non-negative whole number");
        return std::nullopt;
    }
    return member->get<std::uint64_t>();
}

std::optional<WideUnsigned> StrictReader::optional_wide_unsigned(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member || member->is_null())
        return std::nullopt;
    auto value = wide_unsigned_of(*member);
    if (!value)
        fail("\"" + std::string(key) + "\" is not a non-negative whole number of at most 128 bits");
    return value;
}

bool StrictReader::boolean(std::string_view key)
{
    auto value = optional_boolean(key);
    if (!value && ok() && !find_member(m_value, key))
        fail("missing key \"" + std::string(key) + "\"");
    else if (!value && ok())
        fail("\"" + std::string(key) + "\" is null");
    return value.value_or(false);
}

std::optional<bool> StrictReader::optional_boolean(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_boolean()) {
        fail("\"" + std::string(key) + "\" is not a boolean");
        return std::nullopt;
    }
    return member->get<bool>();
}

Json const& StrictReader::any(std::string_view key)
{
    static Json const null_value;
    auto const* member = lookup(key, true);
    return member ? *member : null_value;
}

std::optional<Json> StrictReader::optional_any(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member)
        return std::nullopt;
    return *member;
}

std::expected<void, std::string> StrictReader::finish()
{
    if (ok() && m_unknown == Unknown::Refuse && m_value.is_object()) {
        for (auto const& [key, _] : m_value.items()) {
            if (!m_read.contains(key)) {
                fail("unknown key \"" + key + "\"");
                break;
            }
        }
    }
    if (!ok())
        return std::unexpected(m_error);
    return {};
}

}
