#include "app/testing/answering_dialogs.h"
#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "gateway/lease_fixture.h"

#include <gtest/gtest.h>

// The Focus commands through the handler, against a stand-in daemon serving
// "o1": the bodies as the daemon receives them, the device-change admission,
// and the rule that a saved version names only files the owner picked (or an
// earlier version named).

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;

class FocusPlanCommandsTest : public testing::StandinOrvikTest {
protected:
    testing::AnsweringDialogs dialogs;
    fs::path home = daemon_link::orvik_root_dir().parent_path();

    void SetUp() override
    {
        StandinOrvikTest::SetUp();
        serve();
        shell.dialogs = &dialogs;
        shell.rebuild();
    }

    static Json rule(std::string path, Json action)
    {
        action["path"] = std::move(path);
        return action;
    }

    static Json material(std::string const& path)
    {
        return Json { { "body", "Read the notes" },
                      { "requested_scope", Json::array({ { { "kind", "material_file" }, { "value", path } } }) } };
    }

    Json save(Json focus_ref, Json generation, Json revision)
    {
        return ok("desktop_focus_multi_save", { { "orvikId", "o1" }, { "focusRef", std::move(focus_ref) },
                                                { "expectedGeneration", std::move(generation) },
                                                { "revision", std::move(revision) } });
    }
};

TEST_F(FocusPlanCommandsTest, BodiesGoInTheirOrderAndEveryAnswerIsAnOwnerRouteAnswer)
{
    ok("desktop_focus_card", { { "orvikId", "o1" }, { "revisionId", "r" }, { "expectedGeneration", 3 },
                               { "reviewPeriodDays", nullptr } });
    ok("desktop_focus_card", { { "orvikId", "o1" }, { "revisionId", "r" }, { "expectedGeneration", 3 },
                               { "reviewPeriodDays", 14 } });
    EXPECT_EQ(posted("/api/v1/focus/card"),
              (std::vector<std::string> { R"({"revision_id":"r","expected_generation":3})",
                                          R"({"revision_id":"r","expected_generation":3,"review_period_days":14})" }));

    auto refused = ok("desktop_focus_confirm", { { "orvikId", "o1" }, { "cardRef", "c" }, { "focusId", "f" },
                                                 { "revisionId", "r" }, { "arrangementDigest", "d" },
                                                 { "expectedGeneration", 1 }, { "expectedRevocationGeneration", 2 } });
    EXPECT_EQ(refused["outcome"], "refused");
    EXPECT_EQ(refused["code"], "focus_not_found");
    EXPECT_EQ(posted("/api/v1/focus/confirm"),
              std::vector<std::string> { R"({"card_ref":"c","orvik_id":"o1","focus_id":"f","revision_id":"r","arrangement_digest":"d","expected_generation":1,"expected_revocation_generation":2})" });

    ok("desktop_focus_multi_list", { { "orvikId", "o1" }, { "limit", 50 }, { "includeArchived", false }, { "after", nullptr } });
    EXPECT_EQ(posted("/api/v1/focus/multi/list"),
              std::vector<std::string> { R"({"include_archived":false,"after":null,"limit":50})" });
    ok("desktop_focus_multi_control", { { "orvikId", "o1" }, { "focusRef", "FOC-1" }, { "expectedGeneration", 4 },
                                        { "intent", "pause" } });
    EXPECT_EQ(posted("/api/v1/focus/multi/control"),
              std::vector<std::string> { R"({"focus_ref":"FOC-1","expected_generation":4,"intent":"pause"})" });

    // An older daemon without the route: a refusal that says so.
    script(Json::array({ rule("/api/v1/focus/card", { { "status", 404 }, { "body_text", "oops" } }) }));
    EXPECT_EQ(common::dump_json(ok("desktop_focus_card", { { "orvikId", "o1" }, { "revisionId", "r" },
                                                           { "expectedGeneration", 3 }, { "reviewPeriodDays", nullptr } })),
              R"({"outcome":"refused","code":null,"reason":"","message":"daemon returned HTTP 404","can_retry":false,"route_missing":true,"orvik_id":"o1"})");

    auto ghost = call("desktop_focus_multi_details", { { "orvikId", "ghost" }, { "focusRef", "FOC-1" } });
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error(), "ORvik ghost is not available on this device.");
}

