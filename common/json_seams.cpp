#include "common/json_seams.h"
#include "common/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quillmere::common {

namespace {

constexpr auto npos = std::string_view::npos;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the closing quote of the text whose opening quote is at `at`; npos
// when the bytes run out first. A backslash takes the byte after it,
// whatever it is. Sixteen bytes at a time where the target has them, every
// backslash and quote of a block taken from its masks: the texts of a
// list's rows are short, and a payload carried in a text escapes every few
// bytes.
std::size_t text_end(std::string_view text, std::size_t at)
{
    auto const size = text.size();
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    auto i = at + 1;
    for (;;) {
#ifdef __SSE2__
        while (i + 16 <= size) {
            auto word = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i));
            auto quote = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(word, _mm_set1_epi8('"'))));
            auto mask = quote | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(word, _mm_set1_epi8('\\'))));
            std::size_t next = 16;
            while (mask) {
                auto found = static_cast<unsigned>(__builtin_ctz(mask));
                if ((quote >> found) & 1)
                    return i + found + 1;
                // The escaped byte, in this block or the next, is no quote.
                mask &= ~((2u << (found + 1)) - 1);
                if (found == 15)
                    next = 17;
            }
            i += next;
        }
#endif
        while (i < size && bytes[i] != '"' && bytes[i] != '\\')
            ++i;
        if (i >= size)
            return npos;
        if (bytes[i] == '"')
            return i + 1;
        i += 2;
    }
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
[[maybe_unused]] bool needs_a_look(std::uint64_t word)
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

namespace {

// The bytes of a number or a word: none of them ends a bare value or
// starts one inside it.
constexpr auto kBareByte = [] {
    std::array<bool, 256> table {};
    for (int c = '0'; c <= '9'; ++c)
        table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = true;
    table['-'] = table['+'] = table['.'] = true;
    return table;
}();

// The walk of container_end from `i` on, a byte at a time, in the state
// it had reached: how deep, within a text or not, the next byte escaped.
std::size_t container_end_from(std::string_view text, std::size_t i, std::int64_t depth, bool in_text, bool escaped)
{
    for (; i < text.size(); ++i) {
        auto c = text[i];
        if (in_text) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return npos;
}

#ifdef __SSE2__
// Which of the 64 bytes of `words` are `byte`, one bit each.
[[gnu::always_inline]] inline std::uint64_t bits_of(__m128i const (&words)[4], char byte)
{
    auto bits = [&](int k) {
        return std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(words[k], _mm_set1_epi8(byte)))));
    };
    return bits(0) | (bits(1) << 16) | (bits(2) << 32) | (bits(3) << 48);
}

// How many bits are set, without a call where the target has no
// instruction of its own for it.
std::int64_t bit_count(std::uint64_t bits)
{
    bits -= (bits >> 1) & 0x5555555555555555ULL;
    bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::int64_t>((bits * 0x0101010101010101ULL) >> 56);
}
#endif

