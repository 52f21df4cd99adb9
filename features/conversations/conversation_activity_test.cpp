#include "features/conversations/conversation_activity.h"
#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillmere::features::conversations {
namespace {

using namespace std::chrono_literals;
using standin::testing::StandinDaemon;

constexpr char kEmptyDigest[] = "de76365a487b26d7e790212e267ca459877b4cd3eb5b3f4a68eef148dd42460f";

// The probe's fan-out against stand-in daemons on real sockets, each test
// with its own pool so turns start from nothing.
class ActivityTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    std::vector<std::unique_ptr<StandinDaemon>> daemons;
    std::shared_ptr<ConversationActivityPool> pool = std::make_shared<ConversationActivityPool>();

    void start(std::vector<std::string> const& ids, bool tcp = false)
    {
        for (auto const& id : ids) {
            auto daemon = StandinDaemon::start({ .orvik_id = id, .tcp = tcp });
            // A fatal assertion leaves only this helper, not the test that called it.
            ASSERT_TRUE(daemon) << daemon.error();
            daemons.push_back(std::move(*daemon));
        }
    }

    std::vector<daemon_link::RegistryRecord> records() const
    {
        std::vector<daemon_link::RegistryRecord> out;
        for (auto const& daemon : daemons)
            out.push_back(daemon_link::registry_record_from_json(daemon->registry_record()).value());
        return out;
    }

    // Readers are detached: wait (boundedly) until every slot is free.
    void wait_for_readers() const
    {
        // At most 1000 naps of 10 ms, about ten seconds, after which the assertion reports the
        // slots still held.
        for (int i = 0; i < 1000 && pool->running() > 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(pool->running(), 0u);
    }

    // The budget of 20 s replaces the command's 3 s. The deadline is taken anew in each call, so
    // time spent between probes does not count.
    Json probe(std::vector<daemon_link::RegistryRecord> const& list, ListedDigests const& listed = {},
               std::chrono::steady_clock::duration budget = 20s)
    {
        return conversation_activity_with(list, listed, pool, std::chrono::steady_clock::now() + budget);
    }

    // Follows the order of the answer's rows, which is that of the records given and not the order
    // in which daemons replied or slots were handed out.
    static std::vector<std::string> live_ids(Json const& answer)
    {
        std::vector<std::string> out;
        for (auto const& row : answer["orviks"])
            if (row["live"] == true)
                out.push_back(row["orvik_id"]);
        return out;
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }
};

TEST_F(ActivityTest, LiveDaemonReportsItsDigestBesideTheListedOne)
{
    start({ "o1", "o2" });
    // Only o1 is given a listed digest, so the expected text shows both forms of "listed": a
    // string and null. Comparing the dump also fixes the order of keys.
    auto list = records();
    auto answer = probe(list, { { "o1", kEmptyDigest } });
    EXPECT_EQ(answer.dump(), std::string(R"({"orviks":[{"orvik_id":"o1","live":true,"digest":")") + kEmptyDigest
                                 + R"(","listed":")" + kEmptyDigest + R"("},{"orvik_id":"o2","live":true,"digest":")"
                                 + kEmptyDigest + R"(","listed":null}]})");
    // The request went out with the orvik's token.
    bool asked = false;
    for (auto const& line : standin::testing::read_log("http"))
        asked = asked || line.dump().find("GET /api/v1/conversation/summaries") != std::string::npos;
    EXPECT_TRUE(asked);
}

TEST_F(ActivityTest, SixOrviksRotateThroughFourSlots)
{
    start({ "A", "B", "C", "D", "E", "F" });
    auto list = records();
    auto first = probe(list);
    // On a fresh pool no id has a turn, so position decides: A to D take turns 1 to 4 and the
    // slots are full.
    EXPECT_EQ(live_ids(first), (std::vector<std::string> { "A", "B", "C", "D" }));
    EXPECT_EQ(first["orviks"][4].dump(), R"({"orvik_id":"E","live":false})");
    EXPECT_EQ(first["orviks"][5].dump(), R"({"orvik_id":"F","live":false})");
    wait_for_readers();
    auto second = probe(list);
    // E and F never started, so they go first with turns 5 and 6; A and B, the oldest starts,
    // follow with 7 and 8. C and D get no slot and keep 3 and 4.
    EXPECT_EQ(live_ids(second), (std::vector<std::string> { "A", "B", "E", "F" }));
    wait_for_readers();
    auto turns = pool->turns();
    EXPECT_EQ(turns, (std::map<std::string, std::uint64_t> { { "A", 7 }, { "B", 8 }, { "C", 3 }, { "D", 4 },
                                                             { "E", 5 }, { "F", 6 } }));
}

TEST(ActivityPool, TakeRulesWithoutThreads)
{
    ConversationActivityPool pool(4);
    // The repeated "a" takes one slot only. Turns are now a=1 and b=2.
    EXPECT_EQ(pool.take({ "a", "a", "b" }), (std::vector<std::string> { "a", "b" }));
    // Running ids are skipped and hold their slots.
    EXPECT_EQ(pool.take({ "a", "c", "d", "e", "f" }), (std::vector<std::string> { "c", "d" }));
    // Still running are b and d, so two slots are free. Of the ids offered next, g has no turn, a
    // has 1 and c has 3, which gives g and then a.
    pool.release("a");
    pool.release("c");
    EXPECT_EQ(pool.take({ "a", "c", "g" }), (std::vector<std::string> { "g", "a" }));
    // Ids missing from a call lose their turn.
    EXPECT_EQ(pool.turns(), (std::map<std::string, std::uint64_t> { { "a", 6 }, { "c", 3 }, { "g", 5 } }));
}

