#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/event_stream.h"
#include "features/conversations/conversation_summaries.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillmere::app {
namespace {

using common::Json;
using namespace std::chrono_literals;

constexpr char kFeedbackRefusal[] = "Feedback for the Quillmere team goes through the feedback line, which keeps it "
                                    "and retries until it gets through. Send it from that conversation.";

// A per-send allowance record as the daemon keeps it.
Json const kView { { "op_ref", "op-1" }, { "net_bytes_per_copy", 10 }, { "legs_total", 1 }, { "legs_charged", 1 },
                   { "charged_bytes", 10 }, { "path", "official" }, { "wait", "send_quota_exhausted" },
                   { "resets_at_unix_secs", 1700000000 }, { "completed", false } };

// The daemon events a stream reader hands on.
class RecordingSink final : public platform::EventSink {
public:
    // Runs on the stream reader's thread while the test thread may be waiting, so the lock guards
    // each append. The first argument is dropped, and tests tell events apart by the payload's
    // "kind".
    void emit(std::string const&, Json payload) override
    {
        std::lock_guard lock(m_lock);
        m_events.push_back(std::move(payload));
        m_changed.notify_all();
    }
    // The events once one of `kind` arrived (10 s at most).
    std::vector<Json> wait_for(std::string const& kind)
    {
        std::unique_lock lock(m_lock);
        // Earlier events stay in the list, so an event that arrived before this call satisfies the
        // wait at once. A timeout is not reported: the caller gets whatever has arrived and must
        // look for the kind itself.
        m_changed.wait_for(lock, 10s, [&] {
            return std::ranges::any_of(m_events, [&](Json const& event) { return event["kind"] == kind; });
        });
        // The lock is still held while the copy is made, so the reader can go on emitting without
        // touching what the caller received.
        return m_events;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Json> m_events;
};

// One contact conversation through the handler against a stand-in daemon
// serving orvik "o1": its history and sending as the orvik.
class ContactConversationTest : public ::testing::Test {
protected:
    // Declaration order matters here. The diagnostics path is built from home, so home must come
    // first, and both environment variables are set before the shell is constructed. Destruction
    // runs in reverse, so the daemon handle goes first and the temporary home last.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;

    void SetUp() override
    {
        // A failed start ends SetUp with a fatal failure, and GoogleTest then skips the test body,
        // so tests can use daemon without a null check.
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        // The record comes from the running daemon, so it can be written only after the start.
        // Tests that name "o1" rely on it.
        standin::testing::write_registry({ daemon->registry_record() });
    }

    void seed(Json store) const
    {
        // Replaces the whole store file under the daemon's data directory, so a test passes
        // everything it needs in one call: messages, page_size and operations together.
        ASSERT_TRUE(common::write_file_atomically(daemon->data_dir() / "messages.json", store.dump()));
    }

    // Each rule names a tool or a path and gives the reply for it, either as a payload or as an
    // HTTP status with a body. Tests call this before the command whose reply they want to set.
    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    platform::InvokeResult history(std::string contact, std::optional<std::string> message_id = std::nullopt)
    {
        Json args { { "orvikId", "o1" }, { "contactId", std::move(contact) } };
        // Without an id the member is left out altogether, while a blank string is still sent.
        // That lets a test tell "not given" from "given but blank".
        if (message_id)
            args["messageId"] = *message_id;
        return shell.call("desktop_contact_history", std::move(args));
    }

    platform::InvokeResult send(std::string contact, std::string body, std::optional<std::string> key = std::nullopt,
                                std::string orvik = "o1")
    {
        Json args { { "orvikId", std::move(orvik) }, { "contactId", std::move(contact) }, { "body", std::move(body) } };
        // An empty key is still passed on, so dropping blank keys is left to the handler, where
        // the tests can observe it.
        if (key)
            args["idempotencyKey"] = *key;
        return shell.call("desktop_send_as", std::move(args));
    }

