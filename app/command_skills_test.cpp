#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "features/skills/skill_staging.h"
#include "gateway/lease_fixture.h"
#include "platform/bridge.h"
#include "standin/testing/standin_process.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::app {
namespace {

using testing::failure_text;

using quillmere::testing::write_text;

namespace fs = std::filesystem;
using common::Json;
using standin::testing::StandinDaemon;

// The owner's side of the file dialog: answers what the test chose, or
// drops the reply without answering.
struct ChosenDialog final : platform::Facilities {
    // Three states: a string is the chosen path, a JSON null is the owner cancelling, which is the
    // default, and an empty optional means that no reply is made at all.
    std::optional<Json> answer = Json(nullptr);
    std::vector<Json> shown;

    // The answer is given before this method returns. With an empty optional, reply is destroyed
    // uncalled when the call ends, and the handler has to turn that into a failure instead of
    // waiting.
    void open_dialog(Json options, platform::Reply reply) override
    {
        shown.push_back(std::move(options));
        if (answer)
            reply(*answer);
    }
    void notification_permission(platform::Reply reply) override { reply(Json("denied")); }
    void request_notification_permission(platform::Reply reply) override { reply(Json("denied")); }
    void send_notification(Json, platform::Reply reply) override { reply(Json(nullptr)); }
};

// The skill catalog and the import through the handler, against a
// stand-in daemon serving one orvik on a real socket.
class SkillCommandsTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    // Declared above shell, which is given a pointer to it, so the dialog outlives the harness.
    ChosenDialog dialog;
    app::testing::HandlerHarness shell;
    std::unique_ptr<StandinDaemon> daemon;
    fs::path skill = home.path() / "work" / "demo";

    void SetUp() override
    {
        shell.dialogs = &dialog;
        // The harness was built before it had a dialog, so it is rebuilt to take up the new
        // pointer.
        shell.rebuild();
        auto started = StandinDaemon::start({ .orvik_id = "nova" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        standin::testing::write_registry({ daemon->registry_record() }, "nova");
        // The size matters: lines of 4 + 17 + 4 + 13 bytes make the 38 that the inspect check
        // expects. The name in the header differs from the folder name demo, which lets the tests
        // tell the two apart.
        write_text(skill / "SKILL.md", "---\nname: Demo Skill\n---\nDo the demo.\n");
        write_text(skill / "scripts" / "run.sh", "echo demo\n");
    }

    platform::InvokeResult import(Json args)
    {
        // An orvikId given by the test is kept, even an empty one, which the pick and discard
        // tests rely on.
        if (!args.contains("orvikId"))
            args["orvikId"] = "nova";
        return shell.call("desktop_skill_import", std::move(args));
    }

    // The owner picks `path` in the dialog.
    platform::InvokeResult pick(std::string const& path)
    {
        dialog.answer = Json(path);
        return import(Json { { "phase", "pick" } });
    }

    static std::vector<std::pair<std::string, Json>> tool_calls()
    {
        std::vector<std::pair<std::string, Json>> calls;
        for (auto const& line : standin::testing::read_log("http"))
            if (line.contains("tool"))
                calls.emplace_back(line["tool"].get<std::string>(), line.value("arguments", Json()));
        return calls;
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    static std::size_t staged_count()
    {
        auto root = features::skills::skill_import_staging_root();
        // A missing root counts as zero, because directory_iterator would throw on it. The count
        // covers direct children of the root, one for each staged copy and not one for each file.
        if (!fs::exists(root))
            return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root), fs::directory_iterator()));
    }
};

