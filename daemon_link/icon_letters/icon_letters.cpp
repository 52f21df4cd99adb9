#include "daemon_link/icon_letters/icon_letters.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quillmere::daemon_link::icon_letters {

namespace {

bool in(UChar32 c, UChar32 first, UChar32 last) { return c >= first && c <= last; }

// Alphabetic, yet no letter a person would put on a mark: modifier letters,
// Hangul fillers, number forms, enclosed and circled letters, prolonged
// sound marks.
bool excluded(UChar32 c)
{
    return in(c, 0x02B0, 0x02FF) || c == 0x115F || c == 0x1160 || c == 0x2139 || in(c, 0x2150, 0x218F)
        || in(c, 0x2460, 0x24FF) || c == 0x30FC || c == 0x3164 || c == 0xFF70 || c == 0xFFA0
        || in(c, 0x1F100, 0x1F1FF);
}

bool allowed(UChar32 c)
{
    if (in(c, '0', '9'))
        return true;
    bool alphabetic = in(c, 'A', 'Z') || in(c, 'a', 'z') || (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC));
    return alphabetic && !excluded(c);
}

// The marks left behind when a letter has no precomposed capital.
bool combining_mark(UChar32 c)
{
    return in(c, 0x0300, 0x036F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x20D0, 0x20FF)
        || in(c, 0xFE20, 0xFE2F);
}

}

std::expected<std::string, std::string> validate_icon_letters(std::string_view text)
{
    // Bytes that are not UTF-8 become U+FFFD, which the walk refuses.
    auto whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t start = 0;
    int32_t end = whole.length();
    while (start < end && u_isUWhiteSpace(whole.char32At(start)))
        start = whole.moveIndex32(start, 1);
    while (end > start) {
        auto before = whole.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(whole.char32At(before)))
            break;
        end = before;
    }
    icu::UnicodeString letters(whole, start, end - start);
    // The root locale: full mappings (a sharp s becomes SS) and no
    // language-specific ones such as the Turkish dotted capital I.
    letters.toUpper(icu::Locale::getRoot());
    if (letters.isEmpty())
        return std::unexpected(std::string(kNeedLetters));

    std::size_t count = 0;
    for (int32_t at = 0; at < letters.length(); at = letters.moveIndex32(at, 1)) {
        auto c = letters.char32At(at);
        if (!allowed(c))
            return std::unexpected(std::string(combining_mark(c) ? kNoBareAccent : kPlainOnly));
        ++count;
    }
    // The kind of every character is judged before the count.
    if (count > kMaxIconLetters)
        return std::unexpected(std::string(kTooMany));
    std::string saved;
    letters.toUTF8String(saved);
    return saved;
}

bool accepted(std::string_view text)
{
    auto saved = validate_icon_letters(text);
    return saved && *saved == text;
}

}