// Where the object or array whose bracket is at `at` ends, past its
// closing bracket (any closer closes it; texts inside skipped, a backslash
// in a text taking the byte after it), or npos. A long list is walked 64
// bytes at a time: which bytes are escaped, which stand within a text and
// which brackets count are told by the block's masks, and only a block
// where the depth could come back to nothing is looked into bracket by
// bracket.
std::size_t container_end(std::string_view text, std::size_t at)
{
#ifdef __SSE2__
    auto const size = text.size();
    auto const* bytes = text.data();
    std::int64_t depth = 0;
    bool in_text = false;
    bool escaped_next = false;
    auto i = at;
    for (; i + 64 <= size; i += 64) {
        __m128i words[4];
        __m128i folded[4];
        for (int k = 0; k < 4; ++k) {
            words[k] = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i + 16 * k));
            // '[' and ']' differ from '{' and '}' in one bit only.
            folded[k] = _mm_or_si128(words[k], _mm_set1_epi8(0x20));
        }
        auto quotes = bits_of(words, '"');
        auto backslashes = bits_of(words, '\\');
        auto opens = bits_of(folded, '{');
        auto closes = bits_of(folded, '}');
        std::uint64_t escaped = 0;
        auto starts = backslashes;
        if (escaped_next) {
            escaped = 1;
            starts &= ~std::uint64_t(1);
        }
        escaped_next = false;
        while (starts) {
            auto at_bit = __builtin_ctzll(starts);
            if (at_bit == 63) {
                escaped_next = true;
                break;
            }
            escaped |= std::uint64_t(2) << at_bit;
            starts &= ~(std::uint64_t(3) << at_bit);
        }
        // Each byte from an opening quote up to its closing one, the
        // opening one included.
        auto within = quotes & ~escaped;
        for (int shift = 1; shift < 64; shift *= 2)
            within ^= within << shift;
        if (in_text)
            within = ~within;
        in_text = (within >> 63) & 1;
        // A backslash outside a text is read as a byte like any other, by
        // the walk a byte at a time.
        if (backslashes & ~within)
            return container_end_from(text, at, 0, false, false);
        opens &= ~within;
        closes &= ~within;
        auto closing = bit_count(closes);
        if (depth > closing) {
            depth += bit_count(opens) - closing;
            continue;
        }
        for (auto brackets = opens | closes; brackets; brackets &= brackets - 1) {
            auto at_bit = __builtin_ctzll(brackets);
            if ((opens >> at_bit) & 1)
                ++depth;
            else if (--depth == 0)
                return i + static_cast<std::size_t>(at_bit) + 1;
        }
    }
    return container_end_from(text, i, depth, in_text, escaped_next);
#else
    return container_end_from(text, at, 0, false, false);
#endif
}

}

std::size_t json_value_end(std::string_view text, std::size_t at)
{
    if (at < text.size() && (text[at] == '{' || text[at] == '['))
        return container_end(text, at);
    // A number or word runs over bytes that end nothing; the walk below
    // starts at the first that may.
    auto i = at;
    while (i < text.size() && kBareByte[static_cast<unsigned char>(text[i])])
        ++i;
    int depth = 0;
    for (; i < text.size();) {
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
    // A key is short: its bytes are looked at as its end is looked for.
    for (auto end = at + 1; end < text.size(); ++end) {
        auto c = static_cast<unsigned char>(text[end]);
        if (c == '"')
            return std::pair { text.substr(at + 1, end - at - 1), end + 1 };
        if (c < 0x20 || c > 0x7e || c == '\\')
            return std::nullopt;
    }
    return std::nullopt;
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
    if (m_count <= kFew) {
        // Most keys differ in their length or their first byte.
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_sizes[i] == key.size() && (key.empty() || (m_starts[i][0] == key[0] && std::string_view(m_starts[i], m_sizes[i]) == key)))
                return false;
        if (m_count < kFew) {
            m_starts[m_count] = key.data();
            m_sizes[m_count++] = key.size();
            return true;
        }
        for (std::size_t i = 0; i < kFew; ++i)
            m_many.emplace(m_starts[i], m_sizes[i]);
        m_count = kFew + 1;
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

namespace {

// What each byte after a backslash stands for in a plain escape (every
// one but \\u); 0 for a byte that escapes nothing.
constexpr auto kUnescaped = [] {
    std::array<char, 256> table {};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

// Copies the bytes from `i` that need no look of their own (printable
// ASCII other than a quote or a backslash) to `write`, up to the first that
// does or the end: sixteen bytes at a time where the target has them, each
// block stored whole before it is looked at. `write` never runs ahead of
// `i`, so a block stored fits the room of the bytes it came from.
void copy_plain_run(unsigned char const* bytes, std::size_t& i, std::size_t size, char*& write)
{
#ifdef __SSE2__
    while (i + 16 <= size) {
        auto word = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i));
        // Signed, a byte past ASCII is below the space too.
        auto look = _mm_or_si128(_mm_cmplt_epi8(word, _mm_set1_epi8(0x20)),
                                 _mm_or_si128(_mm_cmpeq_epi8(word, _mm_set1_epi8('"')),
                                              _mm_cmpeq_epi8(word, _mm_set1_epi8('\\'))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(write), word);
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(look));
        if (mask != 0) {
            auto plain = static_cast<std::size_t>(__builtin_ctz(mask));
            write += plain;
            i += plain;
            return;
        }
        write += 16;
        i += 16;
    }
#else
    while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (needs_a_look(word))
            break;
        std::memcpy(write, &word, 8);
        write += 8;
        i += 8;
    }
#endif
    for (; i < size; ++i) {
        auto c = bytes[i];
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            return;
        *write++ = static_cast<char>(c);
    }
}

#ifdef __SSE2__
// Sixteen bytes at a time from `i` to `write`, their plain escapes
// written as they stand for, while at least 32 bytes are left: a payload
// carried in a text escapes every few bytes, and each escape found in a
// block is taken from the block's masks, never by scanning again from it.
// Stops at the first byte that needs a look of its own (a quote, a control
// character, a byte past ASCII, a \\u or unknown escape), or near the end.
void copy_escaped_blocks(unsigned char const* bytes, std::size_t& i, std::size_t size, char*& write)
{
    while (i + 32 <= size) {
        auto word = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i));
        auto backslash = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(word, _mm_set1_epi8('\\'))));
        // Signed, a byte past ASCII is below the space too.
        auto other = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(word, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(word, _mm_set1_epi8('"')))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(write), word);
        auto mask = backslash | other;
        if (mask == 0) {
            write += 16;
            i += 16;
            continue;
        }
        // The block's bytes from `from` on stand at `out` as stored.
        std::size_t from = 0;
        char* out = write;
        do {
            auto at = static_cast<std::size_t>(__builtin_ctz(mask));
            out += at - from;
            char plain = kUnescaped[bytes[i + at + 1]];
            if (!((backslash >> at) & 1) || !plain) {
                i += at;
                write = out;
                return;
            }
            *out++ = plain;
            from = at + 2;
            // The escaped byte is no special of its own.
            mask &= ~((2u << (at + 1)) - 1);
            if (from >= 16)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i + from)));
        } while (mask);
        if (from < 16) {
            out += 16 - from;
            from = 16;
        }
        i += from;
        write = out;
    }
}
#endif

