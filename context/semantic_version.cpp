/*
 * Parses a version by cutting the optional tails off first and then reading three numbers from
 * what remains. The build part goes first, the pre-release part second, and each tail is checked
 * before the text is shortened. The first failure ends the parse with a message, so a caller never
 * gets a half-filled version.
 */
#include "context/semantic_version.h"

#include <charconv>

namespace quillmere::context {
namespace {

bool all_digits(std::string_view part)
{
    for (char c : part) {
        if (c < '0' || c > '9')
            return false;
    }
    return !part.empty();
}

// Accepts "0" but not "01" or an empty part. from_chars reports a value above the 64-bit maximum
// as an error instead of wrapping it.
std::expected<std::uint64_t, std::string> numeric(std::string_view part)
{
    if (!all_digits(part))
        return std::unexpected("a version number is not a number");
    if (part.size() > 1 && part.front() == '0')
        return std::unexpected("a version number has a leading zero");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size())
        return std::unexpected("a version number is too large");
    return value;
}

// Dot-separated identifiers, none empty, each of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero)
{
    if (text.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty())
            return false;
        for (char c : part) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok)
                return false;
        }
        // Applies to purely numeric parts: "01" is refused, while "0" and "01a" pass.
        if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part.front() == '0')
            return false;
        if (dot == std::string_view::npos)
            return true;
        // After a trailing dot, as in "rc.", start equals the length, so the next round finds an
        // empty part and refuses it.
        start = dot + 1;
    }
}

}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text)
{
    SemanticVersion version;
    auto plus = text.find('+');
    // The plus must be handled before the dash, because a build part may hold dashes: "1.2.3+a-b"
    // has no pre-release part.
    if (plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false))
            return std::unexpected("the version's build part is malformed");
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    // Only the first dash cuts, so "1.0.0-a-b" gives the pre-release "a-b".
    if (dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true))
            return std::unexpected("the version's pre-release part is malformed");
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = { &version.major, &version.minor, &version.patch };
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        bool last = i == 2;
        if (last != (dot == std::string_view::npos))
            return std::unexpected("a version has exactly three numbers");
        auto value = numeric(text.substr(0, dot));
        if (!value)
            return std::unexpected(value.error());
        *fields[i] = *value;
        if (!last)
            text = text.substr(dot + 1);
    }
    return version;
}

}
