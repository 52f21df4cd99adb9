/*
 * Cuts a version text into pieces and turns the first three into an array that std::array's own
 * operators compare from major to patch. No input is reported as an error; a piece that cannot be
 * read simply leaves its 0 in place.
 */
#include "common/version.h"

#include <cstdint>

namespace quillmere::common {

bool all_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<std::string_view> split_version(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the last character so that the end closes the final piece: "1.2-" gives
    // "1", "2" and "", and an empty text gives one empty piece.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.' || text[i] == '-') {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::array<std::uint64_t, 3> version_triplet(std::string_view text)
{
    std::array<std::uint64_t, 3> out { 0, 0, 0 };
    auto pieces = split_version(text);
    for (std::size_t i = 0; i < 3 && i < pieces.size(); ++i) {
        auto piece = pieces[i];
        // One leading plus sign is accepted, so "+1" reads as 1, while "++1" still fails the digit
        // test.
        if (!piece.empty() && piece.front() == '+')
            piece.remove_prefix(1);
        if (!all_digits(piece))
            continue;
        std::uint64_t value = 0;
        bool overflow = false;
        for (char c : piece) {
            auto digit = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying, because unsigned arithmetic would wrap silently.
            if (value > (UINT64_MAX - digit) / 10) {
                overflow = true;
                break;
            }
            value = value * 10 + digit;
        }
        out[i] = overflow ? 0 : value;
    }
    return out;
}

}