    // The tool calls and routes the daemon received, in order.
    static std::vector<Json> calls_of(std::string const& tool)
    {
        std::vector<Json> out;
        // Log lines without a "tool" member count as an empty name and are skipped, so plain route
        // requests never show up here.
        for (auto const& line : standin::testing::read_log("http"))
            if (line.value("tool", "") == tool)
                out.push_back(line);
        return out;
    }

    static std::vector<std::string> quota_targets()
    {
        std::vector<std::string> out;
        // Matches on the prefix because the message id follows in the query string. The full
        // target is kept so that tests can check its encoding.
        for (auto const& line : standin::testing::read_log("http"))
            if (line.value("target", "").starts_with("/api/v1/official-account/operation"))
                out.push_back(line["target"].get<std::string>());
        return out;
    }

    static std::vector<std::string> ids(Json const& messages)
    {
        // Keeps the order of the rows, since the tests compare order as well as content.
        std::vector<std::string> out;
        for (auto const& row : messages)
            out.push_back(row["message_id"].get<std::string>());
        return out;
    }

    static Json message(std::string id, std::string contact, std::string direction, std::string delivery,
                        std::optional<std::int64_t> created_at = std::nullopt)
    {
        Json row { { "message_id", std::move(id) }, { "contact_id", std::move(contact) },
                   { "direction", std::move(direction) }, { "body", "words" }, { "delivery_state", std::move(delivery) } };
        // Without a time the row has no created_at member at all, rather than a null or a zero.
        // The merge test uses this for m4.
        if (created_at)
            row["created_at"] = *created_at;
        return row;
    }
};

TEST_F(ContactConversationTest, SendAsRefusalsComeBeforeTheDaemonIsAsked)
{
    // The table also fixes which check wins. The second row has both a padded feedback contact and
    // a blank body, and the feedback refusal is expected, so that check must come before the one
    // on the body. The padding in the first two rows shows that the contact is trimmed before it
    // is compared.
    struct {
        std::string orvik;
        std::string contact;
        std::string body;
        char const* refusal;
    } const cases[] = {
        { "o1", " feedback-agent ", "hi", kFeedbackRefusal },
        { "o1", "\tfeedback-agent\n", "   ", kFeedbackRefusal },
        { "o1", "   ", "hi", "Choose a contact to message." },
        { "o1", "c1", " \n  \t", "Type a message before sending." },
        { "", "c1", "hi", "Choose an ORvik first." },
        { "ghost", "c1", "hi", "ORvik ghost is not available on this device." },
    };
    for (auto const& c : cases) {
        auto answer = send(c.contact, c.body, std::nullopt, c.orvik);
        ASSERT_FALSE(answer) << c.contact << " / " << c.body;
        EXPECT_EQ(answer.error(), Json(c.refusal)) << c.contact << " / " << c.body;
    }
    EXPECT_TRUE(calls_of("message_send").empty());
}

TEST_F(ContactConversationTest, TrimmedWordsLeaveAndTheAnswerCarriesThePayload)
{
    namespace conv = features::conversations;
    // The cache is filled first so that finding it empty after the send means the send cleared it,
    // not that it had never held anything.
    conv::CONVERSATION_SUMMARIES_CACHE().store(std::chrono::steady_clock::now(), Json::object());
    auto answer = send(" c1 ", "  hello  ");
    ASSERT_TRUE(answer) << answer.error().dump();
    auto sends = calls_of("message_send");
    ASSERT_EQ(sends.size(), 1u);
    // Comparing the dumped text also shows that no idempotency_key member travels when the caller
    // gave none.
    EXPECT_EQ(sends[0]["arguments"].dump(), R"({"contact_id":"c1","text":"hello"})");
    EXPECT_EQ((*answer)["status"], "sent");
    EXPECT_EQ((*answer)["orvik_id"], "o1");
    EXPECT_EQ((*answer)["contact_id"], "c1");
    auto const& result = (*answer)["result"];
    ASSERT_TRUE(result["message_id"].is_string());
    // The message id is not known beforehand, so the expected text borrows the result from the
    // answer. What this checks is the outer shape: these four members, in this order, and no
    // others.
    EXPECT_EQ(answer->dump(), Json({ { "status", "sent" }, { "orvik_id", "o1" }, { "contact_id", "c1" }, { "result", result } }).dump());
    // The Chats list reads afresh after a send.
    EXPECT_FALSE(conv::CONVERSATION_SUMMARIES_CACHE().fresh_copy(std::chrono::steady_clock::now()));

    // The sent words are in the history, outgoing, under the answered id.
    auto read = history("c1");
    ASSERT_TRUE(read) << read.error().dump();
    ASSERT_EQ((*read)["messages"].size(), 1u);
    auto const& row = (*read)["messages"][0];
    EXPECT_EQ(row["message_id"], result["message_id"]);
    EXPECT_EQ(row["direction"], "outgoing");
    EXPECT_EQ(row["body"], "hello");
    EXPECT_TRUE(row["read_exact"].is_object());
}

TEST_F(ContactConversationTest, EachStoredSendIsAnnouncedOnTheEventStream)
{
    auto record = daemon_link::registry_record_from_json(daemon->registry_record());
    ASSERT_TRUE(record) << record.error();
    RecordingSink sink;
    daemon_link::StopSignal stop;
    std::atomic<bool> connected { false };
    // The thread uses sink, record, stop and connected by reference, so it must be joined before
    // they go out of scope.
    std::thread reader([&] { (void)daemon_link::read_event_stream(sink, *record, "o1", stop, connected); });
    // The send has to wait until the stream is open. Otherwise the message could be announced
    // before anyone is listening, and the later wait would run out.
    sink.wait_for("open");
    auto sent = send("c1", " hello ");
    ASSERT_TRUE(sent) << sent.error().dump();
    auto events = sink.wait_for("new_message");
    // The signal is raised and the daemon ended before the join, because join blocks until the
    // reader returns. The events were copied out earlier, so the checks below need neither the
    // stream nor the daemon.
    stop.stop();
    daemon->stop();
    reader.join();
    auto found = std::ranges::find_if(events, [](Json const& event) { return event["kind"] == "new_message"; });
    ASSERT_NE(found, events.end());
    EXPECT_EQ((*found)["orvik_id"], "o1");
    auto const& data = (*found)["payload"]["data"];
    EXPECT_EQ(data["type"], "new_message");
    EXPECT_EQ(data["contact_id"], "c1");
    EXPECT_EQ(data["message_id"], (*sent)["result"]["message_id"]);
}

TEST_F(ContactConversationTest, SentMessageDeliveryMovesOnWithLaterReads)
{
    auto sent = send("c1", "hello");
    ASSERT_TRUE(sent) << sent.error().dump();
    EXPECT_EQ((*sent)["result"]["delivery_state"], "queued");
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        auto read = history("c1");
        ASSERT_TRUE(read) << read.error().dump();
        seen.push_back((*read)["messages"][0]["delivery"].get<std::string>());
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "queued", "sent", "delivered", "delivered" }));
}

