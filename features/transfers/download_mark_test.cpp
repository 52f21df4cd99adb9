/*
 * Tests the download mark at three levels: parsing earlier flags, the exact text of a new value,
 * and the attribute on a real file. The first two run tables through functions that touch no file.
 * The third needs a temporary home whose file system accepts user extended attributes.
 */
#include "features/transfers/download_mark.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/xattr.h>
#include <unistd.h>

namespace quillmere::features::transfers {
namespace {

namespace fs = std::filesystem;

TEST(DownloadMark, EarlierFlagsAreReadOnlyFromAPlainHexadecimalFirstField)
{
    struct Case {
        std::string value;
        std::optional<std::uint32_t> flags;
    };
    // "ffffffff;" and "100000000;" sit on either side of the 32-bit limit.
    for (auto const& c : std::vector<Case> {
             { "0083;5f000000;Other;", 0x83 },
             { "0083", 0x83 },
             { "+00C3;x", 0xC3 },
             { "ffffffff;", 0xFFFFFFFFu },
             { "100000000;", std::nullopt },
             { ";0083;", std::nullopt },
             { "+;", std::nullopt },
             { "-;", std::nullopt },
             { "-83;", std::nullopt },
             { "0x83;", std::nullopt },
             { " 83;", std::nullopt },
             { "++83;", std::nullopt },
             { std::string("83\xFF;"), std::nullopt },
         })
        EXPECT_EQ(download_mark_flags(c.value), c.flags) << c.value;
}

TEST(DownloadMark, ANewValueKeepsOnlyBitsTwoAndFourOfAReadableMark)
{
    struct Case {
        std::optional<std::string> earlier;
        std::int64_t seconds;
        std::string value;
    };
    // For "0041" the bit 0x0040 is dropped and 0x0001 is set anyway, giving 0081. The last row
    // shows that a time needing nine digits is widened, not cut.
    for (auto const& c : std::vector<Case> {
             { std::nullopt, 0x5f5e1000, "0081;5f5e1000;Quillmere;" },
             { "0083;1;a;", 0x10, "0083;00000010;Quillmere;" },
             { "0041;1;a;", 1, "0081;00000001;Quillmere;" },
             { "ffff;", 1, "0087;00000001;Quillmere;" },
             { "nothex;", 1, "0081;00000001;Quillmere;" },
             { "", 1, "0081;00000001;Quillmere;" },
             { std::nullopt, -5, "0081;00000000;Quillmere;" },
             { std::nullopt, 0x123456789, "0081;123456789;Quillmere;" },
         }) {
        // The view borrows from the table row, which outlives the call.
        std::optional<std::string_view> earlier;
        if (c.earlier)
            earlier = *c.earlier;
        EXPECT_EQ(download_mark_value(earlier, c.seconds), c.value);
    }
}

TEST(DownloadMark, IsWrittenOnTheOpenFileAndReadWithoutFollowingALink)
{
    testing::TempHome home;
    auto file = home.path() / "f";
    std::ofstream(file) << "x";
    fs::create_symlink(file, home.path() / "link");
    EXPECT_FALSE(has_download_mark(file));

    // Read-only is enough: the attribute is set without write access to the contents.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(mark_as_downloaded(fd));
    ::close(fd);
    EXPECT_TRUE(has_download_mark(file));
    // The link's target is marked by now, so following the link would give true.
    EXPECT_FALSE(has_download_mark(home.path() / "link"));
    EXPECT_FALSE(has_download_mark(home.path() / "missing"));
    // The explicit length keeps the NUL; a plain literal would end at "f", which is marked.
    EXPECT_FALSE(has_download_mark(fs::path(std::string("f\0g", 3))));

    // An empty value does not count as a mark.
    ASSERT_EQ(::setxattr(file.c_str(), kDownloadMarkAttribute, "", 0, 0), 0);
    EXPECT_FALSE(has_download_mark(file));
}

}
}