TEST_F(FocusPlanCommandsTest, WhileARemovalRunsEveryWriteIsRefusedAndReadsStillGo)
{
    ASSERT_TRUE(gateway::testing::hold_removal_lease().has_value());
    std::vector<std::pair<std::string, Json>> writes {
        { "desktop_focus_card", { { "revisionId", "r" }, { "expectedGeneration", 1 }, { "reviewPeriodDays", nullptr } } },
        { "desktop_focus_confirm", { { "cardRef", "c" }, { "focusId", "f" }, { "revisionId", "r" }, { "arrangementDigest", "d" },
                                     { "expectedGeneration", 1 }, { "expectedRevocationGeneration", 1 } } },
        { "desktop_focus_activate", { { "authorizationId", "a" }, { "expectedGeneration", 1 }, { "expectedRevocationGeneration", 1 } } },
        { "desktop_focus_deny", { { "cardRef", "c" } } },
        { "desktop_focus_run_acknowledge", { { "runRef", "run" } } },
        { "desktop_focus_multi_save", { { "focusRef", nullptr }, { "expectedGeneration", nullptr }, { "revision", Json::object() } } },
        { "desktop_focus_multi_control", { { "focusRef", "FOC-1" }, { "expectedGeneration", 1 }, { "intent", "stop" } } },
        { "desktop_focus_multi_archive", { { "focusRef", "FOC-1" }, { "expectedGeneration", 1 } } },
    };
    for (auto [name, args] : writes) {
        args["orvikId"] = "o1";
        auto held = call(name, args);
        ASSERT_FALSE(held) << name;
        EXPECT_EQ(held.error(), "Removal is still running. Wait for its saved report before starting another device change.")
            << name;
    }
    for (auto const& route : { "card", "confirm", "activate", "deny", "run-acknowledge", "multi/save", "multi/control",
                               "multi/archive" })
        EXPECT_TRUE(posted(std::string("/api/v1/focus/") + route).empty()) << route;
    EXPECT_EQ(ok("desktop_focus_card_preview", { { "orvikId", "o1" }, { "cardRef", "c" } })["outcome"], "refused");
}

