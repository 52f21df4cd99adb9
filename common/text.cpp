/*
 * Trims, splits, checks, repairs and encodes byte strings, and hashes or draws random bytes. The
 * Unicode white space functions share a lenient decoder that reports a length of at least one byte
 * even for malformed input, so their scans keep advancing. Validation and repair share a separate
 * strict decoder that also rejects overlong forms and surrogates. The views that trimming and
 * splitting return point into the caller's text and must not outlive it. The functions that call
 * libsodium directly run its one-time setup first.
 */
#include "common/text.h"
#include "common/files.h"
#include "common/sha256.h"

#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillmere::common {

namespace {
void ensure_sodium()
{
    // A local static is initialised once even when several threads arrive together. sodium_init
    // returns 1 if the library was already set up, hence the test for >= 0 rather than == 0.
    static bool const ready = [] { return sodium_init() >= 0; }();
    (void)ready;
}
// Unlike std::isspace, this ignores the locale and accepts negative char values, which bytes above
// 0x7F become where char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

bool unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; a byte that
// starts no valid sequence counts as one byte of no white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at)
{
    auto byte = static_cast<unsigned char>(text[at]);
    // The count of leading one bits in the first byte gives the length; a continuation byte
    // (10xxxxxx) matches no case and yields 0.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return { 0xFFFD, 1 };
    // The mask keeps the lead byte's payload bits. For C2 A0 it is 0x7F >> 2 = 0x1F, leaving 2;
    // the loop then makes (2 << 6) | 0x20 = 0xA0, the no-break space.
    char32_t value = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return { 0xFFFD, 1 };
        value = (value << 6) | (next & 0x3F);
    }
    return { value, length };
}

}

namespace {

// Printable ASCII other than the space: never white space of any kind.
bool printable_ascii(char c) { return c > ' ' && c < 0x7f; }

}

