#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "gateway/lease_fixture.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

namespace quillmere::app {
namespace {

using quillmere::testing::parse;

using common::Json;
namespace fs = std::filesystem;

// Both sentences tell the owner the file is still held. They answer a reply with the wrong status
// as well as a read-back that still lists the item as held.
constexpr char kKeepFailed[] = "That file couldn't be saved. It is still being kept aside.";
constexpr char kDeleteFailed[] = "That file couldn't be deleted. It is still being kept aside.";

// Files kept aside and the owner's keep or delete, through the handler
// against a stand-in daemon serving orvik "o1".
class QuarantineCommandsTest : public testing::StandinOrvikTest {
protected:
    // Replaces the whole held list. The path comes from the running daemon, so serve has to come
    // first. A failed ASSERT in here leaves only this helper, not the test.
    void seed(std::string_view store) const
    {
        ASSERT_TRUE(common::write_file_atomically(daemon->data_dir() / "quarantine.json", store));
    }

    fs::path incoming() const { return daemon->data_dir() / "transfers" / "incoming"; }

    static void forget_calls()
    {
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / "log.jsonl", ""));
    }

    // Each tool call the daemon received, in order, as "tool arguments".
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        // Log lines without a tool are other requests and are passed over. The arguments are
        // dumped without spaces, so an entry reads quarantine_release {"item_id":"q1"}.
        for (auto const& line : standin::testing::read_log("http"))
            if (line.contains("tool"))
                out.push_back(line["tool"].get<std::string>() + " " + line["arguments"].dump());
        return out;
    }

    platform::InvokeResult items(std::string orvik = "o1")
    {
        return call("desktop_quarantine_items", Json { { "orvikId", std::move(orvik) } });
    }

    platform::InvokeResult decide(std::string item, std::string decision, std::string orvik = "o1")
    {
        return call("desktop_quarantine_decide",
                    Json { { "orvikId", std::move(orvik) }, { "itemId", std::move(item) }, { "decision", std::move(decision) } });
    }
};

TEST_F(QuarantineCommandsTest, ItemsAnswerFixedRowsOfTheHeldList)
{
    serve();
    // q1 carries a path, which must not reach the page. q2 uses the other spellings itemId, name
    // and fileSize and comes out under the same names as q1. The third row has only the number 9
    // as an id and is left out.
    seed(R"({"items":[
        {"item_id":"q1","original_name":"report.pdf","file_size":12,"status":"quarantined","path":"/held/q1"},
        {"itemId":"q2","name":"notes.txt","fileSize":null,"status":"released"},
        {"id":9,"original_name":"dropped.bin"}]})");
    auto answer = items();
    ASSERT_TRUE(answer) << answer.error().dump();
    // Compared as text, so the order of the members counts too.
    EXPECT_EQ(answer->dump(),
              R"({"orvik_id":"o1","items":[)"
              R"({"item_id":"q1","original_name":"report.pdf","file_size":12,"status":"quarantined"},)"
              R"({"item_id":"q2","original_name":"notes.txt","file_size":null,"status":"released"}]})");
    EXPECT_EQ(calls(), std::vector<std::string> { "quarantine_list {}" });
}

TEST_F(QuarantineCommandsTest, ItemsFailWithTheCallsTextOrTheOrviksRefusal)
{
    serve();
    script(parse(R"([{"tool":"quarantine_list","rpc_error":{"code":-32000,"message":"held store locked"}}])"));
    auto refused = items();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "held store locked");
    // The script would still answer a list call with "held store locked", so a different text
    // shows that the unknown orvik was refused without it.
    auto unknown = items("nobody");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is_string());
    EXPECT_NE(unknown.error(), "held store locked");
}

TEST_F(QuarantineCommandsTest, KeepAnswersTheConfirmationItselfAndReadsTheListBack)
{
    serve();
    // The pending id p1 comes padded and has to go out trimmed, and an empty resupply list still
    // lets the confirmation follow. In the read-back q1 is released; the padded row is another id,
    // so its held status does not undo the keep.
    script(parse(R"([
        {"tool":"quarantine_release","payload":{"state":"awaiting_user_confirmation","pending_confirmation_id":" p1 ",
                                                "resupply_args_on_confirm":[]}},
        {"tool":"confirm","payload":{"status":"released","item_id":"q1"}},
        {"tool":"quarantine_list","payload":{"items":[{"item_id":"q1","status":"released"},
                                                      {"item_id":" q1 ","status":"quarantined"}]}}
    ])"));
    auto answer = decide(" q1\t", "keep");
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(answer->dump(), R"({"status":"keep","orvik_id":"o1","item_id":"q1"})");
    EXPECT_EQ(calls(), (std::vector<std::string> {
                           R"(quarantine_release {"item_id":"q1"})",
                           R"(confirm {"pending_confirmation_id":"p1","user_response_text":"yes"})",
                           "quarantine_list {}" }));
}