TEST_F(SkillCommandsTest, CatalogRowsKeepSevenKeysInTheDaemonsOrder)
{
    // The null element is not dropped: it becomes a row of empty strings and nulls. A name of the
    // wrong type reads as empty, while reviewed_at and file_count pass through unchanged, so the
    // list [1] and the text "3" survive. The id keeps its spaces, and path and digest are left
    // out.
    write_text(daemon->data_dir() / "skill-catalog.json", R"({"entries":[
        {"catalog_id":" c1 ","name":"Demo","host":"claude","provenance_kind":"local_import","reviewed_at":1700000000,
         "file_count":"3","content_bytes":12,"path":"/secret","digest":"abc"},
        null,
        {"name":7,"reviewed_at":[1]}]})");
    auto read = shell.call("desktop_skill_catalog", Json { { "orvikId", " nova " } });
    ASSERT_TRUE(read) << failure_text(read);
    EXPECT_EQ(read->dump(),
              R"({"orvik_id":"nova","skills":[)"
              R"({"catalog_id":" c1 ","name":"Demo","host":"claude","provenance_kind":"local_import",)"
              R"("reviewed_at":1700000000,"file_count":"3","content_bytes":12},)"
              R"({"catalog_id":"","name":"","host":"","provenance_kind":"","reviewed_at":null,"file_count":null,"content_bytes":null},)"
              R"({"catalog_id":"","name":"","host":"","provenance_kind":"","reviewed_at":[1],"file_count":null,"content_bytes":null}]})");
    ASSERT_FALSE(tool_calls().empty());
    EXPECT_EQ(tool_calls().back().first, "skill_catalog");
    EXPECT_EQ(tool_calls().back().second, Json::object());

    script(Json::array({ Json { { "tool", "skill_catalog" }, { "payload", Json { { "entries", "many" } } } } }));
    read = shell.call("desktop_skill_catalog", Json { { "orvikId", "nova" } });
    ASSERT_TRUE(read) << failure_text(read);
    EXPECT_EQ((*read)["skills"], Json::array());

    EXPECT_EQ(failure_text(shell.call("desktop_skill_catalog", Json { { "orvikId", "ghost" } })),
              "ORvik ghost is not available on this device.");
}

