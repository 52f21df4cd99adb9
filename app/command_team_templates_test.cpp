#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/testing/temp_home.h"
#include "features/roster/team_templates.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::app {
namespace {

using testing::failure_text;

namespace fs = std::filesystem;
using common::Json;
using standin::testing::StandinDaemon;

// What reached the daemon, in order: a tool's name or a route's target,
// with the tool's arguments or the route's body.
std::vector<std::pair<std::string, Json>> template_calls()
{
    // The whole log is read afresh each time, so back() is the newest call and front() the first
    // since the log began.
    std::vector<std::pair<std::string, Json>> out;
    for (auto const& line : standin::testing::read_log("http")) {
        // A tool call is logged with its arguments already separated. Other lines carry the raw
        // request text, from which the body has to be cut.
        if (line.contains("tool")) {
            out.emplace_back(line["tool"].get<std::string>(), line.value("arguments", Json()));
            continue;
        }
        auto raw = line.value("request", std::string());
        // The body starts after the blank line that ends the headers. In "POST /x
        // HTTP/1.1\r\n\r\n{}" the blank line is found at 16 and the four characters are skipped,
        // so the body is read from 20. A body that does not parse is recorded as null, so the call
        // still counts.
        auto at = raw.find("\r\n\r\n");
        auto parsed = common::parse_json(at == std::string::npos ? "" : raw.substr(at + 4));
        out.emplace_back(line["target"].get<std::string>(), parsed ? *parsed : Json(nullptr));
    }
    return out;
}

// Keeps the order in which the object yields its members, which lets a test ask what comes last.
std::vector<std::string> keys_of(Json const& object)
{
    std::vector<std::string> keys;
    for (auto const& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// The member order matters: the diagnostics folder is derived from home, and the shell is built
// once that variable is set. Destruction runs the other way, so the daemon is released while the
// temporary home still exists.
class TeamTemplateCommandsTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;
    std::unique_ptr<StandinDaemon> daemon;

    void SetUp() override
    {
        auto started = StandinDaemon::start({ .orvik_id = "nova" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        // The registry record and the data folder both come from the running daemon, so it has to
        // be started before either is used.
        standin::testing::write_registry({ daemon->registry_record() }, "nova");
        auto seed = Json { { "items",
                             { { { "import_id", "imp-1" }, { "source_contact_id", "c-ana" }, { "state", "quarantined" },
                                 { "trust_label", "verified" }, { "expires_at", 4102444800 }, { "received_at", 1700000000 },
                                 { "display_name", "Researcher" }, { "import_action", "create_new" },
                                 { "sections", { { "role", { { "incoming", "Finds sources." } } } } } } } } };
        // The temporary stream is closed at the end of this statement, so the seed is fully
        // written before a test sends its first command.
        std::ofstream(daemon->data_dir() / "team-templates.json") << seed.dump();
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    platform::InvokeResult import(Json bind)
    {
        return shell.call("desktop_team_template_import_confirm", Json { { "orvikId", "nova" }, { "bind", std::move(bind) } });
    }
};

// Null counts as not given and is left out, whereas an empty cursor and a state with a leading
// space are passed on untouched. The last case gives limit, cursor, state and expects state,
// cursor, limit, so the order sent does not depend on the caller's.
TEST_F(TeamTemplateCommandsTest, TheInboxSendsOnlyTheOptionsGiven)
{
    struct {
        Json options;
        char const* arguments;
    } const cases[] = {
        { Json::object(), "{}" },
        { Json { { "state", nullptr }, { "cursor", nullptr }, { "limit", nullptr } }, "{}" },
        { Json { { "limit", 5 } }, R"({"limit":5})" },
        { Json { { "limit", 5 }, { "cursor", "" }, { "state", " quarantined" } },
          R"({"state":" quarantined","cursor":"","limit":5})" },
    };
    for (auto const& c : cases) {
        // Works on a copy, so the failure messages show the case's options without the added
        // orvikId.
        auto args = c.options;
        args["orvikId"] = "nova";
        auto inbox = shell.call("desktop_team_template_inbox", args);
        ASSERT_TRUE(inbox) << failure_text(inbox);
        EXPECT_EQ(template_calls().back().first, "orvik_template_inbox");
        EXPECT_EQ(template_calls().back().second.dump(), c.arguments) << c.options.dump();
    }
    auto inbox = shell.call("desktop_team_template_inbox", Json { { "orvikId", "nova" } });
    ASSERT_TRUE(inbox) << failure_text(inbox);
    EXPECT_EQ((*inbox)["items"][0]["import_id"], "imp-1");

    EXPECT_EQ(failure_text(shell.call("desktop_team_template_inbox", Json { { "orvikId", "ghost" } })),
              "ORvik ghost is not available on this device.");
    // A negative limit is refused while the arguments are being decoded, because the value must be
    // unsigned.
    EXPECT_EQ(failure_text(shell.call("desktop_team_template_inbox", Json { { "orvikId", "nova" }, { "limit", -1 } })),
              "invalid args `limit` for command `desktop_team_template_inbox`: invalid value: integer `-1`, expected u64");
}

TEST_F(TeamTemplateCommandsTest, APreviewFetchesTheOwnerDiffAndPutsItLast)
{
    auto preview = shell.call("desktop_team_template_preview", Json { { "orvikId", "nova" }, { "importId", "imp-1" } });
    ASSERT_TRUE(preview) << failure_text(preview);
    auto keys = keys_of(*preview);
    ASSERT_FALSE(keys.empty());
    // The diff is fetched after the tool has answered and is appended behind the tool's own
    // fields.
    EXPECT_EQ(keys.back(), "owner_diff");
    EXPECT_EQ((*preview)["owner_diff"]["available"], true);
    EXPECT_EQ((*preview)["owner_diff"]["full_diff"]["display_name"], "Researcher");
    auto calls = template_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "orvik_template_preview");
    EXPECT_EQ(calls[0].second.dump(), R"({"import_id":"imp-1"})");
    EXPECT_EQ(calls[1].first, "/api/v1/owner/template-preview-diff");
    // The second request carries the id that the first one returned, so the two cannot be made in
    // the other order.
    EXPECT_EQ(calls[1].second, Json({ { "preview_id", (*preview)["preview_id"] } }));
}

TEST_F(TeamTemplateCommandsTest, TheOwnerDiffRouteDecidesThePreview)
{
    // The number 7 is no text id, so the route is skipped just as when the id is missing. An HTTP
    // 404 from the route fails the whole preview; the tool's answer is not returned without its
    // diff.
    struct {
        Json tool_answer;
        Json route_rule; // null: the route is not scripted
        bool route_called;
        char const* expected; // the answer's dump, or the failure text
    } const cases[] = {
        // Without a text preview id the answer is the tool's and the route is not asked.
        { Json { { "status", "preview_ready" } }, nullptr, false, R"({"status":"preview_ready"})" },
        { Json { { "preview_id", 7 } }, nullptr, false, R"({"preview_id":7})" },
        // An owner_diff already in the answer is replaced in its place.
        { Json { { "owner_diff", "old" }, { "preview_id", "p" } },
          Json { { "body", { { "available", false } } } }, true, R"({"owner_diff":{"available":false},"preview_id":"p"})" },
        { Json { { "preview_id", "p" } }, Json { { "status", 404 }, { "body", { { "error", "gone" } } } }, true,
          "daemon returned HTTP 404" },
    };
    for (auto const& c : cases) {
        Json rules = Json::array({ Json { { "tool", "orvik_template_preview" }, { "payload", c.tool_answer } } });
        // A case without a route rule scripts the tool alone; the request count below then shows
        // that the route was left out.
        if (!c.route_rule.is_null()) {
            auto route = c.route_rule;
            route["path"] = "/api/v1/owner/template-preview-diff";
            rules.push_back(route);
        }
        script(rules);
        auto before = template_calls().size();
        auto preview = shell.call("desktop_team_template_preview",
                                  Json { { "orvikId", "nova" }, { "importId", "imp-1" }, { "action", "create_new" } });
        // One column serves both outcomes: the dump on success, the failure text otherwise.
        EXPECT_EQ(preview ? preview->dump() : failure_text(preview), c.expected) << c.tool_answer.dump();
        EXPECT_EQ(template_calls().size() - before, c.route_called ? 2u : 1u) << c.tool_answer.dump();
    }
    // The first logged call belongs to the first case. It shows the optional action being sent on
    // when given; the preview test above gives none and sends the import_id alone.
    EXPECT_EQ(template_calls().front().second.dump(), R"({"import_id":"imp-1","action":"create_new"})");
}

TEST_F(TeamTemplateCommandsTest, AnImportAnswersTheConfirmationWithTheTrimmedId)
{
    // Status and id are padded with spaces on purpose. The status must still be recognised as
    // pending, and " p1 " must reach the confirm tool as "p1".
    script(Json::array({
        Json { { "tool", "orvik_template_import_confirm" },
               { "payload", { { "status", " pending_confirmation " }, { "pending_confirmation_id", " p1 " } } } },
        Json { { "tool", "confirm" }, { "payload", { { "status", "accepted" }, { "template_id", "custom-1" } } } },
    }));
    Json bind = { { "preview_id", "tpv-1" }, { "import_action", "create_new" }, { "base_revision", 2 } };
    auto imported = import(bind);
    ASSERT_TRUE(imported) << failure_text(imported);
    EXPECT_EQ(imported->dump(), R"({"status":"accepted","template_id":"custom-1"})");
    auto calls = template_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "orvik_template_import_confirm");
    // The dumps are compared, so the bind has to arrive with its key order and its number
    // unchanged.
    EXPECT_EQ(calls[0].second.dump(), bind.dump());
    EXPECT_EQ(calls[1].first, "confirm");
    // The owner's click on import stands for the "yes"; the command sends it itself, and the
    // caller gets the confirmation's payload as the answer.
    EXPECT_EQ(calls[1].second.dump(), R"({"pending_confirmation_id":"p1","user_response_text":"yes"})");
}

TEST_F(TeamTemplateCommandsTest, AnImportCommitsOnlyOnAnAcceptedConfirmation)
{
    // The final status is compared exactly, so "Accepted" with a capital is no acceptance. An
    // "accepted" in the first reply does not count either, as it skips the confirmation, and a
    // blank id leaves nothing to confirm. An error's user_message is shown trimmed, and a blank or
    // missing one gives way to the general sentence.
    struct {
        Json first;
        Json second; // null: no confirm call may be made
        char const* failure;
    } const cases[] = {
        { Json { { "status", "pending_confirmation" }, { "pending_confirmation_id", "p1" } },
          Json { { "status", "Accepted" } }, features::roster::kTemplateNotImported },
        { Json { { "status", "accepted" } }, nullptr, features::roster::kTemplateNotImported },
        { Json { { "status", "pending_confirmation" }, { "pending_confirmation_id", " " } }, nullptr,
          features::roster::kTemplateNotImported },
        { Json { { "status", "error" }, { "user_message", "  That template expired.  " } }, nullptr,
          "That template expired." },
        { Json { { "status", "error" }, { "user_message", " " } }, nullptr,
          "That change couldn't be saved — please try again." },
        { Json { { "status", "pending_confirmation" }, { "pending_confirmation_id", "p1" } },
          Json { { "status", "error" } }, "That change couldn't be saved — please try again." },
    };
    for (auto const& c : cases) {
        Json rules = Json::array({ Json { { "tool", "orvik_template_import_confirm" }, { "payload", c.first } } });
        if (!c.second.is_null())
            rules.push_back(Json { { "tool", "confirm" }, { "payload", c.second } });
        script(rules);
        auto before = template_calls().size();
        EXPECT_EQ(failure_text(import(Json { { "preview_id", "tpv-1" } })), c.failure) << c.first.dump();
        // One request means that the import stopped before the confirmation, two that the
        // confirmation was asked and then turned down.
        EXPECT_EQ(template_calls().size() - before, c.second.is_null() ? 1u : 2u) << c.first.dump();
    }
}

TEST_F(TeamTemplateCommandsTest, ReviewImportAndRejectAgainstTheStandInsOffers)
{
    auto preview = shell.call("desktop_team_template_preview", Json { { "orvikId", "nova" }, { "importId", "imp-1" } });
    ASSERT_TRUE(preview) << failure_text(preview);
    // The bind repeats five fields of the preview just received; the rest of the preview, the
    // owner diff included, is not sent back.
    Json bind = Json::object();
    for (auto key : { "preview_id", "import_action", "destination", "result_template_id", "payload_digest" })
        bind[key] = (*preview)[key];
    auto imported = import(bind);
    ASSERT_TRUE(imported) << failure_text(imported);
    EXPECT_EQ((*imported)["status"], "accepted");
    auto inbox = shell.call("desktop_team_template_inbox", Json { { "orvikId", "nova" } });
    ASSERT_TRUE(inbox) << failure_text(inbox);
    // An accepted offer stays in the inbox and changes its state there, so index 0 is still the
    // same item.
    EXPECT_EQ((*inbox)["items"][0]["state"], "accepted");

    auto rejected = shell.call("desktop_team_template_reject", Json { { "orvikId", "nova" }, { "importId", "imp-1" } });
    ASSERT_TRUE(rejected) << failure_text(rejected);
    EXPECT_EQ(rejected->dump(), R"({"status":"rejected","import_id":"imp-1"})");
    EXPECT_EQ(template_calls().back().second.dump(), R"({"import_id":"imp-1"})");
    // An id the daemon does not know gives a sentence fit for the owner.
    EXPECT_EQ(failure_text(shell.call("desktop_team_template_reject", Json { { "orvikId", "nova" }, { "importId", "x" } })),
              "That shared template is no longer here.");
}

}
}