TEST_F(QuarantineCommandsTest, KeepWithTheStandinMovesTheFileAndLeavesTheItemReleased)
{
    serve();
    fs::create_directories(incoming());
    ASSERT_TRUE(common::write_file_atomically(incoming() / "report.pdf", "held bytes"));
    seed(R"({"items":[{"item_id":"q1","original_name":"report.pdf","file_size":10,"status":"quarantined"},
                      {"item_id":"q2","original_name":"other.txt","file_size":1,"status":"quarantined"}]})");
    auto answer = decide("q1", "keep");
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(answer->dump(), R"({"status":"keep","orvik_id":"o1","item_id":"q1"})");
    EXPECT_FALSE(fs::exists(incoming() / "report.pdf"));
    // A missing file reads as an empty string here and fails the comparison instead of throwing.
    EXPECT_EQ(common::read_file(daemon->data_dir() / "released" / "report.pdf").value_or(""), "held bytes");
    auto listed = items();
    ASSERT_TRUE(listed) << listed.error().dump();
    EXPECT_EQ((*listed)["items"][0]["status"], "released");
    EXPECT_EQ((*listed)["items"][1]["status"], "quarantined");

    // The item is no longer held: a second keep opens no confirmation.
    auto again = decide("q1", "keep");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kKeepFailed);
}

TEST_F(QuarantineCommandsTest, DeleteWithTheStandinRemovesTheFileAndTheItem)
{
    serve();
    fs::create_directories(incoming());
    ASSERT_TRUE(common::write_file_atomically(incoming() / "report.pdf", "held bytes"));
    seed(R"({"items":[{"item_id":"q1","original_name":"report.pdf","file_size":10,"status":"quarantined"}]})");
    auto answer = decide("q1", "delete");
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(answer->dump(), R"({"status":"delete","orvik_id":"o1","item_id":"q1"})");
    EXPECT_FALSE(fs::exists(incoming() / "report.pdf"));
    // Checked before items is called again, since that adds a quarantine_list of its own. A delete
    // has no confirmation turn.
    EXPECT_EQ(calls(), (std::vector<std::string> { R"(quarantine_delete {"item_id":"q1"})", "quarantine_list {}" }));
    auto listed = items();
    ASSERT_TRUE(listed) << listed.error().dump();
    EXPECT_EQ((*listed)["items"], Json::array());
}

