#include "daemon_link/icon_letters/icon_letters.h"

#include <gtest/gtest.h>

namespace quillmere::daemon_link::icon_letters {
namespace {

struct Case {
    char const* input;
    char const* saved; // nullptr: refused with `sentence`
    char const* sentence;
};

TEST(IconLetterRule, SavedFormsAndRefusals)
{
    Case const cases[] = {
        { " ab1 ", "AB1", nullptr },
        { "\xC3\xA9", "\xC3\x89", nullptr }, // precomposed small e acute: capital E acute
        { "7", "7", nullptr },
        { "\xE3\x80\x80" "Ab" "\xE2\x80\x83", "AB", nullptr }, // ideographic and em spaces trimmed
        { "\xE0\xA4\x95\xE0\xA4\xBE", "\xE0\xA4\x95\xE0\xA4\xBE", nullptr }, // a joined vowel sign counts as one more
        { "\xE6\x9D\x8E", "\xE6\x9D\x8E", nullptr }, // a CJK ideograph is alphabetic
        { "", nullptr, kNeedLetters },
        { "   ", nullptr, kNeedLetters },
        { "\xC7\xB0", nullptr, kNoBareAccent }, // small j caron: J and a loose combining caron
        { "e\xCC\x81", nullptr, kNoBareAccent }, // no normalisation: e and a combining acute
        { "a b", nullptr, kPlainOnly },
        { "\xF0\x9F\x98\x80", nullptr, kPlainOnly }, // emoji
        { "\xE2\x92\xB6", nullptr, kPlainOnly }, // circled capital A: alphabetic, still excluded
        { "\xE2\x91\xA0", nullptr, kPlainOnly }, // circled digit one
        { "\xC2\xBD", nullptr, kPlainOnly }, // one half
        { "\xCA\xB0", nullptr, kPlainOnly }, // modifier letter small h
        { "\xE3\x85\xA4", nullptr, kPlainOnly }, // Hangul filler
        { "-AB", nullptr, kPlainOnly },
        { "ABC!", nullptr, kPlainOnly }, // the kind of a character before the count
        { "ABCD", nullptr, kTooMany },
        { "\xC3\x9F\xC3\x9F\xC3\x9F", nullptr, kTooMany }, // three sharp s upper-case to six letters
        { "\xE0\xA4\x95\xE0\xA4\xBE\xE0\xA4\x95\xE0\xA4\xBE", nullptr, kTooMany },
        { "A\xFF", nullptr, kPlainOnly }, // not UTF-8
    };
    for (auto const& c : cases) {
        auto result = validate_icon_letters(c.input);
        if (c.saved) {
            ASSERT_TRUE(result) << c.input << ": " << result.error();
            EXPECT_EQ(*result, c.saved) << c.input;
        } else {
            ASSERT_FALSE(result) << c.input << " gave " << *result;
            EXPECT_EQ(result.error(), c.sentence) << c.input;
        }
    }
}

TEST(IconLetterRule, AcceptedOnlyForTheExactSavedForm)
{
    struct {
        char const* text;
        bool accepted;
    } const cases[] = {
        { "AB", true }, { "7", true }, { "\xC3\x89", true }, { "ab", false }, { " AB", false }, { "ABCD", false },
        { "", false }, { "SS", true }, { "\xC3\x9F", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(accepted(c.text), c.accepted) << c.text;
}

}
}