TEST_F(ContactConversationTest, OnlyANonBlankKeyTravelsAndARepeatedKeyAnswersTheFirstMessage)
{
    // The empty key and the whitespace key both count as no key. The two sends must therefore go
    // out without the member and be stored as separate messages.
    ASSERT_TRUE(send("c1", "one", ""));
    ASSERT_TRUE(send("c1", "two", "  \t"));
    auto first = send("c1", "again", " resend:u1 ");
    ASSERT_TRUE(first) << first.error().dump();
    // The first key was padded and this one is not. They match only because the key is trimmed
    // before it travels.
    auto repeat = send("c1", "again", "resend:u1");
    ASSERT_TRUE(repeat) << repeat.error().dump();
    auto sends = calls_of("message_send");
    ASSERT_EQ(sends.size(), 4u);
    EXPECT_EQ(sends[0]["arguments"].dump(), R"({"contact_id":"c1","text":"one"})");
    EXPECT_EQ(sends[1]["arguments"].dump(), R"({"contact_id":"c1","text":"two"})");
    EXPECT_EQ(sends[2]["arguments"].dump(), R"({"contact_id":"c1","text":"again","idempotency_key":"resend:u1"})");
    EXPECT_EQ((*repeat)["result"]["message_id"], (*first)["result"]["message_id"]);
    auto read = history("c1");
    ASSERT_TRUE(read) << read.error().dump();
    // Four calls reached the daemon but three messages are stored: "one", "two" and a single
    // "again". The repeat is recognised by the daemon, not held back by the shell.
    EXPECT_EQ((*read)["messages"].size(), 3u);
}

