#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "features/conversations/conversation_summaries.h"
#include "gateway/lease_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;

// The feedback line's three commands through the handler, against a
// stand-in daemon serving orvik "o1".
class FeedbackCommandsTest : public testing::StandinOrvikTest {
protected:
    static features::conversations::SummariesCache& cache() { return features::conversations::CONVERSATION_SUMMARIES_CACHE(); }
    // An empty object is enough, because the tests only ask whether a copy is still there. Storing
    // and reading both use the steady clock, so the copy's age is measured on one time line.
    static void fill_cache() { cache().store(std::chrono::steady_clock::now(), Json::object()); }
    static bool cache_kept() { return cache().fresh_copy(std::chrono::steady_clock::now()).has_value(); }
};

// Bodies are compared as dumped text, so a key too many or keys in another order also fail. The
// receipt id " r1 " goes out as "r1" and displaces both the words and the operation id. A blank
// operation id is left out, and a null receipt id counts as none.
TEST_F(FeedbackCommandsTest, SendCarriesOneIdentityAndTrimmedWords)
{
    serve();
    struct Case {
        Json args;
        Json expected;
    };
    Case cases[] = {
        // A receipt id wins: nothing else rides along.
        { Json { { "receiptId", " r1 " }, { "text", "hi" }, { "clientOperationId", "op" } }, Json { { "receipt_id", "r1" } } },
        { Json { { "text", "  hello there \n" }, { "clientOperationId", "   " } }, Json { { "text", "hello there" } } },
        { Json { { "text", "hi" }, { "clientOperationId", " op-1 " }, { "receiptId", nullptr } },
          Json { { "text", "hi" }, { "client_operation_id", "op-1" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto args = c.args;
        args["orvikId"] = "o1";
        auto answer = call("desktop_feedback_send", args);
        ASSERT_TRUE(answer) << answer.error().dump();
        EXPECT_EQ((*answer)["outcome"], "answered");
        EXPECT_EQ(sent("feedback_send").back().dump(), c.expected.dump());
    }
}

// Both failures here are found before the send goes out, so nothing on the daemon can have changed
// and the cached summaries stay valid.
TEST_F(FeedbackCommandsTest, BlankWordsFailBeforeAnyDaemonCallAndKeepTheSummaries)
{
    serve();
    // Filled first, since an empty cache could not show whether the failed send left it alone.
    fill_cache();
    auto blank = call("desktop_feedback_send", Json { { "orvikId", "o1" }, { "text", "  \n" } });
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Write your feedback before sending.");
    EXPECT_TRUE(sent("feedback_send").empty());
    EXPECT_TRUE(cache_kept());

    auto missing = call("desktop_feedback_send", Json { { "orvikId", "zz" }, { "text", "hi" } });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "ORvik zz is not available on this device.");
    EXPECT_TRUE(cache_kept());
}

// Once a send goes out, the command succeeds even if the daemon refuses or the connection is lost;
// the outcome field tells which. The summaries are dropped in all these cases, as a send reported
// lost may still have reached the daemon.
TEST_F(FeedbackCommandsTest, SendTellsAnsweredRefusedAndLostApartAndAlwaysEmptiesTheSummaries)
{
    serve();
    struct Case {
        char const* name;
        Json rule;
        char const* outcome;
        char const* error; // nullptr: a receipt instead
    };
    Case cases[] = {
        { "HTTP 500", Json { { "status", 500 }, { "body", Json::object() } }, "transport_lost", "daemon returned HTTP 500" },
        { "tool error", Json { { "payload", Json { { "message", "Feedback is switched off." } } }, { "is_error", true } },
          "refused", "Feedback is switched off." },
        { "unreadable text", Json { { "payload_text", "not json" } }, "transport_lost", nullptr },
        { "receipt", Json { { "payload", Json { { "receipt_id", "abc" }, { "state", "queued_locally" } } } }, "answered", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto rule = c.rule;
        // The tool name is the same for each row, so it is added here to a copy of the rule and
        // the table only holds what differs.
        rule["tool"] = "feedback_send";
        script(Json::array({ rule }));
        // The previous round emptied the cache, so it is filled again before each send.
        fill_cache();
        auto answer = call("desktop_feedback_send", Json { { "orvikId", "o1" }, { "text", "hi" } });
        ASSERT_TRUE(answer) << answer.error().dump();
        EXPECT_EQ((*answer)["outcome"], c.outcome);
        EXPECT_EQ((*answer)["orvik_id"], "o1");
        EXPECT_EQ((*answer)["contact_id"], "feedback-agent");
        // A receipt and an error exclude each other: an answered send has only the receipt, the
        // other outcomes only the error.
        if (std::string(c.outcome) == "answered") {
            EXPECT_EQ((*answer)["receipt"]["receipt_id"], "abc");
            EXPECT_FALSE(answer->contains("error"));
        } else {
            EXPECT_FALSE(answer->contains("receipt"));
            ASSERT_TRUE((*answer)["error"].is_string());
            // The unreadable-text row gives no wording, so for it the test only requires that the
            // error is a string.
            if (c.error) {
                EXPECT_EQ((*answer)["error"], c.error);
            }
        }
        EXPECT_FALSE(cache_kept());
    }
}

TEST_F(FeedbackCommandsTest, OneOperationIdFilesOneReceiptThatReadsBackAndAnnouncesItself)
{
    serve();
    auto args = Json { { "orvikId", "o1" }, { "text", "The sidebar is slow" }, { "clientOperationId", std::string(32, 'a') } };
    auto first = call("desktop_feedback_send", args);
    auto again = call("desktop_feedback_send", args);
    ASSERT_TRUE(first && again);
    auto receipt = (*first)["receipt"];
    EXPECT_EQ(receipt["receipt_id"].get<std::string>().size(), 32u);
    EXPECT_EQ((*again)["receipt"]["receipt_id"], receipt["receipt_id"]);
    EXPECT_EQ(receipt["state"], "awaiting_channel");
    EXPECT_EQ(receipt["will_retry_automatically"], true);
    EXPECT_FALSE(receipt.contains("text")) << "the daemon keeps the words inside the receipt";

    auto by_operation = call("desktop_feedback_status", Json { { "orvikId", "o1" }, { "clientOperationId", std::string(32, 'a') } });
    ASSERT_TRUE(by_operation) << by_operation.error().dump();
    EXPECT_EQ((*by_operation)["receipt"]["receipt_id"], receipt["receipt_id"]);
    EXPECT_EQ((*by_operation)["contact_id"], "feedback-agent");

    // An operation id nobody used is still a successful read: the receipt says not_found and
    // repeats the id that was asked for.
    auto unknown = call("desktop_feedback_status", Json { { "orvikId", "o1" }, { "clientOperationId", std::string(32, 'b') } });
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)["receipt"]["status"], "not_found");
    EXPECT_EQ((*unknown)["receipt"]["client_operation_id"], std::string(32, 'b'));

    std::ifstream events(data_dir("o1") / "events.jsonl");
    std::string line;
    int announced = 0;
    // Each matching line adds 1, as true converts to 1. The events are read after both sends, so a
    // second announcement would make the count 2.
    while (std::getline(events, line))
        announced += line.find("\"feedback_receipts_changed\"") != std::string::npos;
    EXPECT_EQ(announced, 1) << "the repeated operation filed nothing new";
}

// The request names one identity at most: the receipt id if it isn't blank, else the operation id.
// With neither, it asks for the recent list with a limit of 20.
TEST_F(FeedbackCommandsTest, StatusAsksForOneIdentityOrTheRecentList)
{
    serve();
    struct Case {
        Json args;
        Json expected;
    };
    Case cases[] = {
        { Json::object(), Json { { "limit", 20 } } },
        { Json { { "receiptId", " r1 " }, { "clientOperationId", "op" } }, Json { { "receipt_id", "r1" } } },
        { Json { { "receiptId", "  " }, { "clientOperationId", "op" } }, Json { { "client_operation_id", "op" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto args = c.args;
        args["orvikId"] = "o1";
        auto answer = call("desktop_feedback_status", args);
        ASSERT_TRUE(answer) << answer.error().dump();
        EXPECT_EQ(sent("feedback_status").back().dump(), c.expected.dump());
    }
    // A failed status read is an error with the daemon's own message, unlike a send, whose refusal
    // comes back as an answer with an outcome.
    script(Json::array({ Json { { "tool", "feedback_status" }, { "rpc_error", Json { { "code", -1 }, { "message", "busy" } } } } }));
    auto failed = call("desktop_feedback_status", Json { { "orvikId", "o1" } });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "busy");
}

// Adding takes two daemon calls, feedback_contact_add and then contact_list. The add only counts
// if the list names the contact.
TEST_F(FeedbackCommandsTest, ContactAddCountsOnlyWhenTheDaemonsListShowsTheLine)
{
    serve();
    auto added = call("desktop_feedback_contact_add", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(added) << added.error().dump();
    EXPECT_EQ(added->dump(), R"({"status":"added","orvik_id":"o1","contact_id":"feedback-agent"})");
    EXPECT_EQ(sent("contact_list").size(), 1u);

    struct Case {
        char const* name;
        Json rules;
        char const* message;
    };
    // The first row scripts only the list, so the add itself goes through. Its "Feedback-Agent"
    // differs from the expected id by capitals alone, which shows that the ids are compared
    // exactly. The refused rows show that the daemon's words are trimmed, and that a fixed
    // sentence stands in when it gives none.
    Case cases[] = {
        { "missing from the list",
          Json::array({ Json { { "tool", "contact_list" }, { "payload", Json { { "contacts", Json::array({ Json { { "contact_id", "Feedback-Agent" } } }) } } } } }),
          "The feedback contact isn't available right now. Try again in a little while." },
        { "refused add",
          Json::array({ Json { { "tool", "feedback_contact_add" }, { "payload", Json { { "status", "error" }, { "user_message", " Not here. " } } } } }),
          "Not here." },
        { "refused add without words",
          Json::array({ Json { { "tool", "feedback_contact_add" }, { "payload", Json { { "status", "error" } } } } }),
          "That change couldn't be saved \xE2\x80\x94 please try again." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.rules);
        auto refused = call("desktop_feedback_contact_add", Json { { "orvikId", "o1" } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error()["category"], "server_rejected");
        EXPECT_EQ(refused.error()["message"], c.message);
    }

    // An unknown orvik gets another category than a refusal by the daemon, so the page can tell
    // the two apart.
    auto unknown = call("desktop_feedback_contact_add", Json { { "orvikId", "zz" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error()["category"], "data_integrity");
}

// There is no serve() call here on purpose: the command itself has to start the runtime, and
// exactly one start may be logged.
TEST_F(FeedbackCommandsTest, ContactAddStartsARestingOrvikAndAnUnreachableOneIsNotReady)
{
    // Nothing serves "o1": the add starts its runtime, the check then finds it.
    auto added = call("desktop_feedback_contact_add", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(added) << added.error().dump();
    EXPECT_EQ((*added)["status"], "added");
    EXPECT_EQ(serve_runs().size(), 1u);

    script(Json::array({ Json { { "tool", "feedback_contact_add" }, { "close", true } } }));
    auto lost = call("desktop_feedback_contact_add", Json { { "orvikId", "o1" } });
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error()["message"], "Quillmere couldn't get this ORvik ready. Try again or check Systems.");
}

TEST_F(FeedbackCommandsTest, ARunningRemovalRefusesTheSendBeforeTheDaemonIsAsked)
{
    serve();
    // The lease has to be held before the send. Asserting it keeps a failed setup from being
    // mistaken for a send that wrongly got through.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto refused = call("desktop_feedback_send", Json { { "orvikId", "o1" }, { "text", "hi" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Removal is still running. Wait for its saved report before starting another device change.");
    EXPECT_TRUE(sent("feedback_send").empty());
    // A read passes no gate.
    EXPECT_TRUE(call("desktop_feedback_status", Json { { "orvikId", "o1" } }));
}

}
}
