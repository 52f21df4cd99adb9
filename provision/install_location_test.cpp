/*
 * Runs the install location calls against real files in a temporary home and checks both what they
 * answer and what they leave on disk. The fixture names the folders, and lay_out_copy builds a
 * small application copy whose marker text later tells which copy a file came from. The cases hand
 * a folder to the `_of` forms, so the outcome does not depend on where the test binary runs. After
 * a move, successful or failed, the folder listing must show the installed copy alone, with no
 * staging or set-aside sibling beside it.
 */
#include "provision/install_location.h"
#include "provision/app_icon.h"
#include "provision/desktop_entry.h"
#include "common/files.h"
#include "common/text.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::provision::install_location {
namespace {

using common::Json;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;

constexpr char const* kOffer
    = "Quillmere is running from a temporary location. Move it to your Applications folder to finish installing.";

// A failed assertion here ends this helper and marks the test failed, but the calling test goes
// on. ASSERT_TRUE also requires the void return type.
void write(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(common::write_file_atomically(path, text));
}

// An unreadable file yields a marker text, so a comparison fails with a readable message instead
// of on an empty optional.
std::string read(fs::path const& path) { return common::read_file(path).value_or("<missing>"); }

// Hidden names are listed too, which is how a forgotten ".Quillmere.<pid>.staging" would show up.
// A folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto const& item : fs::directory_iterator(folder, ec))
        names.push_back(item.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class InstallLocationTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are initialised from it, in the order of
    // declaration.
    TempHome home;
    fs::path applications = home.path() / "Applications";
    fs::path target = applications / "Quillmere";
    // The lower-case folder name differs from the installed one on purpose of the cases: the `_of`
    // forms accept it, and the moved copy still ends up as "Quillmere".
    fs::path downloads = home.path() / "Downloads" / "quillmere";
    std::string pid = std::to_string(::getpid());

    // A copy of the application as a download leaves it: the program, its
    // daemon beside it and a link between files of the copy.
    void lay_out_copy(fs::path const& folder, std::string const& marker)
    {
        write(folder / "quillmere-desktop", "desktop " + marker);
        write(folder / "quillmere-agentd", "agentd " + marker);
        // Sets the execute bit explicitly so that the move test can check that copying keeps it.
        fs::permissions(folder / "quillmere-desktop", fs::perms(0755));
        write(folder / "resources" / "page.txt", marker);
        // The link target is relative, so it resolves inside whichever copy holds the link. In a
        // moved copy it must lead to that copy's own page.
        fs::create_symlink("resources/page.txt", folder / "page-link");
    }
};

// The target folder does not exist while the table runs, so "installed" has to follow from
// comparing paths, not from finding a folder. The near misses rule out looser comparisons:
// "Quillmere-old" would pass a plain text prefix test, and "Quillmere/bin" would pass a test for
// lying below the target.
TEST_F(InstallLocationTest, StatusFollowsTheRunningFolder)
{
    struct Case {
        char const* name;
        std::optional<fs::path> bundle;
        char const* state;
        bool offer;
        char const* message;
    } const cases[] = {
        { "in place", target, "installed", false, "Quillmere is installed in your Applications folder." },
        { "in place, trailing separator", fs::path(target.string() + "/"), "installed", false,
          "Quillmere is installed in your Applications folder." },
        { "downloads", downloads, "unmoved", true, kOffer },
        { "a sibling with a longer name", applications / "Quillmere-old", "unmoved", true, kOffer },
        { "the Applications folder itself", applications, "unmoved", true, kOffer },
        { "below the installed copy", target / "bin", "unmoved", true, kOffer },
        { "no running executable", std::nullopt, "unknown", false, "" },
    };
    for (auto const& c : cases) {
        auto status = status_of(c.bundle);
        EXPECT_EQ(status.state, c.state) << c.name;
        EXPECT_EQ(status.should_offer_move, c.offer) << c.name;
        EXPECT_EQ(status.message, c.message) << c.name;
        // The running folder is reported as it was given: the case with a trailing separator
        // counts as installed yet keeps the separator in bundle_path.
        EXPECT_EQ(status.bundle_path, c.bundle ? c.bundle->string() : "") << c.name;
        EXPECT_EQ(status.applications_target, target.string()) << c.name;
        EXPECT_FALSE(status.applications_target_exists) << c.name;
    }

    // Created only after the table, which expects the flag to be false. The same status call must
    // now report that a copy is in the way.
    fs::create_directories(target);
    EXPECT_EQ(status_of(downloads).to_json().dump(),
              Json({ { "state", "unmoved" }, { "bundle_path", downloads.string() }, { "should_offer_move", true },
                     { "applications_target", target.string() }, { "applications_target_exists", true },
                     { "message", kOffer } })
                  .dump());
}

TEST_F(InstallLocationTest, HomeSpelledDifferentlyStillFindsTheInstalledCopy)
{
    fs::create_directories(target);
    // The link lies beside the temporary home, not in it, so the test has to remove it itself. The
    // process id keeps test processes running side by side from colliding on the name.
    auto link = home.path().parent_path() / ("home-link-" + pid);
    fs::create_symlink(home.path(), link);
    struct Case {
        char const* name;
        std::optional<std::string> home_value;
    } const cases[] = {
        { "trailing separator", home.path().string() + "/" },
        // The running executable's path comes resolved; HOME may not be.
        { "through a link", link.string() },
        { "unset: the account's home", std::nullopt },
    };
    // The target is passed in one fixed spelling while HOME changes, so a plain text comparison of
    // the two would fail for the link. With HOME unset, the account's home must lead to the
    // temporary home as well.
    for (auto const& c : cases) {
        ScopedEnv home_env("HOME", c.home_value);
        auto status = status_of(target);
        EXPECT_EQ(status.state, "installed") << c.name;
        EXPECT_TRUE(status.applications_target_exists) << c.name;
    }
    // Removes the link itself; the home folder it points to is left alone.
    fs::remove(link);
}

// Both swap names are in the folder of the final one, so putting a copy in place can be a rename
// within one file system. For process 4242 the staging copy is ".Quillmere.4242.staging".
TEST_F(InstallLocationTest, SwapPathsAreSiblingsNamedForThisProcess)
{
    EXPECT_EQ(system_app_path(), target);
    EXPECT_EQ(app_swap_path(kStagingPatternId), applications / (".Quillmere." + pid + ".staging"));
    EXPECT_EQ(app_swap_path(kOldCopyPatternId), applications / (".Quillmere." + pid + ".old"));
}

TEST_F(InstallLocationTest, MoveIntoAnEmptyApplicationsFolder)
{
    lay_out_copy(downloads, "new");
    // A staging copy left by an earlier failed run under this process's name.
    write(applications / (".Quillmere." + pid + ".staging") / "leftover", "x");

    auto moved = move_to_applications_of(downloads);
    EXPECT_EQ(moved.to_json().dump(),
              Json({ { "status", "moved" }, { "installed_path", target.string() }, { "replaced_existing", false },
                     { "message", "Quillmere is now in your Applications folder. Quit Quillmere from its tray menu, "
                                  "then open it from Applications." } })
                  .dump());
    EXPECT_EQ(names_in(applications), std::vector<std::string>({ "Quillmere" }));
    // The name "leftover" must be absent: the stale staging folder has to be cleared before the
    // copy, or its content would be moved into place with the new files.
    EXPECT_EQ(names_in(target),
              std::vector<std::string>({ "page-link", "quillmere-agentd", "quillmere-desktop", "resources" }));
    EXPECT_EQ(read(target / "quillmere-desktop"), "desktop new");
    // Masked to the owner's execute bit, so the other permission bits do not affect the result.
    EXPECT_EQ(fs::status(target / "quillmere-desktop").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Two separate checks: the link was copied as a link rather than as the file behind it, and it
    // still resolves in its new place.
    EXPECT_TRUE(fs::is_symlink(target / "page-link"));
    EXPECT_EQ(read(target / "page-link"), "new");
    // The running copy is only read.
    EXPECT_EQ(read(downloads / "quillmere-agentd"), "agentd new");
    // The installation record names the moved copy's daemon, privately.
    auto record_path = home.path() / ".quillmere" / "installed-via-quillmere.json";
    EXPECT_EQ(fs::status(record_path).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(record_path.parent_path()).permissions(), fs::perms(0700));
    auto record = Json::parse(read(record_path));
    EXPECT_EQ(record["format_version"], 2);
    EXPECT_EQ(record["entries"][0]["path"], (target / "quillmere-agentd").string());
    // The expected digest is taken from the daemon's text, so the record must describe the bytes
    // that were copied.
    EXPECT_EQ(record["entries"][0]["sha256"], common::sha256_hex("agentd new"));
    EXPECT_EQ(record["entries"][0]["component"], "agentd");

    EXPECT_EQ(status_of(target).state, "installed");
    // Moving the copy that already runs from the target must answer before anything is replaced,
    // since source and destination are the same folder.
    auto again = move_to_applications_of(target);
    EXPECT_EQ(again.status, "already_installed");
    EXPECT_EQ(again.installed_path, target.string());
    EXPECT_EQ(again.message, "Quillmere is already installed in your Applications folder.");
    EXPECT_FALSE(again.replaced_existing);
}

// A copy put in the Applications folder by hand is installed as the README
// says, so it gets what a move writes: the record its removal verifies the
// worker by, the launcher entry its window class names, and the icons. Only
// what is missing is written; a copy anywhere else writes nothing.
TEST_F(InstallLocationTest, AnInstalledCopyWithoutItsFilesWritesWhatTheMoveWrites)
{
    lay_out_copy(target, "by hand");
    lay_out_copy(downloads, "elsewhere");
    auto record_path = home.path() / ".quillmere" / "installed-via-quillmere.json";
    auto entry = desktop_entry::launcher_entry_path();
    auto icons = desktop_entry::launcher_icon_paths();
    // Stops the test on a length difference, because the loop below walks both lists with one
    // index.
    ASSERT_EQ(icons.size(), kAppIconSizes.size());

    // The copy in Downloads and the absent one must leave no trace, although an installed copy
    // without its files is present at the same time.
    EXPECT_TRUE(complete_installed_copy_of(downloads).empty());
    EXPECT_TRUE(complete_installed_copy_of(std::nullopt).empty());
    EXPECT_FALSE(fs::exists(record_path) || fs::exists(entry) || fs::exists(icons[0]));

    EXPECT_EQ(complete_installed_copy_of(target), (std::vector<std::string> { "installation record", "launcher entry" }));
    auto record = Json::parse(read(record_path));
    EXPECT_EQ(record["entries"][0]["path"], (target / "quillmere-agentd").string());
    EXPECT_EQ(record["entries"][0]["sha256"], common::sha256_hex("agentd by hand"));
    EXPECT_EQ(fs::status(record_path).permissions(), fs::perms(0600));
    EXPECT_NE(read(entry).find("Exec=\"" + (target / "quillmere-desktop").string() + "\"\n"), std::string::npos) << read(entry);
    for (std::size_t i = 0; i < icons.size(); ++i) {
        auto size = std::to_string(kAppIconSizes[i]);
        EXPECT_EQ(icons[i], home.data_home() / "icons" / "hicolor" / (size + "x" + size) / "apps" / "app.quillmere.desktop.png");
        EXPECT_EQ(read(icons[i]), std::string(app_icon_png(kAppIconSizes[i]))) << size;
        // Without this, an empty built-in icon and an empty written file would pass the comparison
        // above.
        EXPECT_FALSE(app_icon_png(kAppIconSizes[i]).empty());
    }

    // Everything in place: nothing is written again.
    EXPECT_TRUE(complete_installed_copy_of(target).empty());
    // One icon gone: the entry and its icons come back, the record stays.
    write(record_path, "{\"kept\":true}");
    // A single missing icon is enough to have the launcher entry written again.
    fs::remove(icons[4]);
    EXPECT_EQ(complete_installed_copy_of(target), std::vector<std::string> { "launcher entry" });
    EXPECT_TRUE(fs::exists(icons[4]));
    // The marker text survives, so a record that exists is left as it is, whatever it contains.
    EXPECT_EQ(read(record_path), "{\"kept\":true}");
    fs::remove(record_path);
    EXPECT_EQ(complete_installed_copy_of(target), std::vector<std::string> { "installation record" });
}

TEST_F(InstallLocationTest, MoveOverAnExistingCopySetsItAsideThenRemovesIt)
{
    lay_out_copy(downloads, "new");
    lay_out_copy(target, "old");
    write(target / "only-in-old", "old");
    // An open handle on the old copy shows the last name it had before it
    // went: the set-aside sibling.
    int old_copy = ::open(target.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(old_copy, 0);

    auto moved = move_to_applications_of(downloads);
    EXPECT_EQ(moved.status, "moved");
    EXPECT_TRUE(moved.replaced_existing);
    EXPECT_EQ(moved.installed_path, target.string());

    struct stat info {};
    ASSERT_EQ(::fstat(old_copy, &info), 0);
    // A link count of zero on the handle shows that the old folder itself was removed, not emptied
    // and used again.
    EXPECT_EQ(info.st_nlink, 0u);
    std::error_code ec;
    auto last_name = fs::read_symlink("/proc/self/fd/" + std::to_string(old_copy), ec);
    ::close(old_copy);
    // Linux adds " (deleted)" to the name of a removed folder under /proc/self/fd. For process
    // 4242 the last name is therefore ".Quillmere.4242.old (deleted)", which proves the rename
    // came before the removal.
    EXPECT_EQ(last_name, fs::path((applications / (".Quillmere." + pid + ".old")).string() + " (deleted)"));

    EXPECT_EQ(names_in(applications), std::vector<std::string>({ "Quillmere" }));
    // The old copy is replaced as a whole; merging the new files into it would leave this one
    // behind.
    EXPECT_FALSE(fs::exists(target / "only-in-old"));
    EXPECT_EQ(read(target / "quillmere-desktop"), "desktop new");
}

TEST_F(InstallLocationTest, FailedMovesLeaveTheInstalledCopyAndNoStaging)
{
    // Written out as text, so the order of the keys is checked too. Both failures share this
    // answer, and only standard error tells their causes apart.
    std::string const failed = R"({"status":"failed","installed_path":"","replaced_existing":false,)"
                               R"("message":"Quillmere couldn't move itself automatically. Open your Downloads )"
                               R"(folder and drag Quillmere into Applications to finish installing."})";
    lay_out_copy(target, "old");

    // The copy cannot take a named pipe, so it stops half-way.
    lay_out_copy(downloads, "new");
    ASSERT_EQ(::mkfifo((downloads / "a-pipe").c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    auto broken_copy = move_to_applications_of(downloads);
    auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(broken_copy.to_json().dump(), failed);
    // rfind with position 0 tests whether the output starts with this prefix; what follows it is
    // left open.
    EXPECT_EQ(said.rfind("[install-location] copy failed: ", 0), 0u) << said;
    EXPECT_EQ(names_in(applications), std::vector<std::string>({ "Quillmere" }));
    EXPECT_EQ(read(target / "quillmere-desktop"), "desktop old");

    // Run from the home folder itself, the copy would land inside what it
    // copies.
    ::testing::internal::CaptureStderr();
    auto from_home = move_to_applications_of(home.path());
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(from_home.to_json().dump(), failed);
    EXPECT_NE(said.find("[install-location] the running folder "), std::string::npos) << said;
    // The listing also shows that no staging copy was left behind by this attempt.
    EXPECT_EQ(names_in(applications), std::vector<std::string>({ "Quillmere" }));
    EXPECT_EQ(read(target / "quillmere-desktop"), "desktop old");

    // Without a running folder the answer is "not_applicable" rather than "failed", even though an
    // installed copy exists.
    auto nothing = move_to_applications_of(std::nullopt);
    EXPECT_EQ(nothing.to_json().dump(),
              R"({"status":"not_applicable","installed_path":"","replaced_existing":false,)"
              R"("message":"Quillmere isn't running from an installable copy, so there's nothing to move."})");
}

}
}