TEST_F(ActivityTest, CandidatesSkipArchivedAndBlankIdsAndShareOneReaderPerId)
{
    start({ "o1" });
    auto list = records();
    auto archived = list[0];
    archived.orvik_id = "gone";
    archived.archived = true;
    auto blank = list[0];
    blank.orvik_id = " \t";
    auto twin = list[0];
    // Four records leave two candidates with the same id. One reader serves both, and its digest
    // makes both rows live.
    auto answer = probe({ list[0], archived, blank, twin });
    EXPECT_EQ(answer["orviks"].size(), 2u);
    EXPECT_EQ(live_ids(answer), (std::vector<std::string> { "o1", "o1" }));
    EXPECT_EQ(probe({}).dump(), R"({"orviks":[]})");
}

TEST_F(ActivityTest, FailedReadsAreNotLive)
{
    start({ "o1" });
    auto good = records()[0];
    // Capitals show that the transport is lower-cased before the loopback check. This endpoint is
    // not on this computer, so the read ends before anything is dialled.
    auto remote = good;
    remote.ipc_transport = "TCP";
    remote.ipc_endpoint = "192.0.2.1:80";
    auto missing = good;
    missing.ipc_endpoint.reset();
    auto absent = good;
    // A socket path in the temporary home where no daemon listens, so opening the stream fails.
    absent.ipc_endpoint = (home.path() / "nobody.sock").string();
    EXPECT_EQ(live_ids(probe({ remote })), std::vector<std::string> {});
    wait_for_readers();
    EXPECT_EQ(live_ids(probe({ missing })), std::vector<std::string> {});
    wait_for_readers();
    EXPECT_EQ(live_ids(probe({ absent })), std::vector<std::string> {});
    wait_for_readers();

    std::string const path = "/api/v1/conversation/summaries";
    // Each rule fails a later step than the one before: the status, the parsing, the missing data
    // object, and data that is not an object.
    for (auto const& rule : { Json { { "path", path }, { "status", 404 }, { "body", Json::object() } },
                              Json { { "path", path }, { "status", 200 }, { "body_text", "not json" } },
                              Json { { "path", path }, { "status", 200 }, { "body", Json { { "ok", true } } } },
                              Json { { "path", path }, { "status", 200 }, { "body", Json { { "data", "x" } } } } }) {
        script(Json::array({ rule }));
        EXPECT_EQ(live_ids(probe({ good })), std::vector<std::string> {}) << rule.dump();
        // Without this the next round could skip the id as still running, and its row would be not
        // live for the wrong reason.
        wait_for_readers();
    }
}

TEST_F(ActivityTest, TcpInCapitalsIsReadOverLoopback)
{
    start({ "t1" }, true);
    auto record = records()[0];
    record.ipc_transport = "TCP";
    EXPECT_EQ(live_ids(probe({ record })), std::vector<std::string> { "t1" });
}

TEST_F(ActivityTest, StalledDaemonEndsAtTheDeadlineAndHoldsItsSlot)
{
    start({ "s1", "o2" });
    // Only s1 stalls; o2 answers as usual and must not be held up by it.
    script(Json::array({ Json { { "orvik", "s1" }, { "path", "/api/v1/conversation/summaries" }, { "stall", true } } }));
    auto list = records();
    auto began = std::chrono::steady_clock::now();
    auto answer = probe(list, {}, 1500ms);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(live_ids(answer), std::vector<std::string> { "o2" });
    // The probe waits for s1 until its 1500 ms are over, because one started reader has not
    // reported. The bound leaves 100 ms of slack.
    EXPECT_GE(took, 1400ms);
    // Not the two minutes the stalled daemon would hold its reader.
    EXPECT_LT(took, 30s);
    // Its reader may outlive the answer; until it ends, s1 is skipped.
    if (pool->running() == 1) {
        // The row is the same even if the reader ends just after the check: a new one would stall
        // in turn for the whole 100 ms.
        auto again = probe({ list[0] }, {}, 100ms);
        EXPECT_EQ(again["orviks"][0].dump(), R"({"orvik_id":"s1","live":false})");
    }
    wait_for_readers();
}

TEST_F(ActivityTest, AnswersUpToEightMebibytesInAll)
{
    start({ "o1" });
    auto record = records()[0];
    // Builds a raw response of exactly total bytes, head included. The padding sits beside data,
    // not inside it, so it does not change the digest.
    auto answer_of = [](std::size_t total) {
        std::string head_body = R"({"data":{"conversations":[],"direct":null},"pad":")";
        std::string tail = "\"}";
        // The header's length line grows with the body; compute it once.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 0000000\r\n\r\n";
        // The placeholder has seven digits, so filling it in keeps the head's length at 76 bytes.
        // For a total of 8388608 the body is 8388532 bytes, which fits without padding zeros.
        auto body_size = total - head.size();
        std::string body = head_body + std::string(body_size - head_body.size() - tail.size(), 'x') + tail;
        auto length = std::to_string(body.size());
        head.replace(head.find("0000000"), 7, std::string(7 - length.size(), '0') + length);
        return head + body;
    };
    // The cap itself is accepted and one byte more is not, which fixes the limit as inclusive.
    for (auto [total, live] : { std::pair { kActivityAnswerCap, true }, std::pair { kActivityAnswerCap + 1, false } }) {
        auto raw = answer_of(total);
        ASSERT_EQ(raw.size(), total);
        script(Json::array({ Json { { "path", "/api/v1/conversation/summaries" }, { "raw", raw } } }));
        auto answer = probe({ record });
        EXPECT_EQ(answer["orviks"][0]["live"], live) << total;
        if (live) {
            EXPECT_EQ(answer["orviks"][0]["digest"], kEmptyDigest);
        }
        wait_for_readers();
    }
}

}
}