TEST_F(SkillCommandsTest, RefusalsBeforeAnyWorkSendNothing)
{
    auto manifest = (skill / "SKILL.md").string();
    // Phase is trimmed but case-sensitive: " preview " gets as far as the missing path, Preview
    // does not. The kind of path is checked before the grant, so skill.md in lower case and a file
    // passed as a folder are told they are not a skill, while the real manifest and the real
    // folder are told to choose again.
    struct {
        Json args;
        char const* refusal;
    } const cases[] = {
        { Json { { "phase", "Preview" }, { "path", manifest } }, "Choose Preview or Confirm for this skill." },
        { Json { { "phase", "" } }, "Choose Preview or Confirm for this skill." },
        { Json { { "phase", " preview " } }, "Choose a skill before importing it." },
        { Json { { "phase", "inspect" }, { "path", "  " } }, "Choose a skill before importing it." },
        { Json { { "phase", "confirm" }, { "previewId", " " } }, "Preview the skill before confirming it." },
        { Json { { "phase", "preview" }, { "path", (skill / "skill.md").string() } },
          "That file isn't a skill. Choose the skill's SKILL.md, or the folder that holds it." },
        // Nothing was picked in this run yet.
        { Json { { "phase", "inspect" }, { "path", manifest } }, "Choose the skill again." },
        { Json { { "phase", "preview" }, { "path", manifest }, { "picked", "folder" } },
          "That file isn't a skill. Choose the skill's SKILL.md, or the folder that holds it." },
        { Json { { "phase", "preview" }, { "path", skill.string() }, { "picked", " folder " } },
          "Choose the skill again." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(failure_text(import(c.args)), c.refusal) << c.args.dump();
    // Discard needs neither an ORvik nor a preview id and succeeds with nothing to remove.
    auto discarded = import(Json { { "orvikId", "" }, { "phase", "discard" } });
    ASSERT_TRUE(discarded) << failure_text(discarded);
    EXPECT_EQ(discarded->dump(), R"({"phase":"discard","discarded":false})");
    EXPECT_TRUE(tool_calls().empty());
}

TEST_F(SkillCommandsTest, PickAnswersOnceAndGrantsTheChosenFolder)
{
    auto manifest = (skill / "SKILL.md").string();
    auto picked = pick(manifest);
    ASSERT_TRUE(picked) << failure_text(picked);
    EXPECT_EQ(picked->dump(), Json({ { "phase", "pick" }, { "path", manifest }, { "is_directory", false } }).dump());
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0]["title"], "Choose the skill's SKILL.md");
    EXPECT_EQ(dialog.shown[0]["filters"].dump(), R"([{"name":"SKILL.md","extensions":["md"]}])");

    // Accepted because of the pick above; the same call without one is refused in the previous
    // test. Choosing the manifest opens its whole folder, so scripts/run.sh is listed too.
    auto inspected = import(Json { { "phase", "inspect" }, { "path", manifest } });
    ASSERT_TRUE(inspected) << failure_text(inspected);
    EXPECT_EQ((*inspected)["manifest_name"], "Demo Skill");
    EXPECT_EQ((*inspected)["folder_name"], "demo");
    EXPECT_EQ((*inspected)["files"].dump(),
              R"([{"path":"SKILL.md","size_bytes":38},{"path":"scripts/run.sh","size_bytes":10}])");

    // A file URL naming another host reads as a cancelled pick, while one for localhost is reduced
    // to the plain path. The last case drops the reply.
    struct {
        std::optional<Json> answer;
        std::string expected; // the answer's dump, or the failure text
    } const cases[] = {
        { Json(nullptr), R"({"phase":"pick","cancelled":true})" },
        { Json("file://elsewhere.example/x/SKILL.md"), R"({"phase":"pick","cancelled":true})" },
        { Json("file://localhost" + manifest),
          "{\"phase\":\"pick\",\"path\":\"" + manifest + "\",\"is_directory\":false}" },
        { std::nullopt, "Choosing a skill isn't available right now. Try again." },
    };
    for (auto const& c : cases) {
        dialog.answer = c.answer;
        auto answered = import(Json { { "orvikId", "" }, { "phase", "pick" } });
        EXPECT_EQ(answered ? answered->dump() : failure_text(answered), c.expected);
    }

    // Without a dialog facility at all.
    shell.dialogs = nullptr;
    shell.rebuild();
    EXPECT_EQ(failure_text(import(Json { { "phase", "pick" } })),
              "Choosing a skill isn't available right now. Try again.");
}

TEST_F(SkillCommandsTest, WholeFolderPreviewAndConfirmAddTheSkill)
{
    ASSERT_TRUE(pick((skill / "SKILL.md").string()));
    auto preview = import(Json { { "phase", "preview" }, { "path", (skill / "SKILL.md").string() }, { "host", " claude " } });
    ASSERT_TRUE(preview) << failure_text(preview);
    EXPECT_EQ((*preview)["phase"], "preview");
    EXPECT_EQ((*preview)["orvik_id"], "nova");
    // The temporary folder may be reached through a symlink, so the expected path is resolved
    // first; the path in the request is compared as it was given.
    EXPECT_EQ((*preview)["preview"]["canonical_path"], fs::canonical(skill).string());
    EXPECT_EQ((*preview)["preview"]["file_count"], 2);
    EXPECT_TRUE((*preview)["message"].is_string());
    ASSERT_EQ(tool_calls().size(), 1u);
    EXPECT_EQ(tool_calls()[0].second.dump(), Json({ { "path", skill.string() }, { "host", "claude" } }).dump());
    // The folder is previewed where it lies, so no copy is made.
    EXPECT_EQ(staged_count(), 0u);

    auto id = (*preview)["preview"]["preview_id"].get<std::string>();
    auto confirmed = import(Json { { "phase", "confirm" }, { "previewId", id } });
    ASSERT_TRUE(confirmed) << failure_text(confirmed);
    EXPECT_EQ((*confirmed)["phase"], "confirmed");
    EXPECT_EQ((*confirmed)["result"]["status"], "included");
    auto calls = tool_calls();
    // The preview makes one call and the confirm phase two: the first names the preview, the
    // second sends the yes without the preview_id.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].first, "skill_catalog_import_confirm");
    EXPECT_EQ(calls[1].second.dump(), Json({ { "preview_id", id } }).dump());
    EXPECT_EQ(calls[2].first, "confirm");
    EXPECT_EQ(calls[2].second["user_response_text"], "yes");
    EXPECT_FALSE(calls[2].second.contains("preview_id"));

    auto catalog = shell.call("desktop_skill_catalog", Json { { "orvikId", "nova" } });
    ASSERT_TRUE(catalog) << failure_text(catalog);
    ASSERT_EQ((*catalog)["skills"].size(), 1u);
    EXPECT_EQ((*catalog)["skills"][0]["name"], "Demo Skill");
    EXPECT_EQ((*catalog)["skills"][0]["catalog_id"], (*confirmed)["result"]["catalog_id"]);
}

