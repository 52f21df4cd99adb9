/*
 * Checks the escaping of Exec arguments against hand-written strings, whole entry texts against a
 * desktop file validator, and the files that a real move into the Applications folder leaves
 * behind. The tests that touch the disk work under a TempHome, and the two that move a copy also
 * point HOME at a folder inside it. The last test takes a home path that no entry can hold, where
 * the move still has to succeed.
 */
#include "provision/desktop_entry.h"
#include "provision/testing/desktop_file_validate.h"
#include "provision/app_icon.h"
#include "provision/install_location.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;

// Gives what follows "key=" on the first line that starts with it, so "Exec" is not confused with
// a longer key. When no line matches it returns a text such as "<no Exec>", which makes a failed
// comparison name the missing key.
std::string line_of(std::string const& text, std::string const& key)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return "<no " + key + ">";
}

TEST(DesktopEntry, ExecArgumentEscapesForTheQuotingAndForTheFile)
{
    // The raw strings hold the bytes exactly as they stand in the file. A quote in the path
    // becomes two backslashes and the quote, a backslash becomes four, and a tab becomes a
    // backslash and the letter t. std::nullopt marks paths that must be refused.
    struct Case {
        char const* name;
        std::string path;
        std::optional<std::string> written;
    } const cases[] = {
        { "plain", "/opt/Quillmere/quillmere-desktop", R"("/opt/Quillmere/quillmere-desktop")" },
        { "space", "/opt/My Apps/q", R"("/opt/My Apps/q")" },
        { "tab", "/opt/a\tb/q", R"("/opt/a\tb/q")" },
        { "double quote", "/opt/a\"b/q", R"("/opt/a\\"b/q")" },
        { "backtick and dollar", "/opt/`x`/$HOME", R"("/opt/\\`x\\`/\\$HOME")" },
        { "backslash", "/opt/a\\b", R"("/opt/a\\\\b")" },
        { "percent", "/opt/100%/q", R"("/opt/100%%/q")" },
        { "single quote, semicolon and others need only the quotes", "/opt/it's;a&b|c<d>~#*?()",
          R"x("/opt/it's;a&b|c<d>~#*?()")x" },
        { "UTF-8", "/home/jos\xc3\xa9/q", "\"/home/jos\xc3\xa9/q\"" },
        { "newline", "/opt/a\nb/q", std::nullopt },
        { "carriage return", "/opt/a\rb/q", std::nullopt },
        { "another control character", std::string("/opt/a\x01" "b"), std::nullopt },
        { "delete", "/opt/a\x7f" "b", std::nullopt },
        { "not UTF-8", "/opt/a\xff" "b", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(desktop_entry::exec_argument(c.path), c.written) << c.name;
}

// Every path the escaping writes gives an entry the validator takes.
TEST(DesktopEntry, EntriesForUnusualPathsPassTheValidator)
{
    TempHome home;
    auto folder = home.path() / "entries";
    fs::create_directories(folder);
    int n = 0;
    // The third path puts a tab-free mix of quote, backtick, dollar, backslash and percent into
    // one argument, so the escapes are also checked next to each other.
    for (std::string path : { "/opt/Quillmere/quillmere-desktop", "/opt/a\tb/q", "/opt/a\"b/`c`/$d/e\\f/100%/q",
                              "/opt/My Apps/it's;a&b|c<d>~#*?()/q", "/home/jos\xc3\xa9/q" }) {
        auto text = desktop_entry::launcher_entry_text(path);
        ASSERT_TRUE(text) << path;
        auto entry = folder / ("entry-" + std::to_string(++n) + ".desktop");
        ASSERT_TRUE(common::write_file_atomically(entry, *text));
        EXPECT_EQ(testing::desktop_file_complaint(entry), "") << path;
    }
    EXPECT_FALSE(desktop_entry::launcher_entry_text("/opt/a\nb/q"));
}

// After a move the launcher shows the moved copy: the entry names the moved
// executable, and the icon it names is in the user's icon theme.
TEST(DesktopEntry, MoveIntoApplicationsWritesTheLauncherEntry)
{
    TempHome home;
    struct Case {
        char const* name;
        std::string home_folder;
    } const cases[] = {
        { "plain home", (home.path() / "plain").string() },
        { "home with reserved characters", (home.path() / "a \"b\" $c `d` e\\f 100% \tg").string() },
    };
    // Both cases write to the same data home while HOME changes, so the entries and icons are
    // removed first. Otherwise the second case could pass on files left by the first.
    for (auto const& c : cases) {
        ScopedEnv home_env("HOME", c.home_folder);
        fs::remove_all(home.data_home() / "applications");
        fs::remove_all(home.data_home() / "icons");
        auto download = fs::path(c.home_folder) / "Downloads" / "Quillmere";
        fs::create_directories(download);
        ASSERT_TRUE(common::write_file_atomically(download / "quillmere-desktop", "desktop", 0755)) << c.name;
        ASSERT_TRUE(common::write_file_atomically(download / "quillmere-agentd", "agentd", 0755)) << c.name;

        auto moved = install_location::move_to_applications_of(download);
        ASSERT_EQ(moved.status, "moved") << c.name;
        auto executable = fs::path(c.home_folder) / "Applications" / "Quillmere" / "quillmere-desktop";

        auto entry = home.data_home() / "applications" / "app.quillmere.desktop.desktop";
        EXPECT_EQ(desktop_entry::launcher_entry_path(), entry);
        auto text = common::read_file(entry);
        ASSERT_TRUE(text) << c.name << ": " << text.error();
        EXPECT_EQ(testing::desktop_file_complaint(entry), "") << c.name;
        // exec_argument returns an optional, and an empty one never equals a string, so this also
        // fails if the path is refused.
        EXPECT_EQ(line_of(*text, "Exec"), desktop_entry::exec_argument(executable.string())) << c.name;
        EXPECT_EQ(line_of(*text, "Icon"), "app.quillmere.desktop") << c.name;
        EXPECT_EQ(line_of(*text, "StartupWMClass"), "app.quillmere.desktop") << c.name;

        auto icon = common::read_file(home.data_home() / "icons" / "hicolor" / "32x32" / "apps" / "app.quillmere.desktop.png");
        ASSERT_TRUE(icon) << c.name;
        // The icon was read from the 32x32 folder, so the image app_icon_png() gives by default
        // has to be the one installed at that size.
        EXPECT_EQ(*icon, app_icon_png());
        EXPECT_TRUE(icon->starts_with("\x89PNG\r\n\x1a\n"));
    }
    // The hand-written form of the second case's Exec, read back by the
    // quoting and the file's escapes.
    EXPECT_EQ(*desktop_entry::exec_argument("/h/a \"b\" $c `d` e\\f 100% \tg/q"),
              R"("/h/a \\"b\\" \\$c \\`d\\` e\\\\f 100%% \tg/q")");
}

TEST(DesktopEntry, NoEntryWhenTheMovedCopyCannotBeNamedInOne)
{
    TempHome home;
    // The line break makes exec_argument return nothing, and write_launcher_entry then gives up
    // before it installs an icon or the entry.
    auto weird_home = home.path() / "line\nbreak";
    ScopedEnv home_env("HOME", weird_home.string());
    auto download = weird_home / "Downloads" / "Quillmere";
    fs::create_directories(download);
    ASSERT_TRUE(common::write_file_atomically(download / "quillmere-desktop", "desktop", 0755));
    ::testing::internal::CaptureStderr();
    // Standard error is captured around the move alone, because the reason for the left-out entry
    // is reported there and not in the returned status.
    auto moved = install_location::move_to_applications_of(download);
    auto said = ::testing::internal::GetCapturedStderr();
    // The move itself stands; only the launcher entry is left out, and why
    // is said.
    EXPECT_EQ(moved.status, "moved");
    EXPECT_NE(said.find("[install-location] launcher entry: "), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(desktop_entry::launcher_entry_path()));
}

}
}
