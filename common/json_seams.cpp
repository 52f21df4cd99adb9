#include "common/json_seams.h"
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quillmere::common {

namespace {

constexpr auto npos = std::string_view::npos;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the closing quote of the text whose opening quote is at `at`; npos
// when the bytes run out first.
std::size_t text_end(std::string_view text, std::size_t at)
{
    auto const* bytes = text.data();
    for (auto from = at + 1; from < text.size();) {
        auto const* quote = static_cast<char const*>(std::memchr(bytes + from, '"', text.size() - from));
        if (!quote)
            return npos;
        std::size_t close = quote - bytes;
        std::size_t slashes = 0;
        while (close - slashes > at + 1 && bytes[close - slashes - 1] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return close + 1;
        from = close + 1;
    }
    return npos;
}

// The four hex digits at `at`, or -1.
long code_unit(std::string_view text, std::size_t at)
{
    auto bytes = at + 4 <= text.size() ? hex_decode(text.substr(at, 4)) : std::nullopt;
    if (!bytes)
        return -1;
    return static_cast<unsigned char>((*bytes)[0]) * 256L + static_cast<unsigned char>((*bytes)[1]);
}

// Whether any of eight bytes is a control character, past ASCII, a quote
// or a backslash (each byte's high bit set by the tests that find it).
bool needs_a_look(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    auto below = [&](std::uint64_t n) { return (word - ones * n) & ~word & highs; };
    auto equal = [&](std::uint64_t byte) {
        auto cleared = word ^ (ones * byte);
        return (cleared - ones) & ~cleared & highs;
    };
    return ((word & highs) | below(0x20) | equal('"') | equal('\\')) != 0;
}

// The code point as UTF-8 at `write`; past what it wrote. A \\u escape
// (six bytes, twelve for a pair) never writes more than it read.
char* put_utf8(char* write, unsigned long point)
{
    auto put = [&](unsigned long byte) { *write++ = static_cast<char>(byte); };
    if (point < 0x80) {
        put(point);
    } else if (point < 0x800) {
        put(0xC0 | (point >> 6));
        put(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        put(0xE0 | (point >> 12));
        put(0x80 | ((point >> 6) & 0x3F));
        put(0x80 | (point & 0x3F));
    } else {
        put(0xF0 | (point >> 18));
        put(0x80 | ((point >> 12) & 0x3F));
        put(0x80 | ((point >> 6) & 0x3F));
        put(0x80 | (point & 0x3F));
    }
    return write;
}

}

std::size_t json_skip_space(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_json_space(text[at]))
        ++at;
    return at;
}

std::size_t json_value_end(std::string_view text, std::size_t at)
{
    int depth = 0;
    for (std::size_t i = at; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            i = text_end(text, i);
            if (i == npos || depth == 0)
                return i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return i == at ? npos : i;
            if (--depth == 0)
                return i + 1;
        } else if (depth == 0 && (c == ',' || is_json_space(c))) {
            return i == at ? npos : i;
        }
        ++i;
    }
    return depth == 0 && at < text.size() ? text.size() : npos;
}

std::optional<std::size_t> json_elements_into(std::string_view text, std::size_t at, std::vector<std::string_view>& out)
{
    return json_array_at(text, at, [&](std::size_t from) {
        auto end = json_value_end(text, from);
        if (end != npos)
            out.push_back(text.substr(from, end - from));
        return end;
    });
}

JsonNextItem json_next_item(std::string_view text, std::size_t end, char closer)
{
    if (end == npos)
        return { npos, false };
    auto at = json_skip_space(text, end);
    if (at < text.size() && text[at] == ',')
        return { json_skip_space(text, at + 1), false };
    if (at < text.size() && text[at] == closer)
        return { at + 1, true };
    return { npos, false };
}

std::optional<std::pair<std::string_view, std::size_t>> json_plain_key(std::string_view text, std::size_t at)
{
    if (at >= text.size() || text[at] != '"')
        return std::nullopt;
    auto key_end = text.find('"', at + 1);
    if (key_end == npos)
        return std::nullopt;
    auto key = text.substr(at + 1, key_end - at - 1);
    for (unsigned char c : key)
        if (c < 0x20 || c > 0x7e || c == '\\')
            return std::nullopt;
    return std::pair { key, key_end + 1 };
}

std::optional<std::vector<JsonMember>> json_members(std::string_view text)
{
    std::vector<JsonMember> out;
    auto at = json_skip_space(text, 0);
    auto end = json_object_at(text, at, [&](std::string_view key, std::size_t from) {
        auto value_end = json_value_end(text, from);
        if (value_end != npos)
            out.push_back({ key, text.substr(from, value_end - from) });
        return value_end;
    });
    if (!end || json_skip_space(text, *end) != text.size())
        return std::nullopt;
    return out;
}

bool JsonKeysSeen::first(std::string_view key)
{
    // A handful of keys are compared directly; past that they move to a set.
    constexpr std::size_t kFew = 16;
    if (m_many.empty()) {
        if (std::find(m_few.begin(), m_few.end(), key) != m_few.end())
            return false;
        if (m_few.size() < kFew) {
            m_few.push_back(key);
            return true;
        }
        m_many.insert(m_few.begin(), m_few.end());
        m_few.clear();
    }
    return m_many.insert(key).second;
}

Json& json_append_member(Json& object, std::string_view key)
{
    auto& members = object.get_ref<Json::object_t&>();
    return members.emplace_back(std::string(key), Json()).second;
}

std::optional<Json> read_json_part(std::string_view bytes, std::size_t depth)
{
    // The reader passes over a byte-order mark at the start of its input,
    // but a mark stands only at the start of a whole text, never before a
    // value inside one: there the whole text's reader refuses it.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    auto value = read_json(bytes);
    if (!value || !json_depth_within(*value, kJsonMaxDepth - depth))
        return std::nullopt;
    return std::move(*value);
}

std::optional<std::string> json_string_value(std::string_view literal)
{
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
        return std::nullopt;
    auto inner = literal.substr(1, literal.size() - 2);
    // No escape writes more than it reads: the text is written in place in
    // a buffer of the literal's size, then cut to what was written.
    std::string out(inner.size(), '\0');
    char* write = out.data();
    auto const* bytes = reinterpret_cast<unsigned char const*>(inner.data());
    std::size_t at = 0;
    while (at < inner.size()) {
        // Eight bytes at a time while none needs a look of its own.
        while (at + 8 <= inner.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            if (needs_a_look(word))
                break;
            std::memcpy(write, &word, 8);
            write += 8;
            at += 8;
        }
        if (at == inner.size())
            break;
        auto c = bytes[at];
        if (c >= 0x20 && c < 0x80 && c != '\\' && c != '"') {
            *write++ = static_cast<char>(c);
            ++at;
            continue;
        }
        if (c >= 0x80) {
            // Bytes past ASCII are checked as UTF-8 run by run.
            auto run = at;
            while (run < inner.size() && bytes[run] >= 0x80)
                ++run;
            if (!is_valid_utf8(inner.substr(at, run - at)))
                return std::nullopt;
            std::memcpy(write, inner.data() + at, run - at);
            write += run - at;
            at = run;
            continue;
        }
        if (c != '\\' || at + 1 == inner.size())
            return std::nullopt;
        char escaped = inner[at + 1];
        at += 2;
        switch (escaped) {
        case '"': *write++ = '"'; break;
        case '\\': *write++ = '\\'; break;
        case '/': *write++ = '/'; break;
        case 'b': *write++ = '\b'; break;
        case 'f': *write++ = '\f'; break;
        case 'n': *write++ = '\n'; break;
        case 'r': *write++ = '\r'; break;
        case 't': *write++ = '\t'; break;
        case 'u': {
            long unit = code_unit(inner, at);
            if (unit < 0)
                return std::nullopt;
            at += 4;
            unsigned long point = static_cast<unsigned long>(unit);
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return std::nullopt;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate stands only with the low one after it.
                if (at + 2 > inner.size() || inner[at] != '\\' || inner[at + 1] != 'u')
                    return std::nullopt;
                long low = code_unit(inner, at + 2);
                if (low < 0xDC00 || low > 0xDFFF)
                    return std::nullopt;
                at += 6;
                point = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10)
                    + (static_cast<unsigned long>(low) - 0xDC00);
            }
            write = put_utf8(write, point);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return out;
}

namespace {

// A count as the reader keeps it: digits without a sign, fraction,
// exponent or leading zero, at most 19 of them (below 2^64 whatever they
// are). Anything else is left to the reader.
std::optional<std::uint64_t> plain_count(std::string_view literal)
{
    if (literal.empty() || literal.size() > 19 || (literal[0] == '0' && literal.size() > 1))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : literal) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}

std::size_t json_read_by_cuts(std::string_view text, std::size_t at, std::size_t depth, Json& into)
{
    if (at >= text.size())
        return npos;
    char c = text[at];
    if (c == '"') {
        auto end = text_end(text, at);
        if (end == npos)
            return npos;
        auto value = json_string_value(text.substr(at, end - at));
        if (!value)
            return npos;
        into = std::move(*value);
        return end;
    }
    if (c == '{' || c == '[') {
        // As deep as the reader goes and no deeper.
        if (depth >= kJsonMaxDepth)
            return npos;
        std::optional<std::size_t> end;
        if (c == '{') {
            into = Json::object();
            end = json_object_at(text, at, [&](std::string_view key, std::size_t from) {
                if (into.size() == kJsonPlainMembers)
                    return npos;
                return json_read_by_cuts(text, from, depth + 1, json_append_member(into, key));
            });
        } else {
            into = Json::array();
            auto& elements = into.get_ref<Json::array_t&>();
            end = json_array_at(text, at, [&](std::size_t from) {
                elements.emplace_back();
                return json_read_by_cuts(text, from, depth + 1, elements.back());
            });
        }
        return end ? *end : npos;
    }
    auto end = json_value_end(text, at);
    if (end == npos)
        return npos;
    auto literal = text.substr(at, end - at);
    if (auto count = plain_count(literal)) {
        into = *count;
    } else if (literal == "true" || literal == "false") {
        into = literal == "true";
    } else if (literal == "null") {
        into = nullptr;
    } else {
        auto value = read_json_part(literal, depth);
        if (!value)
            return npos;
        into = std::move(*value);
    }
    return end;
}

}