std::string_view trim_unicode(std::string_view text)
{
    // A daemon's ids, names and states mostly open and end this way: then
    // nothing is trimmed, and no code point need be read.
    if (!text.empty() && printable_ascii(text.front()) && printable_ascii(text.back()))
        return text;
    while (!text.empty()) {
        auto [c, length] = code_point_at(text, 0);
        if (!unicode_space(c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back to the start of the last code point.
        std::size_t start = text.size() - 1;
        // Passes over at most three continuation bytes, since a sequence has no more than four
        // bytes in all.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto [c, length] = code_point_at(text, start);
        // The sequence must end exactly where the text does. In 20 80 the step back lands on the
        // space, whose length 1 leaves the stray 80 uncovered; without the first test, that 80
        // would be cut off as if it were the space.
        if (start + length != text.size() || !unicode_space(c))
            break;
        text.remove_suffix(length);
    }
    return text;
}

bool is_blank_unicode(std::string_view text)
{
    // The first code point that is not white space settles it.
    for (std::size_t at = 0; at < text.size();) {
        auto [c, length] = code_point_at(text, at);
        if (!unicode_space(c))
            return false;
        at += length;
    }
    return true;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t at = 0, start = 0;
    while (at < text.size()) {
        auto [c, length] = code_point_at(text, at);
        if (unicode_space(c)) {
            // False when white space opens the text or follows other white space, which is how
            // empty pieces are skipped: " a  b" gives "a" and "b".
            if (at > start)
                out.push_back(text.substr(start, at - start));
            start = at + length;
        }
        at += length;
    }
    // The last piece has no white space after it to trigger the push in the loop.
    if (text.size() > start)
        out.push_back(text.substr(start));
    return out;
}

std::string to_lower_ascii(std::string_view text)
{
    // Bytes outside A to Z stay as they are, so multi-byte UTF-8 sequences survive and the length
    // does not change.
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {
// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text)
{
    auto const* s = reinterpret_cast<unsigned char const*>(text.data());
    auto n = text.size();
    if (n == 0)
        return 0;
    if (s[0] < 0x80)
        return 1;
    // Tests the bound before reading, so a sequence cut short by the end of the text is rejected
    // without reading past it.
    auto cont = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only encode values below 0x80, which fit in one
    // byte.
    if (s[0] >= 0xC2 && s[0] <= 0xDF)
        return cont(1) ? 2 : 0;
    if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        // A smaller second byte would encode a value below U+0800, which fits in two bytes.
        if (s[0] == 0xE0 && s[1] < 0xA0)
            return 0;
        // These would be the surrogates U+D800 to U+DFFF, which UTF-8 does not allow.
        if (s[0] == 0xED && s[1] >= 0xA0)
            return 0;
        return 3;
    }
    if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        // The same overlong rule for values below U+10000; the check after it stops values above
        // U+10FFFF.
        if (s[0] == 0xF0 && s[1] < 0x90)
            return 0;
        if (s[0] == 0xF4 && s[1] >= 0x90)
            return 0;
        return 4;
    }
    return 0;
}
}

bool is_valid_utf8(std::string_view text)
{
    // Eight ASCII bytes at a time: most of a daemon's answer is ASCII.
    std::size_t at = 0;
    while (at < text.size()) {
        if (at + 8 <= text.size()) {
            std::uint64_t word;
            // memcpy allows a read from an unaligned position. The mask tests the top bit of each
            // byte, so byte order does not matter.
            std::memcpy(&word, text.data() + at, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        // Reached for a word with a non-ASCII byte and for the last few bytes; it checks one
        // sequence, then the loop tries whole words again.
        auto length = utf8_sequence_length(text.substr(at));
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto length = utf8_sequence_length(bytes);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is dropped, so that a valid sequence right after a bad byte is kept. A
            // truncated E2 82 therefore becomes two replacement characters.
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

std::string hex_lower(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Read as unsigned, because a negative char shifted right would index before the digit table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

bool is_hex(std::string_view text)
{
    // An empty text passes, as it holds no character that could fail.
    for (char c : text)
        if (hex_value(c) < 0)
            return false;
    return true;
}

bool is_hex(std::string_view text, std::size_t length) { return text.size() == length && is_hex(text); }

std::optional<std::string> hex_decode(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "4f" this is 4 * 16 + 15 = 79, the byte 'O'.
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

// The result has two characters for each random byte, so a count of 4 gives 8.
std::string random_hex(std::size_t byte_count)
{
    ensure_sodium();
    std::string bytes(byte_count, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return hex_lower(bytes);
}

std::array<unsigned char, 32> sha256(std::string_view bytes)
{
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha256_hex(std::string_view bytes)
{
    auto digest = sha256(bytes);
    return hex_lower(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()));
}

std::expected<std::string, std::string> sha256_file_hex(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(sys_error("open " + path.string(), errno));
    Sha256 hasher;
    std::string buffer(kHashReadSize, '\0');
    for (;;) {
        auto got = ::read(fd, buffer.data(), buffer.size());
        // A signal interrupted the read before any data arrived; it is tried again rather than
        // reported.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved first because close may overwrite errno.
            int error = errno;
            ::close(fd);
            return std::unexpected(sys_error("read " + path.string(), error));
        }
        if (got == 0)
            break;
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return hasher.finish_hex();
}

std::string base64_encode(std::string_view bytes)
{
    ensure_sodium();
    auto const variant = sodium_base64_VARIANT_ORIGINAL;
    // The macro's length counts the terminating NUL that libsodium writes: 3 bytes need 4
    // characters plus 1.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text)
{
    ensure_sodium();
    // Base64 turns four characters into at most three bytes, so the text's own size is room
    // enough.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    // With no ignore set, line breaks and spaces are errors; with no end pointer, so are
    // characters left over after the encoded data.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::unexpected(std::string("invalid Base64"));
    out.resize(length);
    return out;
}

}