// The literal whose quote is at `at` read into `out` in one pass; npos when
// it is refused or does not end within `text`.
std::size_t decode_literal(std::string_view text, std::size_t at, std::string& out)
{
    if (at >= text.size() || text[at] != '"')
        return npos;
    auto const size = text.size();
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t end = npos;
    // No escape writes more than it reads, so the text is written in place
    // in room for the rest of the bytes, then cut to what was written; the
    // room `out` already has is used again.
    out.resize_and_overwrite(size - at - 1, [&](char* buffer, std::size_t) -> std::size_t {
        char* write = buffer;
        std::size_t i = at + 1;
        for (;;) {
#ifdef __SSE2__
            copy_escaped_blocks(bytes, i, size, write);
#endif
            copy_plain_run(bytes, i, size, write);
            if (i == size)
                break;
            auto c = bytes[i];
            if (c == '\\') {
                // A payload carried in a text escapes every few bytes: a
                // plain escape is written at once and the scan goes on.
                if (i + 1 == size)
                    break;
                if (char plain = kUnescaped[bytes[i + 1]]) {
                    *write++ = plain;
                    i += 2;
                    continue;
                }
                if (bytes[i + 1] != 'u')
                    return 0;
                i += 2;
                long unit = code_unit(text, i);
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                    return 0;
                i += 4;
                unsigned long point = static_cast<unsigned long>(unit);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // A high surrogate stands only with the low one after it.
                    if (i + 2 > size || text[i] != '\\' || text[i + 1] != 'u')
                        return 0;
                    long low = code_unit(text, i + 2);
                    if (low < 0xDC00 || low > 0xDFFF)
                        return 0;
                    i += 6;
                    point = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10)
                        + (static_cast<unsigned long>(low) - 0xDC00);
                }
                write = put_utf8(write, point);
                continue;
            }
            if (c == '"') {
                end = i + 1;
                break;
            }
            if (c < 0x80)
                break; // a control character stands only escaped
            // Bytes past ASCII are checked as UTF-8 run by run.
            auto run = i;
            while (run < size && bytes[run] >= 0x80)
                ++run;
            if (!is_valid_utf8(text.substr(i, run - i)))
                break;
            std::memcpy(write, bytes + i, run - i);
            write += run - i;
            i = run;
        }
        return end == npos ? 0 : static_cast<std::size_t>(write - buffer);
    });
    return end;
}

}