TEST_F(ContactConversationTest, UsedUpAllowanceIsAnAnswerOnlyWithAPositiveWholeResetTime)
{
    namespace conv = features::conversations;
    // The first two rows show that the code may be a plain string or an object keyed by the code.
    // The others each break one condition: reset time missing, zero, negative, fractional or given
    // as text, then a code in different case and a different code. Those fall back to an ordinary
    // failure whose text is the daemon's hint.
    struct {
        Json error;
        std::optional<std::string> failure; // nothing: the not_sent answer
    } const cases[] = {
        { Json { { "error_code", "quota_exhausted" }, { "resets_at", 1700000000 } }, std::nullopt },
        { Json { { "error_code", Json { { "quota_exhausted", nullptr } } }, { "resets_at", 1700000000 } }, std::nullopt },
        { Json { { "error_code", "quota_exhausted" } }, "Today's sending allowance is used up." },
        { Json { { "error_code", "quota_exhausted" }, { "resets_at", 0 } }, "Today's sending allowance is used up." },
        { Json { { "error_code", "quota_exhausted" }, { "resets_at", -5 } }, "Today's sending allowance is used up." },
        { Json { { "error_code", "quota_exhausted" }, { "resets_at", 1700000000.5 } }, "Today's sending allowance is used up." },
        { Json { { "error_code", "quota_exhausted" }, { "resets_at", "1700000000" } }, "Today's sending allowance is used up." },
        { Json { { "error_code", "Quota_exhausted" }, { "resets_at", 1700000000 } }, "Today's sending allowance is used up." },
        { Json { { "error_code", "rate_limited" }, { "resets_at", 1700000000 } }, "Today's sending allowance is used up." },
    };
    for (auto const& c : cases) {
        // Stored afresh for each case, so the check at the end of the round concerns this send
        // alone.
        conv::CONVERSATION_SUMMARIES_CACHE().store(std::chrono::steady_clock::now(), Json::object());
        script(Json::array({ Json { { "tool", "message_send" },
                                    { "payload", Json { { "error", c.error }, { "hint", "Today's sending allowance is used up." } } } } }));
        auto answer = send(" c1 ", "hello");
        if (c.failure) {
            ASSERT_FALSE(answer) << c.error.dump() << " answered " << answer->dump();
            EXPECT_EQ(answer.error(), Json(*c.failure)) << c.error.dump();
        } else {
            ASSERT_TRUE(answer) << c.error.dump() << " failed " << answer.error().dump();
            // The daemon's resets_at comes back as resets_at_unix_secs, and the contact is the
            // trimmed "c1" although " c1 " was sent. The hint is not part of this answer.
            EXPECT_EQ(answer->dump(), R"({"status":"not_sent","reason":"send_allowance_used_up",)"
                                      R"("resets_at_unix_secs":1700000000,"orvik_id":"o1","contact_id":"c1"})");
        }
        // Nothing was queued, so the Chats list keeps its entry.
        EXPECT_TRUE(conv::CONVERSATION_SUMMARIES_CACHE().fresh_copy(std::chrono::steady_clock::now())) << c.error.dump();
    }
}

