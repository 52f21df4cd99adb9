#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/projection_state.h"
#include "features/roster/skill_content.h"
#include "features/roster/skill_flow.h"
#include "features/roster/skill_removal.h"
#include "features/roster/skill_share.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace quillmere::app {
namespace {

using testing::failure_text;

namespace fs = std::filesystem;
using common::Json;
using standin::testing::StandinDaemon;

// The tool calls the daemon received, by name and arguments.
std::vector<std::pair<std::string, Json>> tool_calls()
{
    // Calls are kept in the order they were logged. One logged without arguments appears with a
    // null Json, so positions in the list still match the calls made.
    std::vector<std::pair<std::string, Json>> calls;
    for (auto const& line : standin::testing::read_log("http"))
        if (line.contains("tool"))
            calls.emplace_back(line["tool"].get<std::string>(), line.value("arguments", Json()));
    return calls;
}

// Removing, sharing, reading and saving skills through the handler, and the
// skill flow of the field office, against a stand-in daemon serving "nova".
class SkillContentCommandsTest : public ::testing::Test {
protected:
    // Has to be declared before diagnostics, whose initial value uses home.path(). Members are
    // destroyed in reverse order, so the daemon goes first and the temporary home last.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;
    std::unique_ptr<StandinDaemon> daemon;