std::size_t json_string_into(std::string_view text, std::size_t at, std::string& out)
{
    return decode_literal(text, at, out);
}

std::optional<std::string> json_string_value(std::string_view literal)
{
    std::string out;
    if (json_string_into(literal, 0, out) != literal.size())
        return std::nullopt;
    return out;
}

namespace {

// A count as the reader keeps it: digits without a sign, fraction,
// exponent or leading zero, at most 19 of them (below 2^64 whatever they
// are). Anything else is left to the reader.
// Kept inline: a count answered through memory, written a byte at a time
// and read back whole, waits on those writes at every number of a row.
[[gnu::always_inline]] inline bool plain_count(std::string_view literal, std::uint64_t& value)
{
    if (literal.empty() || literal.size() > 19 || (literal[0] == '0' && literal.size() > 1))
        return false;
    value = 0;
    for (char c : literal) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

}

namespace {

// The literal at `at` read into `out` as json_string_into reads it.
std::size_t read_literal(std::string_view text, std::size_t at, std::string& out)
{
    // A row's text mostly fits the room the text before it left: it is
    // read in the one pass that finds its end within that room, and cut at
    // its end first only when it runs past.
    auto room = std::max<std::size_t>(out.capacity(), 32);
    if (room < text.size() - at - 1)
        if (auto end = decode_literal(text.substr(0, at + 1 + room), at, out); end != npos)
            return end;
    auto end = text_end(text, at);
    if (end == npos)
        return npos;
    return decode_literal(text.substr(0, end), at, out) == end ? end : npos;
}

// Whether the literal is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool number_literal(std::string_view literal, bool& integral)
{
    std::size_t at = 0;
    auto digits = [&] {
        auto from = at;
        while (at < literal.size() && literal[at] >= '0' && literal[at] <= '9')
            ++at;
        return at - from;
    };
    if (at < literal.size() && literal[at] == '-')
        ++at;
    auto first = at;
    auto whole = digits();
    if (whole == 0 || (whole > 1 && literal[first] == '0'))
        return false;
    integral = at == literal.size();
    if (at < literal.size() && literal[at] == '.') {
        ++at;
        if (digits() == 0)
            return false;
    }
    if (at < literal.size() && (literal[at] == 'e' || literal[at] == 'E')) {
        ++at;
        if (at < literal.size() && (literal[at] == '+' || literal[at] == '-'))
            ++at;
        if (digits() == 0)
            return false;
    }
    return at == literal.size();
}

// A number the reader would read, read as it reads it: an integer that
// fits 64 bits as that integer, any other as the nearest floating-point
// number (both readers round exactly). Nothing where the reader is asked:
// an integer too wide, a number out of range, anything not a number.
std::optional<Json> plain_number(std::string_view literal)
{
    bool integral = false;
    if (!number_literal(literal, integral))
        return std::nullopt;
    auto const* end = literal.data() + literal.size();
    if (integral) {
        if (literal[0] == '-') {
            std::int64_t value = 0;
            auto [stop, failed] = std::from_chars(literal.data(), end, value);
            return failed == std::errc() && stop == end ? std::optional(Json(value)) : std::nullopt;
        }
        std::uint64_t value = 0;
        auto [stop, failed] = std::from_chars(literal.data(), end, value);
        return failed == std::errc() && stop == end ? std::optional(Json(value)) : std::nullopt;
    }
    double value = 0;
    auto [stop, failed] = std::from_chars(literal.data(), end, value);
    // A number that rounds to nothing or past the largest is left to the
    // reader, which tells it as it does.
    if (failed != std::errc() || stop != end || !std::isfinite(value) || value == 0)
        return std::nullopt;
    return Json(value);
}

// A number, word or other bare value at `at` read into `into` as
// json_read_by_cuts reads it: where it ends, or npos. A plain count, word or
// number is read without starting the JSON library.
std::size_t read_bare_value(std::string_view text, std::size_t at, std::size_t depth, Json& into)
{
    auto end = json_value_end(text, at);
    if (end == npos)
        return npos;
    auto literal = text.substr(at, end - at);
    if (std::uint64_t count = 0; plain_count(literal, count)) {
        into = count;
    } else if (literal == "true" || literal == "false") {
        into = literal == "true";
    } else if (literal == "null") {
        into = nullptr;
    } else if (auto number = plain_number(literal)) {
        into = std::move(*number);
    } else {
        auto value = read_json_part(literal, depth);
        if (!value)
            return npos;
        into = std::move(*value);
    }
    return end;
}

// Where that bare value ends, or npos: what it holds is a scalar, built
// in passing.
std::size_t bare_value_end(std::string_view text, std::size_t at, std::size_t depth)
{
    Json value;
    return read_bare_value(text, at, depth, value);
}

}

std::size_t json_read_by_cuts(std::string_view text, std::size_t at, std::size_t depth, Json& into)
{
    if (at >= text.size())
        return npos;
    char c = text[at];
    // What `into` holds is read over where it has the same form: the rows
    // of one list mostly share their keys, and a row read into the room of
    // the one before allocates little.
    if (c == '"') {
        if (!into.is_string())
            into = std::string();
        return read_literal(text, at, into.get_ref<std::string&>());
    }
    if (c == '{' || c == '[') {
        // As deep as the reader goes and no deeper.
        if (depth >= kJsonMaxDepth)
            return npos;
        std::optional<std::size_t> end;
        std::size_t count = 0;
        if (c == '{') {
            if (!into.is_object())
                into = Json::object();
            auto& members = into.get_ref<Json::object_t&>();
            end = json_object_at(text, at, [&](std::string_view key, std::size_t from) {
                if (count == kJsonPlainMembers)
                    return npos;
                if (count == members.size() || members.begin()[count].first != key) {
                    while (members.size() > count)
                        members.pop_back();
                    members.emplace_back(std::string(key), Json());
                }
                return json_read_by_cuts(text, from, depth + 1, members.begin()[count++].second);
            });
            while (members.size() > count)
                members.pop_back();
        } else {
            if (!into.is_array())
                into = Json::array();
            auto& elements = into.get_ref<Json::array_t&>();
            end = json_array_at(text, at, [&](std::size_t from) {
                if (count == elements.size())
                    elements.emplace_back();
                return json_read_by_cuts(text, from, depth + 1, elements[count++]);
            });
            elements.resize(count);
        }
        return end ? *end : npos;
    }
    return read_bare_value(text, at, depth, into);
}

std::size_t json_check_by_cuts(std::string_view text, std::size_t at, std::size_t depth, std::string& scratch,
                               JsonViewArena* arena, JsonValueView::Members* members)
{
    // Takes what json_read_by_cuts takes and nothing else: a view is then
    // read exactly as that tree would be.
    if (at >= text.size())
        return npos;
    char c = text[at];
    if (c == '"')
        return read_literal(text, at, scratch);
    if (c != '{' && c != '[')
        return bare_value_end(text, at, depth);
    if (depth >= kJsonMaxDepth)
        return npos;
    std::optional<std::size_t> end;
    if (c == '{') {
        std::size_t count = 0;
        end = json_object_at(text, at, [&](std::string_view key, std::size_t from) {
            if (count++ == kJsonPlainMembers)
                return npos;
            auto value_end = json_check_by_cuts(text, from, depth + 1, scratch);
            if (members && value_end != npos)
                members->emplace_back(key, JsonValueView(text.substr(from, value_end - from), depth + 1, *arena));
            return value_end;
        });
    } else {
        end = json_array_at(text, at, [&](std::size_t from) { return json_check_by_cuts(text, from, depth + 1, scratch); });
    }
    return end ? *end : npos;
}

std::optional<std::pair<JsonValueView, std::size_t>> json_view_row(std::string_view text, std::size_t at,
                                                                   std::size_t depth, JsonViewArena& arena,
                                                                   JsonValueView::Members& members)
{
    members.clear();
    if (at >= text.size())
        return std::nullopt;
    auto* scratch = &arena.text();
    if (text[at] != '{' || depth >= kJsonMaxDepth) {
        auto end = json_check_by_cuts(text, at, depth, *scratch);
        if (end == npos)
            return std::nullopt;
        return std::pair { JsonValueView(text.substr(at, end - at), depth, arena), end };
    }
    auto end = json_object_at(text, at, [&](std::string_view key, std::size_t from) {
        if (members.size() == kJsonPlainMembers)
            return npos;
        // An object's own members are kept as they are checked: a row's
        // blocks are looked into member by member.
        JsonValueView::Members* inner = nullptr;
        if (text[from] == '{') {
            inner = &arena.members();
            inner->clear();
        }
        auto value_end = json_check_by_cuts(text, from, depth + 1, *scratch, &arena, inner);
        if (value_end == npos)
            return npos;
        auto& [_, value] = members.emplace_back(key, JsonValueView(text.substr(from, value_end - from), depth + 1, arena));
        if (inner)
            value.set_members(inner);
        // A text with escapes keeps what it was read into.
        if (value.form() == JsonValueView::Form::EscapedText) {
            value.set_decoded(scratch);
            scratch = &arena.text();
        }
        return value_end;
    });
    if (!end)
        return std::nullopt;
    JsonValueView row(text.substr(at, *end - at), depth, arena);
    row.set_members(&members);
    return std::pair { row, *end };
}

std::string& JsonViewArena::text()
{
    if (m_texts_used == m_texts.size())
        m_texts.emplace_back();
    return m_texts[m_texts_used++];
}

JsonValueView::Members& JsonViewArena::members()
{
    if (m_members_used == m_members.size())
        m_members.emplace_back();
    return m_members[m_members_used++];
}

Json& JsonViewArena::tree()
{
    if (m_trees_used == m_trees.size())
        m_trees.emplace_back();
    return m_trees[m_trees_used++];
}

namespace {

JsonValueView::Form form_of(std::string_view bytes)
{
    using Form = JsonValueView::Form;
    switch (bytes.front()) {
    case '"': return bytes.find('\\') == npos ? Form::Text : Form::EscapedText;
    case '{': return Form::Object;
    case '[': return Form::Array;
    case 'n': return Form::Null;
    case 't': return Form::True;
    case 'f': return Form::False;
    default: {
        std::uint64_t count = 0;
        return plain_count(bytes, count) ? Form::Count : Form::Number;
    }
    }
}

}

JsonValueView::JsonValueView(std::string_view bytes, std::size_t depth, JsonViewArena& arena)
    : m_bytes(bytes)
    , m_depth(depth)
    , m_arena(&arena)
    , m_form(form_of(bytes))
{
}

std::string_view JsonValueView::text() const
{
    if (m_form == Form::Text)
        return m_bytes.substr(1, m_bytes.size() - 2);
    if (m_form != Form::EscapedText)
        return {};
    if (!m_decoded) {
        auto& decoded = m_arena->text();
        json_string_into(m_bytes, 0, decoded);
        m_decoded = &decoded;
    }
    return *m_decoded;
}

std::uint64_t JsonValueView::count() const
{
    std::uint64_t count = 0;
    return m_form == Form::Count && plain_count(m_bytes, count) ? count : 0;
}

std::optional<JsonValueView> JsonValueView::find(std::string_view key) const
{
    if (m_form != Form::Object)
        return std::nullopt;
    if (!m_members) {
        // Checked already: the cuts alone find each member.
        auto& members = m_arena->members();
        members.clear();
        json_object_at(m_bytes, 0, [&](std::string_view name, std::size_t from) {
            auto end = json_value_end(m_bytes, from);
            if (end != npos)
                members.emplace_back(name, JsonValueView(m_bytes.substr(from, end - from), m_depth + 1, *m_arena));
            return end;
        });
        m_members = &members;
    }
    for (auto const& [name, value] : *m_members)
        if (name == key)
            return value;
    return std::nullopt;
}

std::size_t JsonValueView::size() const
{
    if (m_form != Form::Object)
        return 0;
    if (!m_members)
        find({});
    return m_members->size();
}

Json const& JsonValueView::tree() const
{
    auto& tree = m_arena->tree();
    if (json_read_by_cuts(m_bytes, 0, m_depth, tree) == npos)
        tree = Json(); // never: the bytes were read by their cuts once already
    return tree;
}

}