TEST_F(QuarantineCommandsTest, ADecisionIsDoneOnlyOnTheDaemonsWordAndAListThatNoLongerHoldsIt)
{
    serve();
    constexpr char kFirstTurn[] =
        R"({"tool":"quarantine_release","payload":{"state":"awaiting_user_confirmation","pending_confirmation_id":"p1"}})";
    // Each row scripts the daemon's replies and names the calls expected up to the point where the
    // command stops. A keep goes on after released and a delete after deleted, while completed and
    // removed end the flow before the read-back. The daemon's own message is shown trimmed; a
    // blank one gives way to a general sentence.
    struct {
        std::string rules;
        char const* decision;
        char const* failure; // nullptr: done
        std::vector<std::string> tools;
    } const cases[] = {
        // Still listed as held after the daemon said released.
        { std::string("[") + kFirstTurn + R"(,{"tool":"confirm","payload":{"status":"released"}},
              {"tool":"quarantine_list","payload":{"items":[{"item_id":"q1","status":"quarantined"}]}}])",
          "keep", kKeepFailed, { "quarantine_release", "confirm", "quarantine_list" } },
        { std::string("[") + kFirstTurn + R"(,{"tool":"confirm","payload":{"status":"completed"}}])",
          "keep", kKeepFailed, { "quarantine_release", "confirm" } },
        // A first turn that asks for the item id again is not answered.
        { R"([{"tool":"quarantine_release","payload":{"state":"awaiting_user_confirmation","pending_confirmation_id":"p1",
               "resupply_args_on_confirm":["item_id"]}}])",
          "keep", kKeepFailed, { "quarantine_release" } },
        { R"([{"tool":"quarantine_release","payload":{"status":"error","user_message":"  The held store is busy.  "}}])",
          "keep", "The held store is busy.", { "quarantine_release" } },
        { std::string("[") + kFirstTurn + R"(,{"tool":"confirm","payload":{"status":"error","user_message":" "}}])",
          "keep", "That change couldn't be saved — please try again.", { "quarantine_release", "confirm" } },
        { R"([{"tool":"quarantine_release","rpc_error":{"code":-32000,"message":"release refused"}}])",
          "keep", "release refused", { "quarantine_release" } },
        { R"([{"tool":"quarantine_delete","payload":{"status":"removed"}}])",
          "delete", kDeleteFailed, { "quarantine_delete" } },
        { R"([{"tool":"quarantine_delete","payload":{"status":"deleted"}},
              {"tool":"quarantine_list","payload":{"items":[{"item_id":"q1","status":"quarantined"}]}}])",
          "delete", kDeleteFailed, { "quarantine_delete", "quarantine_list" } },
        // A read-back that cannot reach the daemon says nothing about the item.
        { R"([{"tool":"quarantine_delete","payload":{"status":"deleted"}},{"tool":"quarantine_list","close":true}])",
          "delete", nullptr, { "quarantine_delete", "quarantine_list" } },
        // Only an exact id with the held status counts.
        { R"([{"tool":"quarantine_delete","payload":{"status":"deleted"}},
              {"tool":"quarantine_list","payload":{"items":[{"item_id":"q1 ","status":"quarantined"},
                                                            {"item_id":"q1","status":"expired"}]}}])",
          "delete", nullptr, { "quarantine_delete", "quarantine_list" } },
    };
    for (auto const& c : cases) {
        // The daemon and its log are shared by all rows, so without this the tools of earlier rows
        // would be counted again.
        forget_calls();
        script(parse(c.rules));
        auto answer = decide("q1", c.decision);
        if (c.failure) {
            ASSERT_FALSE(answer) << c.rules;
            EXPECT_EQ(answer.error(), c.failure) << c.rules;
        } else {
            ASSERT_TRUE(answer) << c.rules << answer.error().dump();
            EXPECT_EQ((*answer)["status"], c.decision) << c.rules;
        }
        std::vector<std::string> tools;
        // An entry is the tool, a space and the arguments; cutting at the first space turns
        // "quarantine_list {}" into "quarantine_list".
        for (auto const& call : calls())
            tools.push_back(call.substr(0, call.find(' ')));
        EXPECT_EQ(tools, c.tools) << c.rules;
    }
}

TEST_F(QuarantineCommandsTest, RefusalsComeInOrderBeforeTheDaemon)
{
    serve();
    // The item is checked first, then the orvik, then the decision. Row one is wrong in all three
    // and hears about the file; row three has a good item and hears about the orvik. The item
    // counts as blank once trimmed, but the decision has to match exactly: neither Keep nor a
    // padded delete is taken.
    struct {
        char const* orvik;
        char const* item;
        char const* decision;
        char const* failure; // nullptr: the orvik's own refusal
    } const cases[] = {
        { "nobody", "  ", "Keep", "Choose a file that was kept aside first." },
        { "o1", "\t", "keep", "Choose a file that was kept aside first." },
        { "nobody", "q1", "Keep", nullptr },
        { "o1", "q1", "Keep", "Choose whether to keep or delete that file." },
        { "o1", "q1", " delete", "Choose whether to keep or delete that file." },
    };
    for (auto const& c : cases) {
        auto answer = decide(c.item, c.decision, c.orvik);
        ASSERT_FALSE(answer) << c.orvik << c.item << c.decision;
        // Both sentences of the command begin with Choose, so any other start must come from the
        // orvik's refusal.
        if (c.failure)
            EXPECT_EQ(answer.error(), c.failure) << c.orvik << c.item << c.decision;
        else
            EXPECT_FALSE(answer.error().get<std::string>().starts_with("Choose")) << answer.error().dump();
    }
    EXPECT_EQ(calls(), std::vector<std::string> {});
}

// serve is not called, so no daemon runs. Both commands have to fail rather than launch one, and
// serve_pids shows that none came up.
TEST_F(QuarantineCommandsTest, NeitherCommandStartsARestingOrvik)
{
    auto listed = items();
    ASSERT_FALSE(listed);
    auto decided = decide("q1", "delete");
    ASSERT_FALSE(decided);
    EXPECT_TRUE(serve_pids().empty());
}

TEST_F(QuarantineCommandsTest, ARunningRemovalRefusesTheDecisionButNotTheList)
{
    serve();
    seed(R"({"items":[{"item_id":"q1","original_name":"a.txt","status":"quarantined"}]})");
    // q1 is held and could be deleted, so the lease alone causes the refusal.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto refused = decide("q1", "delete");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Removal is still running. Wait for its saved report before starting another device change.");
    EXPECT_EQ(calls(), std::vector<std::string> {});
    auto listed = items();
    ASSERT_TRUE(listed) << listed.error().dump();
    EXPECT_EQ((*listed)["items"].size(), 1u);
}

}
}