TEST_F(ContactConversationTest, QueuedAnswerWithoutAMessageIdIsStillSent)
{
    // The reply has a status but no message_id. The send still counts as sent, and the daemon's
    // payload is passed through as the result without an id being made up.
    script(Json::array({ Json { { "tool", "message_send" }, { "payload", Json { { "status", "queued" } } } } }));
    auto answer = send("c1", "hello");
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(answer->dump(), R"({"status":"sent","orvik_id":"o1","contact_id":"c1","result":{"status":"queued"}})");
}

TEST_F(ContactConversationTest, UnreachableDaemonFailsTheSendWithTheLinkText)
{
    script(Json::array({ Json { { "tool", "message_send" }, { "status", 503 }, { "body", Json::object() } } }));
    auto refused = send("c1", "hello");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Json("daemon returned HTTP 503"));
    // The first half had a daemon that answered with an error status; from here nothing answers at
    // all. The wording of that failure is left open, and the test asks only for a non-empty
    // string.
    daemon->stop();
    auto stopped = send("c1", "hello");
    ASSERT_FALSE(stopped);
    ASSERT_TRUE(stopped.error().is_string());
    EXPECT_FALSE(stopped.error().get<std::string>().empty());
}

TEST_F(ContactConversationTest, BlankContactIsRefusedBeforeAnyDaemonCall)
{
    auto answer = history("   ");
    ASSERT_FALSE(answer);
    // A failed history read answers with a structured object, whereas a refused send answers with
    // a bare string. The whole text is compared, so the null members must be present too.
    EXPECT_EQ(answer.error().dump(), R"({"kind":"malformed","legacy_message":"Choose a contact to open.",)"
                                     R"("typed_message":"This information could not be read just now.","data":null,)"
                                     R"("code":null,"wait_seconds":null,"provenance":"bridge"})");
    EXPECT_TRUE(calls_of("message_history").empty());
}

TEST_F(ContactConversationTest, ExactMessageOffThePageIsFetchedAndTheListComesBackOldestFirst)
{
    // Contact c1 has four messages and a page holds three, so m1, the first stored, falls off. The
    // page runs backwards through the stored order, not by time: m3 (200) comes before m2 (300).
    // m9 belongs to another contact and serves the mismatch case below.
    seed(Json { { "page_size", 3 },
                { "messages", Json::array({ message("m1", "c1", "incoming", "received", 100),
                                            message("m2", "c1", "outgoing", "delivered", 300),
                                            message("m3", "c1", "incoming", "received", 200),
                                            message("m4", "c1", "incoming", "received"),
                                            message("m9", "c2", "incoming", "received", 50) }) } });
    // The page alone, in the daemon's order (newest first here).
    auto page = history("c1", "  ");
    ASSERT_TRUE(page) << page.error().dump();
    EXPECT_EQ(ids((*page)["messages"]), (std::vector<std::string> { "m4", "m3", "m2" }));
    auto on_page = history("c1", "m3");
    ASSERT_TRUE(on_page) << on_page.error().dump();
    EXPECT_EQ(ids((*on_page)["messages"]), (std::vector<std::string> { "m4", "m3", "m2" }));
    // Neither a blank id nor an id already on the page costs an extra request. In both cases the
    // list also keeps the daemon's order, so sorting by time belongs to the merge.
    EXPECT_TRUE(calls_of("message_get").empty());

    auto merged = history(" c1 ", " m1 ");
    ASSERT_TRUE(merged) << merged.error().dump();
    auto gets = calls_of("message_get");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0]["arguments"].dump(), R"({"message_id":"m1"})");
    // No integer time counts as 0 and comes first.
    EXPECT_EQ(ids((*merged)["messages"]), (std::vector<std::string> { "m4", "m1", "m3", "m2" }));
    EXPECT_EQ((*merged)["orvik_id"], "o1");
    EXPECT_EQ((*merged)["contact_id"], "c1");
    std::vector<std::string> keys;
    // The seeded store holds messages only, yet the merged answer must still carry the three
    // activity members, in this order.
    for (auto const& [key, value] : merged->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "orvik_id", "contact_id", "messages", "connection_events",
                                                "skill_activities", "file_offer_activities" }));

    // m9 exists but is stored under c2, so fetching it succeeds and the contact check is what
    // refuses it. That gives "malformed", while an id the daemon does not know gives "rejected"
    // with the daemon's own code.
    auto elsewhere = history("c1", "m9");
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error()["legacy_message"], "That message could not be opened in this conversation.");
    EXPECT_EQ(elsewhere.error()["kind"], "malformed");

    // A message the daemon cannot find fails the whole read with its refusal.
    auto missing = history("c1", "m404");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error()["kind"], "rejected");
    EXPECT_EQ(missing.error()["code"], "not_found");
    EXPECT_EQ(missing.error()["legacy_message"], "That message is not on this ORvik.");
}

