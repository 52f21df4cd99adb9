#pragma once
// The icon-letter rule of the roster. The daemon applies it when it saves an
// orvik's letters; the desktop applies it to what it reads back from the
// registry. Both link this one library, so both judge with the same Unicode
// tables.

#include <expected>
#include <string>
#include <string_view>

namespace quillmere::daemon_link::icon_letters {

inline constexpr std::size_t kMaxIconLetters = 3;

inline constexpr char const* kNeedLetters = "Icon letters need 1 to 3 letters or numbers.";
inline constexpr char const* kNoBareAccent
    = "Icon letters can't use an accent that has no capital letter of its own. Pick the letter without the accent.";
inline constexpr char const* kPlainOnly
    = "Icon letters can only be plain letters or the numbers 0-9, not symbols, emoji or circled letters.";
inline constexpr char const* kTooMany
    = "Icon letters are at most 3 characters. Some letters, such as a vowel sign joined to a letter, use two.";

// The letters in saved form (trimmed, fully upper-cased), or the one
// sentence that tells the owner why not.
std::expected<std::string, std::string> validate_icon_letters(std::string_view text);

// True when `text` is already exactly its own saved form.
bool accepted(std::string_view text);

}