TEST_F(SkillCommandsTest, APreviewOfAnotherFolderIsRefused)
{
    ASSERT_TRUE(pick((skill / "SKILL.md").string()));
    // A preview is taken only if it names the folder that was asked for, so a different
    // canonical_path and a missing one are both refused. In the third case the path is right and
    // the blank preview_id fails it, since there would be nothing to confirm with.
    struct {
        Json preview;
        char const* refusal;
    } const cases[] = {
        { Json { { "preview_id", "p1" }, { "canonical_path", "/elsewhere" } }, "Choose the skill again." },
        { Json { { "preview_id", "p1" } }, "Choose the skill again." },
        { Json { { "preview_id", " " }, { "canonical_path", skill.string() } },
          "That skill couldn't be added. Preview the folder again and retry." },
    };
    for (auto const& c : cases) {
        script(Json::array({ Json { { "tool", "skill_catalog_import_preview" },
                                    { "payload", Json { { "status", "preview_ready" }, { "preview", c.preview } } } } }));
        // The pick was of the manifest, yet previewing its folder is allowed, because the grant
        // covers the folder.
        EXPECT_EQ(failure_text(import(Json { { "phase", "preview" }, { "path", skill.string() }, { "picked", "folder" } })),
                  c.refusal) << c.preview.dump();
    }
    script(Json::array({ Json { { "tool", "skill_catalog_import_preview" },
                                { "payload", Json { { "status", "refused" }, { "message", " Too many files. " } } } } }));
    EXPECT_EQ(failure_text(import(Json { { "phase", "preview" }, { "path", (skill / "SKILL.md").string() } })),
              "Too many files.");
}