TEST_F(ContactConversationTest, OnlyTheTwentyFailedOutgoingRowsNearestTheEndAreAskedForTheirAllowance)
{
    Json messages = Json::array();
    // Outgoing rows alternate between send_failed (even) and failed (odd), so both states must
    // count as failed. Each incoming row is marked failed too, to show that direction matters.
    // With the delivered row added below this makes 25 + 25 + 1 = 51 rows.
    for (int i = 0; i < 25; ++i) {
        messages.push_back(message("out-" + std::to_string(i), "c1", "outgoing", i % 2 ? "failed" : "send_failed", i));
        messages.push_back(message("in-" + std::to_string(i), "c1", "incoming", "failed", i));
    }
    messages.push_back(message("ok", "c1", "outgoing", "delivered", 99));
    // A page of 100 keeps all 51 rows on one page, so the limit of twenty is the only thing that
    // cuts the lookups. A record exists for out-3 alone.
    seed(Json { { "page_size", 100 }, { "messages", messages }, { "operations", Json { { "out-3", kView } } } });

    auto read = history("c1");
    ASSERT_TRUE(read) << read.error().dump();
    auto const& rows = (*read)["messages"];
    ASSERT_EQ(rows.size(), 51u);
    // The daemon answers newest first, so the end of the list holds out-19 .. out-0.
    std::vector<std::string> carrying;
    for (auto const& row : rows)
        if (row.contains("send_quota"))
            carrying.push_back(row["message_id"].get<std::string>());
    std::vector<std::string> expected;
    // Newest first, the failed outgoing rows run from out-24 down to out-0. The last twenty of
    // them start at out-19, so out-24 to out-20 must come back without the member.
    for (int i = 19; i >= 0; --i)
        expected.push_back("out-" + std::to_string(i));
    EXPECT_EQ(carrying, expected);
    // Three outcomes are kept apart: a view for out-3, null for the nineteen rows that were asked
    // about but have no record, and no member at all for rows never asked about.
    for (auto const& row : rows) {
        if (row["message_id"] == "out-3") {
            EXPECT_EQ(row["send_quota"]["wait"], "send_quota_exhausted");
        } else if (row.contains("send_quota")) {
            EXPECT_TRUE(row["send_quota"].is_null()) << row.dump();
        }
    }
    // One request per chosen row, so no row is looked up twice and no skipped row is asked about.
    EXPECT_EQ(quota_targets().size(), 20u);
}