TEST_F(FocusPlanCommandsTest, AVersionNamesOnlyFilesPickedHereOrNamedBefore)
{
    // Nothing picked: refused here, and the daemon sees nothing.
    EXPECT_EQ(common::dump_json(save(nullptr, nullptr, { { "requested_scope",
                                                           Json::array({ { { "kind", "material_file" }, { "value", "/etc/hosts" } } }) } })),
              R"({"outcome":"refused","code":"focus_unknown_value","detail":{"field":"requested_scope"},"orvik_id":"o1"})");
    EXPECT_TRUE(posted("/api/v1/focus/multi/save").empty());

    auto notes = (home / "notes.txt").string();
    ASSERT_TRUE(common::write_file_atomically(home / "notes.txt", "n"));
    dialogs.answer = Json::array({ notes, home.string() });
    auto picked = ok("desktop_focus_pick_materials", { { "orvikId", "o1" }, { "focusRef", nullptr } });
    EXPECT_EQ(picked.size(), 2u);
    EXPECT_EQ(dialogs.asked["title"], "Choose reference files for this Focus");

    // A dismissed picker answers nothing and keeps the earlier picks; a file
    // picked for another orvik's plan does not count here.
    dialogs.answer = Json(nullptr);
    EXPECT_EQ(ok("desktop_focus_pick_materials", { { "orvikId", "o1" }, { "focusRef", nullptr } }), Json::array());
    auto created = save(nullptr, nullptr, material(notes));
    ASSERT_EQ(created["outcome"], "answered") << created;
    EXPECT_EQ(posted("/api/v1/focus/multi/save").size(), 1u);
    auto ref = created["data"]["focus_ref"].get<std::string>();

    // The answered save used the picks up: a new plan needs a new pick...
    EXPECT_EQ(save(nullptr, nullptr, material(notes))["code"], "focus_unknown_value");
    // ...but the plan's earlier version named the file, so its next version may.
    auto again = save(ref, created["data"]["generation"], material(notes));
    EXPECT_EQ(again["outcome"], "answered") << again;
    EXPECT_EQ(posted("/api/v1/focus/multi/save").size(), 2u);
    EXPECT_EQ(posted("/api/v1/focus/multi/history").front(), R"({"focus_ref":")" + ref + R"(","after_seq":0,"limit":10})");

    // A history that cannot be read refuses the save and sends nothing.
    script(Json::array({ rule("/api/v1/focus/multi/history", { { "status", 500 }, { "body", Json::object() } }) }));
    auto unread = call("desktop_focus_multi_save", { { "orvikId", "o1" }, { "focusRef", ref },
                                                     { "expectedGeneration", again["data"]["generation"] },
                                                     { "revision", material("/elsewhere/never-picked") } });
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "The Focus history couldn't be read.");
    EXPECT_EQ(posted("/api/v1/focus/multi/save").size(), 2u);

    // Forgetting drops the picks of that key only.
    dialogs.answer = Json::array({ notes });
    ok("desktop_focus_pick_materials", { { "orvikId", "o1" }, { "focusRef", nullptr } });
    EXPECT_TRUE(ok("desktop_focus_forget_picked", { { "orvikId", "o1" }, { "focusRef", nullptr } }).is_null());
    EXPECT_EQ(save(nullptr, nullptr, material(notes))["code"], "focus_unknown_value");
}


TEST_F(FocusPlanCommandsTest, TheStandInsPlanGoesFromDraftToOnAndFilesItsDelivery)
{
    auto saved = save(nullptr, nullptr, { { "body", "Read the notes" }, { "timezone", "UTC" } });
    ASSERT_EQ(saved["outcome"], "answered") << saved;
    auto ref = saved["data"]["focus_ref"].get<std::string>();
    auto card = ok("desktop_focus_card", { { "orvikId", "o1" }, { "revisionId", saved["data"]["revision_id"] },
                                           { "expectedGeneration", saved["data"]["generation"] }, { "reviewPeriodDays", nullptr } });
    ASSERT_EQ(card["outcome"], "answered") << card;
    auto const& c = card["data"];
    auto confirmed = ok("desktop_focus_confirm", { { "orvikId", "o1" }, { "cardRef", c["card_ref"] }, { "focusId", c["focus_id"] },
                                                   { "revisionId", c["revision_id"] }, { "arrangementDigest", c["arrangement_digest"] },
                                                   { "expectedGeneration", c["generation"] },
                                                   { "expectedRevocationGeneration", c["revocation_generation"] } });
    ASSERT_EQ(confirmed["outcome"], "answered") << confirmed;
    auto activated = ok("desktop_focus_activate", { { "orvikId", "o1" }, { "authorizationId", confirmed["data"]["authorization_id"] },
                                                    { "expectedGeneration", c["generation"] },
                                                    { "expectedRevocationGeneration", c["revocation_generation"] } });
    ASSERT_EQ(activated["outcome"], "answered") << activated;
    auto details = ok("desktop_focus_multi_details", { { "orvikId", "o1" }, { "focusRef", ref } });
    EXPECT_EQ(details["data"]["projection"]["state"], "active");
    auto line = ok("desktop_owner_line_since", { { "orvikId", "o1" }, { "lastCheckAt", 0 } });
    ASSERT_EQ(line["notes"].size(), 1u) << line;
    EXPECT_EQ(line["notes"][0]["focus_display"]["focus_ref"], ref);
}
}
}