    void SetUp() override
    {
        auto started = StandinDaemon::start({ .orvik_id = "nova" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        standin::testing::write_registry({ daemon->registry_record() }, "nova");
        // The stream is a temporary that closes at the end of this statement, so the catalog is
        // fully written before a test runs. The three entries cover a plain skill, one whose body
        // is withheld, and one followed from a contact.
        std::ofstream(daemon->data_dir() / "skill-catalog.json") << Json { { "entries",
            { { { "catalog_id", "c1" }, { "name", "notes" }, { "body", "  Take notes.\n" } },
              { { "catalog_id", "c2" }, { "name", "big" }, { "body_omitted_reason", "too_large" } },
              { { "catalog_id", "c3" }, { "name", "followed" }, { "body", "v1" },
                { "subscription", { { "contact_name", "Ana" } } } } } } }.dump();
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }
};

TEST_F(SkillContentCommandsTest, TheSkillFlowCountsEachToolsListAndMarksOnlyAFailedToolUnavailable)
{
    // One tool fails and another returns two lists of different length, so the test can tell
    // whether a failure stays with its own tool and which list is counted.
    script(Json::array({ Json { { "tool", "skill_list_received" }, { "rpc_error", { { "code", -1 }, { "message", "down" } } } },
                         Json { { "tool", "skill_subscribe_pending" },
                                { "payload", { { "requests", { 1, 2 } }, { "subscriptions", { 1, 2, 3 } } } } } }));
    auto bot = daemon_link::projection_bot_for(shell.projection, "nova");
    ASSERT_TRUE(bot) << bot.error();
    auto flow = features::roster::read_skill_flow_for_bot(*bot);
    EXPECT_EQ(flow["source_orvik_id"], "nova");
    EXPECT_EQ(flow["catalog"]["count"], 3);
    EXPECT_EQ(flow["received"]["available"], false);
    EXPECT_EQ(flow["received"]["error"], "down");
    EXPECT_EQ(flow["subscriptions"]["count"], 3) << "the first present list decides";
    // Only skill_list_received, whose call failed, changes to unavailable because of the script.
    // skill_install is also listed as unavailable, but as a gate, and skill_share and
    // skill_subscribe are marked as drafts only.
    EXPECT_EQ(flow["surfaces"].dump(),
              R"({"skill_catalog":{"available":true,"source_tool":"skill_catalog"},)"
              R"("skill_list_received":{"available":false,"source_tool":"skill_list_received"},)"
              R"("skill_share":{"available":true,"source_tool":"skill_share","draft_only":true},)"
              R"("skill_subscribe":{"available":true,"source_tool":"skill_subscribe_request","draft_only":true},)"
              R"("skill_install":{"available":false,"source_tool":"skill_install + confirm","gate":true}})");
    EXPECT_EQ(flow["import_gate"]["status"], "idle");
    auto calls = tool_calls();
    // Guards the subtraction below: with fewer than three calls the unsigned size would wrap
    // round. Counting from the end makes the check independent of calls made before the flow was
    // read.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3].second.dump(), R"({"debug":false})");
    EXPECT_EQ(calls.back().second.dump(), R"({"detail":"full","limit":20})");

    // With subscriptions gone, the 2 requests are counted instead of the 3 from before. The
    // scripted failure of skill_list_received is gone as well.
    script(Json::array({ Json { { "tool", "skill_subscribe_pending" }, { "payload", { { "requests", { 1, 2 } } } } } }));
    flow = features::roster::read_skill_flow_for_bot(*bot);
    EXPECT_EQ(flow["subscriptions"]["count"], 2);
    EXPECT_EQ(flow["import_gate"]["status"], "review_required");
}

TEST_F(SkillContentCommandsTest, ARemovalIsBelievedOnlyWhenTheAnswerStatesExactlyTheAskedForChange)
{
    auto remove = [&](char const* id) {
        return shell.call("desktop_skill_catalog_remove", Json { { "orvikId", "nova" }, { "catalogId", id } });
    };
    // The id is not trimmed here, unlike in sharing and reading: "c1 " is refused outright, before
    // any tool is called, instead of removing c1.
    EXPECT_EQ(failure_text(remove("c1 ")), features::roster::kChooseSkillToRemove);
    EXPECT_TRUE(tool_calls().empty());

    auto removed = remove("c1");
    ASSERT_TRUE(removed) << failure_text(removed);
    EXPECT_EQ(removed->dump(),
              R"({"orvik_id":"nova","catalog_id":"c1","status":"removed","catalog_changed":true,"files_changed":false})");
    // Removing a skill that is already gone counts as success, but the answer must say that the
    // catalog did not change.
    auto again = remove("c1");
    ASSERT_TRUE(again) << failure_text(again);
    EXPECT_EQ(again->dump(),
              R"({"orvik_id":"nova","catalog_id":"c1","status":"already_missing","catalog_changed":false,"files_changed":false})");

    // An answer that would be accepted for c2. Each changed() call copies it and replaces or adds
    // a single key, so a refusal can be traced to that key.
    Json right = { { "status", "removed" }, { "catalog_id", "c2" }, { "catalog_changed", true }, { "files_changed", false } };
    auto changed = [&](char const* key, Json value) {
        auto answer = right;
        answer[key] = std::move(value);
        return answer;
    };
    // Ids and status are compared with exact case, and the two change flags must have the right
    // values. A cancelled flag counts only as a real true, so the string "true" is ignored. The
    // last row leaves out files_changed: a missing flag is not read as false.
    struct {
        Json answer;
        bool accepted;
    } const cases[] = {
        { changed("catalog_changed", false), false },
        { changed("files_changed", true), false },
        { changed("catalog_id", "C2"), false },
        { changed("cancelled", true), false },
        { changed("cancelled", "true"), true },
        { changed("status", "Removed"), false },
        { Json { { "status", "removed" }, { "catalog_id", "c2" }, { "catalog_changed", true } }, false },
    };
    for (auto const& c : cases) {
        script(Json::array({ Json { { "tool", "skill_catalog_remove" }, { "payload", c.answer } } }));
        auto answer = remove("c2");
        if (c.accepted)
            EXPECT_TRUE(answer) << c.answer.dump() << failure_text(answer);
        else
            EXPECT_EQ(failure_text(answer), features::roster::kRemovalUnconfirmed) << c.answer.dump();
    }
}

TEST_F(SkillContentCommandsTest, UninstallSendsTheTrimmedNameAndAHostOnlyWhenOneIsGiven)
{
    auto uninstalled = shell.call("desktop_skill_uninstall",
                                  Json { { "orvikId", "nova" }, { "skillName", "  notes " }, { "host", "  " } });
    ASSERT_TRUE(uninstalled) << failure_text(uninstalled);
    EXPECT_EQ((*uninstalled)["skill_name"], "notes");
    // The blank host is left out of the call entirely; sending it as an empty string would be a
    // different request.
    EXPECT_EQ(tool_calls().back().second.dump(), R"({"skill_name":"notes"})");
    ASSERT_TRUE(shell.call("desktop_skill_uninstall",
                           Json { { "orvikId", "nova" }, { "skillName", "big" }, { "host", " claude " } }));
    EXPECT_EQ(tool_calls().back().second.dump(), R"({"skill_name":"big","host":"claude"})");
    EXPECT_EQ(failure_text(shell.call("desktop_skill_uninstall", Json { { "orvikId", "nova" }, { "skillName", " " } })),
              features::roster::kPickSkillToRemove);
}

TEST_F(SkillContentCommandsTest, AShareWithoutAnOperationIdMakesOneThatARefusedCallNeverUsesUp)
{
    auto share = [&](Json args) {
        args["orvikId"] = "nova";
        return shell.call("desktop_skill_share", std::move(args));
    };
    // Captures the number at the end of a generated id, so two generated ids can be compared by
    // their counter whatever the middle part is.
    std::regex fallback("desk-share-[0-9]+-([0-9]+)");
    std::vector<std::uint64_t> counts;
    for (int i = 0; i < 2; ++i) {
        auto shared = share(Json { { "catalogId", " c1 " }, { "contactId", "c-ana" }, { "operationId", "  " } });
        ASSERT_TRUE(shared) << failure_text(shared);
        auto sent = tool_calls().back().second;
        EXPECT_EQ(sent["contact_id"], "c-ana");
        EXPECT_EQ(sent["catalog_id"], "c1");
        std::smatch match;
        auto id = sent["operation_id"].get<std::string>();
        ASSERT_TRUE(std::regex_match(id, match, fallback)) << id;
        counts.push_back(std::stoull(match[1]));
        EXPECT_EQ((*shared)["operation_id"], id);
        EXPECT_EQ((*shared)["result"]["status"], "queued_new");
        // Sits between the two accepted shares on purpose. If a refused call took a number, the
        // counts would differ by 2 and the check after the loop would fail. With both fields
        // empty, the skill is also reported before the contact.
        EXPECT_EQ(failure_text(share(Json { { "catalogId", "" }, { "contactId", "" } })), features::roster::kPickSkillToShare);
    }
    EXPECT_EQ(counts[1], counts[0] + 1);
    EXPECT_EQ(failure_text(share(Json { { "catalogId", "c1" }, { "contactId", " " } })), features::roster::kPickContactToShare);

    // " op-1 " and "op-1" must be the same operation after trimming, so the second share returns
    // the first one's message_id instead of queueing another message.
    auto first = share(Json { { "catalogId", "c1" }, { "contactId", "c-ana" }, { "operationId", " op-1 " } });
    auto repeat = share(Json { { "catalogId", "c1" }, { "contactId", "c-ana" }, { "operationId", "op-1" } });
    ASSERT_TRUE(first && repeat);
    EXPECT_EQ((*repeat)["result"]["status"], "operation_already_queued");
    EXPECT_EQ((*repeat)["result"]["message_id"], (*first)["result"]["message_id"]);
    // The scripted reply does not repeat an operation id. The answer then gives null instead of
    // the id the handler generated, since the daemon did not confirm it.
    script(Json::array({ Json { { "tool", "skill_share" }, { "payload", { { "status", "queued_new" } } } } }));
    auto echoless = share(Json { { "catalogId", "c1" }, { "contactId", "c-ana" } });
    ASSERT_TRUE(echoless) << failure_text(echoless);
    EXPECT_TRUE((*echoless)["operation_id"].is_null());
}

TEST_F(SkillContentCommandsTest, ReadingNamesTheSkillByOneKey)
{
    // A messageId has to stand alone: adding a catalogId is refused even when that is empty, and a
    // blank messageId is refused too. Between the other two a blank is passed over, so an empty
    // catalogId leads to the skillName.
    struct {
        Json args;
        char const* sent; // empty: refused with `failure`
        char const* failure;
    } const cases[] = {
        { Json { { "catalogId", " c1 " } }, R"({"catalog_id":"c1"})", "" },
        { Json { { "catalogId", "" }, { "skillName", " notes " } }, R"({"skill_name":"notes"})", "" },
        { Json { { "messageId", " m-1 " } }, R"({"message_id":"m-1"})", "" },
        { Json { { "messageId", "m-1" }, { "catalogId", "" } }, "", features::roster::kChooseOneSharedSkill },
        { Json { { "messageId", " " } }, "", features::roster::kChooseOneSharedSkill },
        { Json { { "skillName", " " } }, "", features::roster::kPickSkillToOpen },
    };
    for (auto const& c : cases) {
        auto args = c.args;
        args["orvikId"] = "nova";
        // Taken before the call, so a refused row can show that it added nothing to the log.
        auto before = tool_calls().size();
        auto read = shell.call("desktop_skill_content_read", args);
        if (*c.sent) {
            ASSERT_TRUE(read) << failure_text(read);
            EXPECT_EQ(tool_calls().back().second.dump(), c.sent);
        } else {
            EXPECT_EQ(failure_text(read), c.failure) << c.args.dump();
            EXPECT_EQ(tool_calls().size(), before);
        }
    }
    // A body that is withheld is not a failed read: the answer succeeds and carries the reason.
    auto withheld = shell.call("desktop_skill_content_read", Json { { "orvikId", "nova" }, { "catalogId", "c2" } });
    ASSERT_TRUE(withheld) << failure_text(withheld);
    EXPECT_EQ((*withheld)["result"]["body_omitted_reason"], "too_large");
}

TEST_F(SkillContentCommandsTest, SavingAFollowedSkillAsksForTheForkAndSavesOnlyWithConsent)
{
    // Leaving out acknowledge omits the key, which is a different case from sending false.
    auto save = [&](char const* id, char const* body, std::optional<bool> acknowledge = std::nullopt) {
        Json args = { { "orvikId", "nova" }, { "catalogId", id }, { "body", body } };
        if (acknowledge)
            args["acknowledgeFork"] = *acknowledge;
        return shell.call("desktop_skill_content_write", args);
    };
    // The body is judged blank when it holds only white space, and no tool is called. A body with
    // other text keeps its leading spaces, as "  mine" shows below.
    EXPECT_EQ(failure_text(save("c1", " \n ")), features::roster::kWriteBeforeSaving);
    EXPECT_EQ(failure_text(save(" ", "x")), features::roster::kPickSkillToSave);
    EXPECT_TRUE(tool_calls().empty());

    // With consent refused the answer still succeeds, but its phase asks for the fork. One save
    // takes two tool calls: the write and then a confirm answered with "yes". The false is not
    // sent on; acknowledge_fork appears only when it is true.
    auto asked = save("c3", "  mine", false);
    ASSERT_TRUE(asked) << failure_text(asked);
    EXPECT_EQ((*asked)["phase"], "fork_confirmation_needed");
    EXPECT_EQ((*asked)["result"]["subscription"]["contact_name"], "Ana");
    auto calls = tool_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second.dump(), R"({"catalog_id":"c3","body":"  mine"})");
    EXPECT_EQ(calls[1].first, "confirm");
    EXPECT_EQ(calls[1].second["user_response_text"], "yes");

    auto saved = save("c3", "  mine", true);
    ASSERT_TRUE(saved) << failure_text(saved);
    EXPECT_EQ((*saved)["phase"], "saved");
    // Index 2 is the write of this second save, because the first save already logged two calls.
    EXPECT_EQ(tool_calls()[2].second.dump(), R"({"catalog_id":"c3","body":"  mine","acknowledge_fork":true})");
    auto read = shell.call("desktop_skill_content_read", Json { { "orvikId", "nova" }, { "catalogId", "c3" } });
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["result"]["body"], "  mine");