TEST_F(ContactConversationTest, MessageIdsReachTheAllowanceRouteOnlyPercentEncoded)
{
    // Each id tests a different need. A raw space or line break would end the target early, and a
    // raw & would start a second parameter. The last id uses the punctuation that may stand
    // unescaped in a URL, so it must come through unchanged.
    seed(Json { { "messages", Json::array({ message("a b", "c1", "outgoing", "failed", 1),
                                            message("x&message_id=y", "c1", "outgoing", "failed", 2),
                                            message("m\r\nHost: elsewhere", "c1", "outgoing", "failed", 3),
                                            message("plain-1.2_~", "c1", "outgoing", "failed", 4) }) },
                { "operations", Json { { "m\r\nHost: elsewhere", kView } } } });
    auto read = history("c1");
    ASSERT_TRUE(read) << read.error().dump();
    auto targets = quota_targets();
    // Sorted so that the check does not depend on the order in which the lookups arrive.
    std::ranges::sort(targets);
    EXPECT_EQ(targets, (std::vector<std::string> {
                           "/api/v1/official-account/operation?message_id=a%20b",
                           "/api/v1/official-account/operation?message_id=m%0D%0AHost%3A%20elsewhere",
                           "/api/v1/official-account/operation?message_id=plain-1.2_~",
                           "/api/v1/official-account/operation?message_id=x%26message_id%3Dy",
                       }));
    // The daemon read the id back whole: the view it keeps for it came back.
    for (auto const& row : (*read)["messages"]) {
        // The ids without a stored record must still carry the member, as null, because the daemon
        // did answer for them.
        ASSERT_TRUE(row.contains("send_quota")) << row.dump();
        if (row["message_id"] == "m\r\nHost: elsewhere")
            EXPECT_EQ(row["send_quota"]["charged_bytes"], 10) << row.dump();
        else
            EXPECT_TRUE(row["send_quota"].is_null()) << row.dump();
    }
}

TEST_F(ContactConversationTest, UnreadableAllowanceAnswersLeaveTheRowWithoutAView)
{
    seed(Json { { "messages", Json::array({ message("f1", "c1", "outgoing", "failed", 1) }) } });
    // The lookup fails with a server error while the history itself succeeds. The read must not
    // fail with it, and the member is left out instead of set to null, since null means the daemon
    // answered that it has no record.
    script(Json::array({ Json { { "path", "/api/v1/official-account/operation" }, { "status", 500 }, { "body", Json::object() } } }));
    auto read = history("c1");
    ASSERT_TRUE(read) << read.error().dump();
    EXPECT_FALSE((*read)["messages"][0].contains("send_quota"));
}

