/*
 * Exercises granting, listing, reading, inspecting and staging of skills against real files in a
 * temporary home. The fixture's helpers grant a folder, open it and list it in one step, so each
 * test can change the disk and look again. Expiry is driven by a manual clock, and descriptor
 * leaks are found by counting the process's open descriptors. Several tests run as a sequence on
 * one folder, where each step must undo its own change before the next can reach the check it is
 * meant for.
 */
#include "features/skills/skill_inspection.h"
#include "features/skills/skill_source_fs.h"
#include "features/skills/skill_source_grants.h"
#include "features/skills/skill_staging.h"

#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::features::skills {
namespace {

namespace fs = std::filesystem;
using common::Json;

// An existing file is truncated and rewritten in place, so its folder keeps its identity and an
// earlier grant still holds. The temporary stream is closed before the function returns.
void write(fs::path const& path, std::string const& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The iterator's own descriptor is counted as well. It is there in each call, so two counts can be
// compared but one alone is not exact.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::vector<std::string> paths_of(SkillFolderListing const& listing)
{
    std::vector<std::string> out;
    for (auto const& [path, size] : listing.files)
        out.push_back(path);
    return out;
}

// The temporary home must be declared before the skills path, because members are initialized in
// order and the path is built from it.
class SkillSourceTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    fs::path skills = home.path() / "skills";

    // A granted folder, opened.
    GrantedSkillSource granted(fs::path const& folder, common::Clock const& clock = common::system_clock())
    {
        // Each call grants anew, so a helper still works after a test has replaced the folder.
        grant_skill_source(folder, clock);
        auto source = open_granted_skill_source(folder, clock);
        EXPECT_TRUE(source) << source.error();
        return std::move(*source);
    }

    SkillFolderListing listed(fs::path const& folder)
    {
        auto source = granted(folder);
        auto listing = skill_source_fs::list(source.dir_fd.get());
        EXPECT_TRUE(listing) << listing.error();
        return listing ? *listing : SkillFolderListing {};
    }
};

// The two flags are independent: both links set skipped, yet the walk reached its end and stays
// complete.
TEST_F(SkillSourceTest, ListingSortsTheManifestFirstAndNeverFollowsALink)
{
    auto folder = skills / "demo";
    write(folder / "SKILL.md", "---\nname: demo\n---\n");
    write(folder / "b.txt", "bb");
    write(folder / "a" / "c.txt", "ccc");
    write(folder / ".quillmere-origin", "marker");
    write(home.path() / "secret.txt", "outside the folder");
    fs::create_symlink(home.path() / "secret.txt", folder / "link.txt");
    fs::create_directory_symlink(home.path(), folder / "up");

    auto listing = listed(folder);
    EXPECT_EQ(paths_of(listing), (std::vector<std::string> { "SKILL.md", "a/c.txt", "b.txt" }));
    // The size belongs to the second path, a/c.txt, which holds the three bytes "ccc".
    EXPECT_EQ(listing.files[1].second, 3u);
    EXPECT_TRUE(listing.complete);
    EXPECT_TRUE(listing.skipped);

    auto inspected = inspect_skill_source((folder / "SKILL.md").string(), SkillPickUnit::Manifest);
    ASSERT_TRUE(inspected) << inspected.error();
    EXPECT_EQ((*inspected)["files_complete"], true);
    // Every regular file is listed, but the skipped links are enough to rule out importing the
    // folder whole.
    EXPECT_EQ((*inspected)["folder_importable"], false);
    EXPECT_EQ((*inspected)["files"].size(), 3u);
    // The word occurs in the name of the link's target, so finding it would mean something from
    // behind the link had leaked into the result.
    EXPECT_EQ(inspected->dump().find("secret"), std::string::npos);

    // Without the links the same folder may be imported whole.
    fs::remove(folder / "link.txt");
    fs::remove(folder / "up");
    // The origin marker is still in the folder, so this also shows that leaving it out doesn't
    // count as skipping.
    EXPECT_FALSE(listed(folder).skipped);
}

// Ending at a limit clears complete but leaves skipped alone, so a caller can tell a cut listing
// from one with unreadable entries.
TEST_F(SkillSourceTest, ListingStopsAtItsLimits)
{
    // The file that crosses a limit is added before the limit is compared. That is why 1025 files
    // give 1025 listed, and why 10,000,000 + 10,000,000 bytes, over 16,777,216, give 2.
    struct {
        std::size_t files;
        std::size_t file_bytes;
        std::size_t listed;
        bool complete;
    } const cases[] = {
        { 0, 0, 0, true },
        { 1024, 1, 1024, true },
        { 1025, 1, 1025, false },
        // 10 MB each: the second crosses 16 MiB, is listed, and ends the walk.
        { 3, 10'000'000, 2, false },
    };
    int n = 0;
    for (auto const& c : cases) {
        // A new folder for each case keeps one case's files out of the next one's count.
        auto folder = skills / ("many" + std::to_string(n++));
        fs::create_directories(folder);
        for (std::size_t i = 0; i < c.files; ++i)
            write(folder / ("f" + std::to_string(i)), std::string(c.file_bytes, 'x'));
        auto listing = listed(folder);
        EXPECT_EQ(listing.files.size(), c.listed) << c.files;
        EXPECT_EQ(listing.complete, c.complete) << c.files;
        EXPECT_FALSE(listing.skipped) << c.files;
    }

    // Entries that are not files count too: 5,000 empty folders.
    auto wide = skills / "wide";
    for (int i = 0; i < 5000; ++i)
        fs::create_directories(wide / std::to_string(i));
    // The walk takes 4097 names from the top folder and stops at the last of them, so the
    // subfolders already queued are closed without being read.
    auto listing = listed(wide);
    EXPECT_FALSE(listing.complete);
    EXPECT_TRUE(listing.files.empty());
}

// Each step puts another kind of entry under the manifest's name and removes it again, since the
// next one needs that name free.
TEST_F(SkillSourceTest, ManifestReadRefusesWhatIsNotOnePlainFile)
{
    auto folder = skills / "m";
    fs::create_directories(folder);
    // Grants and opens the folder for each read, so a step depends on the manifest entry alone and
    // not on an older descriptor.
    auto read = [&](std::size_t cap, bool refuse) {
        auto source = granted(folder);
        return read_granted_manifest(source, cap, refuse);
    };
    EXPECT_EQ(read(kInspectManifestCap, false).error(), kNoManifest);

    write(home.path() / "elsewhere.md", "x");
    fs::create_symlink(home.path() / "elsewhere.md", folder / "SKILL.md");
    // The open itself refuses the link, so the answer is the same as for a folder without a
    // manifest.
    EXPECT_EQ(read(kInspectManifestCap, false).error(), kNoManifest);
    fs::remove(folder / "SKILL.md");

    // Nothing ever writes to this FIFO, so a blocking open for reading would hang the test here.
    ASSERT_EQ(::mkfifo((folder / "SKILL.md").c_str(), 0600), 0);
    EXPECT_EQ(read(kInspectManifestCap, false).error(), kNoManifest);
    fs::remove(folder / "SKILL.md");

    fs::create_directory(folder / "SKILL.md");
    // A directory can be opened for reading, so this refusal comes from the type check that
    // follows the open.
    EXPECT_EQ(read(kInspectManifestCap, false).error(), kNoManifest);
    fs::remove(folder / "SKILL.md");

    write(folder / "SKILL.md", std::string(100'000, 'a'));
    // The same 100,000 bytes are cut to the smaller cap when cutting is allowed, and come back
    // whole under the larger cap.
    EXPECT_EQ(read(kInspectManifestCap, false)->size(), 65'536u);
    EXPECT_EQ(read(kStageManifestCap, true)->size(), 100'000u);

    // The new name raises the file's link count to 2. The content is unchanged, so the refusal
    // rests on that count.
    fs::create_hard_link(folder / "SKILL.md", home.path() / "second-name.md");
    EXPECT_EQ(read(kInspectManifestCap, false).error(), kCouldNotRead);
}

// The manual clock moves only when told to, which lets the test stand one second before the expiry
// and then exactly on it.
TEST_F(SkillSourceTest, GrantHoldsOnlyForTheSameFolderAndAnHour)
{
    common::ManualClock clock;
    auto folder = skills / "g";
    write(folder / "SKILL.md", "x");

    // The folder exists and is readable, but nothing has granted it yet.
    EXPECT_EQ(open_granted_skill_source(folder, clock).error(), kChooseAgain);
    grant_skill_source(folder, clock);
    clock.advance(std::chrono::seconds(3599));
    EXPECT_TRUE(open_granted_skill_source(folder, clock));
    // Doubled and trailing separators name the same grant.
    EXPECT_TRUE(open_granted_skill_source(fs::path(skills.string() + "//g/"), clock));
    // This brings the clock to 3600 seconds, the expiry itself, which already counts as expired.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(open_granted_skill_source(folder, clock).error(), kChooseAgain);

    // Another folder put at the granted path.
    grant_skill_source(folder, clock);
    // The old folder is renamed and not deleted, so its inode stays in use and the new folder
    // can't be given the same number.
    fs::rename(folder, skills / "g-old");
    write(folder / "SKILL.md", "x");
    EXPECT_EQ(open_granted_skill_source(folder, clock).error(), kChooseAgain);

    // A link put at the granted path, even to the granted folder itself.
    grant_skill_source(folder, clock);
    fs::rename(folder, skills / "g-real");
    // Through the link the device and inode would match the grant, so it is the refusal to follow
    // a final link that must stop this.
    fs::create_directory_symlink(skills / "g-real", folder);
    EXPECT_EQ(open_granted_skill_source(folder, clock).error(), kChooseAgain);

    // A folder reached as a link is never granted; one below a linked
    // parent is, with its resolved path.
    fs::create_directory_symlink(skills / "g-real", skills / "as-link");
    grant_skill_source(skills / "as-link", clock);
    // The link's own status is not that of a directory, so no entry was made under its path.
    EXPECT_FALSE(skill_source_grant(skills / "as-link", clock));
    fs::create_directory_symlink(skills, home.path() / "via");
    grant_skill_source(home.path() / "via" / "g-real", clock);
    // The entry is found under the path through the link, while the stored canonical path has that
    // link resolved.
    auto grant = skill_source_grant(home.path() / "via" / "g-real", clock);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->canonical_path, fs::canonical(skills / "g-real"));
}

// Covers how a path and its kind become a folder, which choices create a grant, and how the unit's
// word is read.
TEST_F(SkillSourceTest, ChosenItemsAndUnits)
{
    write(skills / "demo" / "SKILL.md", "x");
    write(skills / "demo" / "skill.md", "x");
    auto demo = (skills / "demo").string();
    // A trailing slash leaves an empty file name, "/SKILL.md" has only the root as its folder, and
    // a SKILL.md passed as a directory fails the type check. The missing folder differs: its path
    // is well formed, so it is reported as unreadable and not as no skill.
    struct {
        std::string path;
        bool is_directory;
        std::string folder; // "" : refused with `refusal`
        char const* refusal;
    } const cases[] = {
        { demo + "/SKILL.md", false, demo, nullptr },
        { demo + "/skill.md", false, "", kNotASkill },
        { demo + "/SKILL.md/", false, "", kNotASkill },
        { "demo/SKILL.md", false, "", kNotASkill },
        { "/SKILL.md", false, "", kNotASkill },
        { demo, true, demo, nullptr },
        { demo + "/SKILL.md", true, "", kNotASkill },
        { "/", true, "", kNotASkill },
        { demo + "/missing", true, "", kCouldNotRead },
    };
    for (auto const& c : cases) {
        auto folder = skill_source_folder(c.path, c.is_directory);
        if (c.refusal)
            EXPECT_EQ(folder ? std::string() : folder.error(), c.refusal) << c.path;
        else
            EXPECT_EQ(folder.value_or(""), c.folder) << c.path;
    }
    // A SKILL.md in other letter case grants nothing.
    common::ManualClock clock;
    // This call reports nothing, so the lookup after it is the way to see that no grant was made.
    grant_chosen_skill_source(demo + "/skill.md", false, clock);
    EXPECT_FALSE(skill_source_grant(skills / "demo", clock));
    grant_chosen_skill_source(demo + "/SKILL.md", false, clock);
    EXPECT_TRUE(skill_source_grant(skills / "demo", clock));

    // U+3000 is the ideographic space. Trimming plain ASCII blanks would leave it on the word, and
    // the result would be the manifest unit.
    EXPECT_EQ(SkillPickUnit::from_arg(" folder\u3000"), SkillPickUnit::Folder);
    EXPECT_EQ(SkillPickUnit::from_arg("Folder"), SkillPickUnit::Manifest);
    EXPECT_EQ(SkillPickUnit::from_arg("manifest_only"), SkillPickUnit::ManifestOnly);
    EXPECT_EQ(SkillPickUnit::from_arg(std::nullopt), SkillPickUnit::Manifest);
}

// The one grant made here serves every step, because rewriting files inside the folder doesn't
// change the folder's own identity.
TEST_F(SkillSourceTest, FailuresLeaveNoDescriptorOpen)
{
    auto folder = skills / "fd";
    write(folder / "SKILL.md", "---\nname: fd\n---\n");
    write(folder / "sub" / "x.txt", "x");
    auto staging = home.path() / "staging";
    auto manifest = (folder / "SKILL.md").string();
    grant_skill_source(folder);
    // Counted after the setup and the grant, so that later differences come from the calls being
    // tested.
    auto before = open_descriptors();

    // Each failure path in turn, checked after each.
    auto expect_unchanged = [&](char const* what) { EXPECT_EQ(open_descriptors(), before) << what; };
    ::chmod((folder / "sub").c_str(), 0);
    (void)inspect_skill_source(manifest, SkillPickUnit::Manifest);
    // Only the count is checked for this step. A process with root rights can read the folder
    // despite mode 0, so the outcome of the inspection may vary.
    expect_unchanged("unreadable subfolder");
    ::chmod((folder / "sub").c_str(), 0700);

    fs::create_hard_link(folder / "SKILL.md", home.path() / "other");
    EXPECT_EQ(inspect_skill_source(manifest, SkillPickUnit::Manifest).error(), kCouldNotRead);
    expect_unchanged("second hard link");
    // Brings the link count back to 1. That check comes before the size check, so the next step
    // would otherwise stop at the wrong refusal.
    fs::remove(home.path() / "other");

    write(folder / "SKILL.md", std::string(kStageManifestCap + 1, 'x'));
    EXPECT_EQ(stage_skill_manifest(staging, manifest).error(), kManifestTooBig);
    expect_unchanged("too big");
    // Small again, so the next failure has to come from the staging root and not from the size.
    write(folder / "SKILL.md", "x");

    write(staging, "a file where the staging root should be");
    EXPECT_EQ(stage_skill_manifest(staging, manifest).error(), kCouldNotRead);
    expect_unchanged("staging root unusable");

    fs::remove(folder / "SKILL.md");
    EXPECT_EQ(inspect_skill_source(manifest, SkillPickUnit::Manifest).error(), kNoManifest);
    expect_unchanged("no manifest");

    fs::rename(folder, skills / "moved");
    fs::create_directories(folder);
    // The new folder has no manifest either. Getting this answer shows that the folder's identity
    // is checked before its content.
    EXPECT_EQ(inspect_skill_source(manifest, SkillPickUnit::Manifest).error(), kChooseAgain);
    expect_unchanged("folder replaced");
}

// Follows staged copies from creation to discarding, including the permissions they get and what a
// refused staging leaves on disk.
TEST_F(SkillSourceTest, StagingCopiesTheManifestAloneIntoAFolderOfItsOwn)
{
    auto folder = skills / "shown";
    // The byte \xFF is never valid UTF-8, so a copy that repaired its text would differ from the
    // source. The space after it also ends the escape, which would otherwise take in the "b" as a
    // hex digit.
    std::string manifest = "---\nname: \"My Skill!\"\n---\nbody \xFF bytes\n";
    write(folder / "SKILL.md", manifest);
    write(folder / "other.txt", "not copied");
    grant_skill_source(folder);
    auto root = home.path() / "data" / "skill-imports";

    auto first = stage_skill_manifest(root, (folder / "SKILL.md").string());
    ASSERT_TRUE(first) << first.error();
    auto second = stage_skill_manifest(root, (folder / "SKILL.md").string());
    ASSERT_TRUE(second) << second.error();
    // Staging the same manifest twice must give two separate folders, so that discarding one
    // preview leaves the other alone.
    EXPECT_NE(first->preview_folder, second->preview_folder);
    EXPECT_EQ(first->preview_folder.parent_path(), root);
    EXPECT_TRUE(std::regex_match(first->preview_folder.filename().string(),
                                 std::regex("[0-9a-f]+-[0-9a-f]+-[0-9a-f]+")));
    // The name comes from the front matter, not from the source folder: "My Skill!" loses its mark
    // and gets a dash for the space.
    EXPECT_EQ(first->skill_folder, first->preview_folder / "My-Skill");
    EXPECT_EQ(common::read_file(first->skill_folder / "SKILL.md").value_or(""), manifest);
    // A single entry means that other.txt stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(first->skill_folder), fs::directory_iterator()), 1);

    // Folders and the copy take what the file-creation mask leaves of
    // 0777 and 0666; the root is made with the first staging under it.
    auto mode = [](fs::path const& path) { return static_cast<unsigned>(fs::status(path).permissions()); };
    // A mask of 022 should give folders 0755 and the file 0644; 077 should give 0700 and 0600.
    for (mode_t mask : { 0, 022, 077 }) {
        SCOPED_TRACE(mask);
        // Each mask needs a root that doesn't exist yet, since a root left from an earlier round
        // would keep the permissions of that round.
        auto masked_root = home.path() / "data" / ("masked-" + std::to_string(mask)) / "skill-imports";
        // The mask belongs to the whole process. It is put back before the assertion below, which
        // would leave the test on failure with the changed mask still set.
        auto before = ::umask(mask);
        auto staged = stage_skill_manifest(masked_root, (folder / "SKILL.md").string());
        ::umask(before);
        ASSERT_TRUE(staged) << staged.error();
        for (auto const& made : { masked_root, staged->preview_folder, staged->skill_folder })
            EXPECT_EQ(mode(made), 0777u & ~mask) << made;
        EXPECT_EQ(mode(staged->skill_folder / "SKILL.md"), 0666u & ~mask);
    }

    remember_staged_preview("p1", first->preview_folder);
    EXPECT_TRUE(discard_staged_skill(root, "p1"));
    EXPECT_FALSE(fs::exists(first->preview_folder));
    // The first discard also forgot the preview, so the same id now behaves like an unknown one.
    EXPECT_FALSE(discard_staged_skill(root, "p1"));
    EXPECT_FALSE(discard_staged_skill(root, "unknown"));
    // An entry outside the staging root is forgotten, never deleted.
    remember_staged_preview("p2", folder);
    // This folder holds a live grant and is remembered under an id, yet neither makes it
    // deletable: it does not lie under the staging root.
    EXPECT_FALSE(discard_staged_skill(root, "p2"));
    EXPECT_TRUE(fs::exists(folder / "SKILL.md"));

    // Exactly 16 MiB is staged; one byte more leaves no folder behind.
    write(folder / "SKILL.md", std::string(kStageManifestCap, 'x'));
    EXPECT_TRUE(stage_skill_manifest(root, (folder / "SKILL.md").string()));
    // Counted after the last successful staging, so the refused one must leave exactly this
    // number.
    auto count = std::distance(fs::directory_iterator(root), fs::directory_iterator());
    write(folder / "SKILL.md", std::string(kStageManifestCap + 1, 'x'));
    EXPECT_EQ(stage_skill_manifest(root, (folder / "SKILL.md").string()).error(), kManifestTooBig);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), count);
}

TEST(SkillNames, FrontMatterName)
{
    // The opening fence must start the text, apart from byte order marks, and may have trailing
    // blanks. The closing fence may be absent, "..." ends the block as well, and the key must be
    // lower case and not indented.
    struct {
        char const* text;
        char const* name;
    } const cases[] = {
        { "---\nname: demo\n---\n", "demo" },
        { "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname:   'My Skill!'  \r\n---\n", "My Skill!" },
        { "---  \nname: spaced\n", "spaced" },
        { " ---\nname: x\n", "" },
        { "---", "" },
        { "---\n...\nname: after\n", "" },
        { "---\nName: capital\nname: later\n", "later" },
        { "---\n  name: indented\n---\n", "" },
        { "---\ntitle: t\nother", "" },
        { "no front matter\nname: x\n", "" },
        { "---\nname: \"\"\n", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(skill_front_matter_name(c.text), c.name) << c.text;
    // A name of 200 characters is cut to 128.
    EXPECT_EQ(skill_front_matter_name("---\nname: " + std::string(200, 'n') + "\n").size(), 128u);
}

TEST(SkillNames, StagedName)
{
    // In the case of 63 letters and " b", the dash for the space is character 64. Cutting at 64
    // leaves it last and it is trimmed, giving 63; trimming before the cut would have left it
    // there. Names with nothing usable give no value instead of an empty one.
    struct {
        std::string text;
        std::optional<std::string> name;
    } const cases[] = {
        { "My Skill!", "My-Skill" },
        { "\xD0\x9D\xD0\xB0\xD0\xB2\xD1\x8B\xD0\xBA", std::nullopt },
        { ".hidden--", "hidden" },
        { "...", std::nullopt },
        { "_keep_", "_keep_" },
        { std::string(63, 'a') + " b", std::string(63, 'a') },
        { std::string(70, 'z'), std::string(64, 'z') },
    };
    for (auto const& c : cases)
        EXPECT_EQ(staged_skill_name(c.text), c.name) << c.text;
}

// The home and the three folders directly in it count as common places, with or without a trailing
// slash, but a folder inside one of them does not.
TEST_F(SkillSourceTest, CommonPlaces)
{
    for (auto name : { "Downloads", "Desktop", "Documents" })
        fs::create_directories(home.path() / name / "inner");
    EXPECT_TRUE(is_common_place(home.path()));
    EXPECT_TRUE(is_common_place(home.path() / "Documents"));
    EXPECT_TRUE(is_common_place(home.path() / "Downloads/"));
    EXPECT_FALSE(is_common_place(home.path() / "Documents" / "inner"));
    // HOME stays unset until the end of the test. Without it, the path that was common a moment
    // ago no longer is.
    quillmere::testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_FALSE(is_common_place(home.path() / "Documents"));
}

}
}