    // A first reply of completed is a failure here, as the save expects to be asked for
    // confirmation, and no confirm follows. In the second row the confirm is sent, but its status
    // "Saved" is not accepted as a save.
    struct {
        Json first;
        Json second; // null: no second turn
        char const* failure;
    } const cases[] = {
        { Json { { "state", "completed" }, { "message", " Already saved. " } }, nullptr, "Already saved." },
        { Json { { "state", "awaiting_user_confirmation" }, { "pending_confirmation_id", "p" } },
          Json { { "status", "Saved" } }, features::roster::kSkillNotSaved },
        { Json { { "status", "error" }, { "user_message", " Too long. " } }, nullptr, "Too long." },
    };
    for (auto const& c : cases) {
        Json rules = Json::array({ Json { { "tool", "skill_content_write" }, { "payload", c.first } } });
        // A confirm reply is scripted only for the row that gets that far. The count below then
        // checks for 2 calls there and 1 in the rows that end after the write.
        if (!c.second.is_null())
            rules.push_back(Json { { "tool", "confirm" }, { "payload", c.second } });
        script(rules);
        auto before = tool_calls().size();
        EXPECT_EQ(failure_text(save("c1", "x")), c.failure) << c.first.dump();
        EXPECT_EQ(tool_calls().size() - before, c.second.is_null() ? 1u : 2u);
    }
}

}
}