TEST_F(SkillCommandsTest, ManifestOnlyPreviewStagesACopyThatDiscardRemoves)
{
    ASSERT_TRUE(pick((skill / "SKILL.md").string()));
    auto preview = import(Json { { "phase", "preview" }, { "path", (skill / "SKILL.md").string() }, { "picked", "manifest_only" } });
    ASSERT_TRUE(preview) << failure_text(preview);
    ASSERT_EQ(staged_count(), 1u);
    // The copy sits two levels below the staging root. Its folder is named after the manifest's
    // name, with the space in Demo Skill turned into a hyphen, and not after the source folder
    // demo.
    auto sent = fs::path(tool_calls().at(0).second["path"].get<std::string>());
    EXPECT_EQ(sent.parent_path().parent_path(), features::skills::skill_import_staging_root());
    EXPECT_EQ(sent.filename(), "Demo-Skill");
    // One entry means that SKILL.md was copied without the scripts folder beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(sent), fs::directory_iterator()), 1);
    EXPECT_EQ((*preview)["preview"]["file_count"], 1);

    auto id = (*preview)["preview"]["preview_id"].get<std::string>();
    auto discarded = import(Json { { "phase", "discard" }, { "previewId", id } });
    ASSERT_TRUE(discarded) << failure_text(discarded);
    EXPECT_EQ(discarded->dump(), R"({"phase":"discard","discarded":true})");
    EXPECT_FALSE(fs::exists(sent));
    EXPECT_EQ(staged_count(), 0u);

    // A preview whose tool call fails leaves nothing staged.
    for (auto rule : { Json { { "tool", "skill_catalog_import_preview" }, { "status", 500 } },
                       Json { { "tool", "skill_catalog_import_preview" }, { "close", true } },
                       Json { { "tool", "skill_catalog_import_preview" }, { "payload", Json { { "status", "error" } } } } }) {
        // The HTTP error, the close rule and an answered error status each have to clear the copy
        // already made, since the caller gets no preview_id with which to discard it.
        script(Json::array({ rule }));
        EXPECT_FALSE(import(Json { { "phase", "preview" }, { "path", (skill / "SKILL.md").string() },
                                   { "picked", "manifest_only" } }))
            << rule.dump();
        EXPECT_EQ(staged_count(), 0u) << rule.dump();
    }
}

TEST_F(SkillCommandsTest, ConfirmAcceptsOnlyAnIncludedSecondTurn)
{
    // Confirming takes two turns, and an included status counts only from the second. In the third
    // case just the second turn is scripted, so getting its hint back shows that the first went
    // through. The daemon's user_message or hint becomes the failure text, and a general sentence
    // is used when it sends neither.
    struct {
        Json rules;
        char const* refusal;
    } const cases[] = {
        // A first turn that settles at once is no confirmation.
        { Json::array({ Json { { "tool", "skill_catalog_import_confirm" }, { "payload", Json { { "status", "included" } } } } }),
          "That skill couldn't be added. Preview the folder again and retry." },
        { Json::array({ Json { { "tool", "skill_catalog_import_confirm" },
                               { "payload", Json { { "status", "error" }, { "user_message", " Not now. " } } } } }),
          "Not now." },
        { Json::array({ Json { { "tool", "confirm" }, { "payload", Json { { "status", "pending" }, { "hint", "Look again." } } } } }),
          "Look again." },
        // The stand-in knows no such preview: its refusal is the answer.
        { Json::array(), "That preview is no longer available. Preview the skill again." },
    };
    for (auto const& c : cases) {
        script(c.rules);
        EXPECT_EQ(failure_text(import(Json { { "phase", "confirm" }, { "previewId", "unknown" } })), c.refusal)
            << c.rules.dump();
    }
}

TEST_F(SkillCommandsTest, ARefusedConfirmHasForgottenItsStagedCopy)
{
    ASSERT_TRUE(pick((skill / "SKILL.md").string()));
    auto preview = import(Json { { "phase", "preview" }, { "path", (skill / "SKILL.md").string() }, { "picked", "manifest_only" } });
    ASSERT_TRUE(preview) << failure_text(preview);
    auto id = (*preview)["preview"]["preview_id"].get<std::string>();
    auto before = tool_calls().size();
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    EXPECT_EQ(failure_text(import(Json { { "phase", "confirm" }, { "previewId", id } })),
              "Removal is still running. Wait for its saved report before starting another device change.");
    EXPECT_EQ(tool_calls().size(), before);
    // The other phases pass no gate.
    EXPECT_TRUE(import(Json { { "phase", "inspect" }, { "path", (skill / "SKILL.md").string() } }));
    auto discarded = import(Json { { "phase", "discard" }, { "previewId", id } });
    ASSERT_TRUE(discarded) << failure_text(discarded);
    // The refused confirm had already let go of the staged copy, so the same id finds nothing to
    // discard and the folder stays under the root.
    EXPECT_EQ((*discarded)["discarded"], false);
    EXPECT_EQ(staged_count(), 1u);
}

}
}