// A conversation read row by row is the conversation read whole, in every
// row and every failure.
TEST_F(ContactConversationTest, AHistoryReadRowByRowIsTheHistoryReadWhole)
{
    // The payloads are raw text because much of what they test would be lost in a parsed value:
    // repeated keys, escaped key names, number forms and broken JSON. Some numbers sit just past a
    // limit: 18446744073709551616 is one more than an unsigned 64-bit integer holds,
    // -9223372036854775809 is one less than a signed one holds, and 1e400 is too large for a
    // double.
    std::vector<std::string> const payloads = {
        R"({"contact_id":"c1","messages":[{"message_id":"m2","direction":"incoming","created_at":2,)"
            R"("body":"a \"q\", a \\, a\nline, caf\u00e9 \ud83d\ude00","delivery_state":"received",)"
            R"("reconciliation":{"peer_received":true,"read":false},"scan_mark":{"level":"threshold"},)"
            R"("read_exact":{"v":1,"activity_version":"0123456789abcdef0123456789abcdef","seen":false}},)"
            R"({"message_id":"m1","direction":"outgoing","created_at":1,"body":"hi","status":"failed"}],)"
            R"("connection_events":[{"type":"connection_event","event_id":"e1","body":"Connected","created_at":3}],)"
            R"("skill_activities":[],"file_offer_activities":[]})",
        "{\"messages\":[{\"message_id\":\"m\xC3\xA9\",\"body\":\"\xF0\x9F\x98\x80\"}]}",
        // Missing fields and wrong types.
        R"({"messages":[{},{"message_id":5,"body":7,"preview":" shown ","created_at":"x","reconciliation":[],)"
            R"("scan_mark":{"level":1},"read_exact":{"v":1.0}},"odd",null,{"created_at":1.5e3,"direction":"incoming"}]})",
        // Members seen where they stand: escapes, numbers of every form,
        // blocks given otherwise than a daemon writes them.
        R"({"messages":[{"message_id":"m\u0031","direction":"in\u0063oming","created_at":-0,"body":"\/",)"
            R"("reconciliation":{"read":true,"peer_received":null},"scan_mark":{"level":"below_\u0074hreshold"},)"
            R"("read_exact":{"seen":true,"activity_version":"0123456789abcdef0123456789abcde\u0066","v":1}},)"
            R"({"created_at":-12,"read_exact":{"v":-0,"activity_version":"0123456789abcdef0123456789abcdef","seen":true}},)"
            R"({"created_at":1.25e2,"read_exact":{"v":1,"activity_version":"0123456789abcdef0123456789abcdef","seen":1}},)"
            R"({"created_at":{"at":1,"b":[2]},"delivery_state":" ","status":"sent"},)"
            R"({"created_at":[18446744073709551616,-9223372036854775809],"preview":"\u00e9"}]})",
        R"({"messages":[{"created_at":{"at":1,"at":2}}]})",
        R"({"messages":[{"created_at":1e400}]})",
        R"({"messages":[{"reconciliation":{"re\u0061d":true}}]})",
        R"({"messages":{"message_id":"m"},"connection_events":5})",
        R"({"contact_id":"c1"})",
        // A key given twice, in a row or of the list: its last value.
        R"({"messages":[{"message_id":"m1","body":"first","body":"second"}]})",
        R"({"messages":[{"message_id":"m1"}],"messages":[{"message_id":"m2"}]})",
        // Failures keep their text.
        R"({"messages":[{"message_id":"m1","body":"\ud83d"}]})",
        R"({"messages":[{"message_id":"m1"},]})",
        // A byte-order mark stands only at the start of a whole text.
        "{\"messages\":\xEF\xBB\xBF[{\"message_id\":\"m1\"}]}",
        "{\"messages\":[\xEF\xBB\xBF{\"message_id\":\"m1\"}]}",
        R"({"error":"contact_not_found","hint":"No such contact.","messages":[]})",
    };
    // Uses payload_text, a string, instead of payload, so a text that is not valid JSON can be
    // scripted too. The rules are replaced on every call, so each answer belongs to the payload
    // just given.
    auto answer_to = [&](std::string const& payload) {
        script(Json::array({ Json { { "tool", "message_history" }, { "payload_text", payload } } }));
        return history("c1");
    };
    app::testing::expect_rows_read_as_whole(answer_to, "message_history", "messages", payloads);
    // The comparison above shows that two ways of reading agree. Reading the first payload again
    // against fixed values shows that what they agree on is right.
    auto first = answer_to(payloads[0]);
    ASSERT_TRUE(first) << first.error().dump();
    ASSERT_EQ((*first)["messages"].size(), 2u);
    EXPECT_EQ((*first)["messages"][0]["body"], "a \"q\", a \\, a\nline, caf\u00e9 \U0001F600");
    EXPECT_EQ((*first)["messages"][0]["content_warning"], true);
    EXPECT_EQ((*first)["connection_events"].size(), 1u);
}

TEST_F(ContactConversationTest, HistoryToolFailureIsTheAnswer)
{
    // The daemon reports this failure inside an ordinary tool payload, not through an HTTP status.
    // Its error becomes the code and its hint the message, so the caller gets a refusal and not an
    // empty conversation.
    script(Json::array({ Json { { "tool", "message_history" },
                                { "payload", Json { { "error", "contact_not_found" }, { "hint", "No such contact." } } } } }));
    auto answer = history("c1");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error()["kind"], "rejected");
    EXPECT_EQ(answer.error()["legacy_message"], "No such contact.");
    EXPECT_EQ(answer.error()["code"], "contact_not_found");
}

}
}
