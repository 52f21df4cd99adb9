/*
 * Runs both functions over tables: which addresses pass, with near misses beside them, and how a
 * failing opener is reported. Ordinary command-line programs serve as the opener, so no browser
 * starts.
 */
#include "gateway/external_open.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

namespace quillmere::gateway {
namespace {

TEST(ExternalOpen, OnlyPlainHttpsToTheOfficialHostIsAllowed)
{
    std::string const base = "https://quillmere.app";
    // Builds an address of exactly `total` bytes: the base has 21 and the slash 1, so padded(2048)
    // adds 2,026 letters. A total below 22 would wrap the unsigned subtraction.
    auto padded = [&](std::size_t total) { return base + "/" + std::string(total - base.size() - 1, 'a'); };
    struct Case {
        std::string url;
        bool allowed;
    };
    Case cases[] = {
        { "https://quillmere.app/download?os=linux#top", true },
        { "https://quillmere.app", true },
        { "https://www.quillmere.app/help", true },
        { "https://QUILLMERE.App/help", true },
        { "https://quillmere.app?x=1", true },
        { "https://quillmere.app#frag", true },
        { padded(2048), true },
        { padded(2049), false },
        { "HTTPS://quillmere.app/", false },
        { "http://quillmere.app/", false },
        { "https://quillmere.app:443/", false },
        { "https://user@quillmere.app/", false },
        { "https://evil.quillmere.app/", false },
        { "https://quillmere.app.evil.example/", false },
        { "https://wwww.quillmere.app/", false },
        { "https://quillmere.app/a%20b", false },
        { "https://quillmere.app/a b", false },
        { "https://quillmere.app/a\tb", false },
        { "https://quillmere.app/a\xC2\xA0" "b", false },
        { "https://quillmere.app/a\xE2\x80\xA8" "b", false },
        { "https://quillmere.app/(x)", false },
        { "https://quillmere.app/a|b", false },
        { "https://quillmere.app/a`b", false },
        { "https://quillmere.app/a\"b", false },
        { "https://quillmere.app/a'b", false },
        { "https://quillmere.app/a<b>", false },
        { "https://quillmere.app/a^b", false },
        { "https://quillmere.app/a&b", false },
        { "https://quillmere.app/a\x7F" "b", false },
        { "https://quillmere.app/a\xC2\x85" "b", false },
        { "https://quillmere.app/\xFF", false },
        { "", false },
        { "https://", false },
        { " https://quillmere.app/", false },
    };
    for (auto const& c : cases) {
        auto result = external_open_url_allowed(c.url);
        // The size is printed because the two padded addresses look alike in their first 60 bytes.
        EXPECT_EQ(result.has_value(), c.allowed) << "[" << c.url.substr(0, 60) << "] size " << c.url.size();
        if (!result) {
            EXPECT_EQ(result.error(), kExternalOpenRefused);
        }
    }
}

TEST(ExternalOpen, OpenerFailuresBecomeOneSentence)
{
    quillmere::testing::TempHome home;
    struct Case {
        std::string opener;
        bool opened;
    };
    // /bin/true exits with 0 and /bin/false with 1, so a failing exit status has to count as a
    // failure just like a program that does not exist.
    Case cases[] = {
        { "/bin/true", true },
        { "/bin/false", false },
        { (home.path() / "no-such-opener").string(), false },
    };
    for (auto const& c : cases) {
        auto result = external_open_native("https://quillmere.app/", c.opener);
        EXPECT_EQ(result.has_value(), c.opened) << c.opener;
        if (!result) {
            EXPECT_EQ(result.error(), kExternalOpenFailed);
        }
    }
}

}
}
