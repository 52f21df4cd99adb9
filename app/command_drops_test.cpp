#include "app/testing/handler_harness.h"
#include "common/testing/temp_home.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillmere::app {
namespace {

using quillmere::testing::write_text;

namespace fs = std::filesystem;
using common::Json;
using Paths = std::vector<std::string>;

// The drop check through the handler: the window's record of the batch
// decides whether paths are examined at all and whether a dropped skill
// becomes something the import may read.
class DropCheckTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;

    // A skill folder of its own per use: grants outlive a test's folders.
    fs::path skill(std::string const& name)
    {
        auto folder = home.path() / "drops" / name;
        write_text(folder / "SKILL.md", "---\nname: " + name + "\n---\nSteps.\n");
        return folder;
    }

    Json classify(Paths const& paths)
    {
        auto answer = shell.call("desktop_classify_dropped_paths", Json { { "paths", paths } });
        EXPECT_TRUE(answer) << answer.error().dump();
        return answer ? *answer : Json();
    }

    // Whether the import may now read the folder: it reads only granted ones.
    std::string inspect(fs::path const& path, char const* unit)
    {
        auto answer = shell.call("desktop_skill_import",
                                 Json { { "orvikId", "" }, { "phase", "inspect" }, { "path", path.string() }, { "picked", unit } });
        if (answer)
            return "read";
        return answer.error().is_string() ? answer.error().get<std::string>() : answer.error().dump();
    }
};

TEST_F(DropCheckTest, ARecordedDropIsExaminedAndGrantsItsSkills)
{
    auto folder = skill("dropped-folder");
    auto manifest = skill("dropped-manifest") / "SKILL.md";
    auto notes = home.path() / "drops" / "notes.txt";
    write_text(notes, "abc");
    Paths paths { folder.string(), manifest.string(), notes.string(), "relative/x.md" };
    shell.drops.remember_as(paths, true);

    auto rows = classify(paths);
    ASSERT_EQ(rows.size(), 4u) << rows.dump();
    EXPECT_EQ(rows[0], (Json { { "kind", "os_directory" }, { "path", folder.string() }, { "name", "dropped-folder" } }));
    EXPECT_EQ(rows[1], (Json { { "kind", "os_file" }, { "path", manifest.string() }, { "name", "SKILL.md" },
                               { "sizeBytes", fs::file_size(manifest) } }));
    EXPECT_EQ(rows[2]["kind"], "os_file");
    EXPECT_EQ(rows[3], (Json { { "kind", "os_unreadable" }, { "name", "file" } }));

    EXPECT_EQ(inspect(folder, "folder"), "read");
    EXPECT_EQ(inspect(manifest, "manifest"), "read");

    // The batch was spent by the first probe: the same list again learns
    // only its names.
    auto again = classify(paths);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[0], (Json { { "kind", "os_unreadable" }, { "name", "dropped-folder" } }));
    EXPECT_EQ(again[1], (Json { { "kind", "os_unreadable" }, { "name", "SKILL.md" } }));
}

TEST_F(DropCheckTest, NothingTheWindowDidNotSeeDroppedIsGranted)
{
    struct Case {
        char const* name;
        std::optional<bool> recorded; // the window's batch: a drop, a drag that only entered, or none
        bool ask_other; // the page asks about a path the window never saw
        bool examined;
    };
    for (auto const& c : std::vector<Case> {
             { "drag entered, never dropped", false, false, true },
             { "nothing recorded", std::nullopt, false, false },
             { "a drop of other paths", true, true, false },
         }) {
        auto folder = skill(std::string("case-") + c.name);
        Paths asked { folder.string() };
        if (c.recorded)
            shell.drops.remember_as(c.ask_other ? Paths { (home.path() / "elsewhere").string() } : asked, *c.recorded);

        auto rows = classify(asked);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0]["kind"], c.examined ? "os_directory" : "os_unreadable") << c.name;
        EXPECT_EQ(rows[0].contains("path"), c.examined) << c.name;
        EXPECT_EQ(inspect(folder, "folder"), "Choose the skill again.") << c.name;
    }
}

TEST_F(DropCheckTest, ALinkedFolderDroppedIsExaminedButNeverGranted)
{
    auto real = skill("linked-target");
    auto link = home.path() / "drops" / "linked";
    fs::create_directory_symlink(real, link);
    Paths paths { link.string() };
    shell.drops.remember_as(paths, true);

    auto rows = classify(paths);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["kind"], "os_directory");
    // A link is no skill folder, and what it points at was never chosen.
    EXPECT_EQ(inspect(link, "folder"), "That file isn't a skill. Choose the skill's SKILL.md, or the folder that holds it.");
    EXPECT_EQ(inspect(real, "folder"), "Choose the skill again.");
}

}
}
