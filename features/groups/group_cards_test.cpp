#include "features/groups/group_cards.h"
#include "features/groups/group_frame.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/projection_state.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quillmere::features::groups {
namespace {

using common::Json;
using namespace std::chrono_literals;

// The field office's group cards, read from a stand-in daemon whose rooms
// come from the shared world file.
class GroupCardsTest : public ::testing::Test {
protected:
    // Declared first, so it is built before the daemon and destroyed after it.
    quillmere::testing::TempHome home;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;
    daemon_link::ProjectionState live;
    daemon_link::ProjectionBot bot;

    // A fatal assertion here keeps the test body from running, so the bodies use bot without
    // checking it. The id o1 is given to the daemon, looked up here and listed as carrier by
    // room(); the three must change together.
    void SetUp() override
    {
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        standin::testing::write_registry({ daemon->registry_record() });
        auto row = daemon_link::projection_bot_for(live, "o1");
        ASSERT_TRUE(row) << row.error();
        bot = *row;
    }

    // The hooks are set through free functions, so they are not tied to the fixture, and some
    // capture locals of a test body by reference. Those locals are gone by now, and a hook left in
    // place would reach dead variables.
    void TearDown() override
    {
        set_group_work_hook(nullptr);
        set_group_thread_start_hook(nullptr);
    }

    // Rewrites the whole world file, so rooms of an earlier call do not carry over. A failed write
    // is recorded as a failure but returns from this helper only; the calling test goes on.
    static void seed(Json rooms)
    {
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / "groups.json",
                                                  Json { { "rooms", std::move(rooms) } }.dump()));
    }

    // Tests that script twice count on the later rules taking the place of the earlier ones.
    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    static Json room(std::string id, Json extra = Json::object())
    {
        Json out = Json { { "group_id", id }, { "name", "Room " + id }, { "carriers", Json::array({ "o1" }) } };
        // Laid over the defaults, so a test can replace the name or the carriers as well as add
        // history or votes.
        for (auto const& [key, value] : extra.items())
            out[key] = value;
        return out;
    }
};

TEST_F(GroupCardsTest, TheFirstEightRoomsGetACardInTheDaemonsOrderWithAtMostTwelveReadsAtOnce)
{
    // Nine rooms are one more than the limit of 8, so the cut shows.
    Json rooms = Json::array();
    for (int i = 0; i < 9; ++i)
        rooms.push_back(room("r" + std::to_string(i)));
    seed(rooms);
    std::atomic<int> running { 0 };
    std::atomic<int> most { 0 };
    // The room workers report here as well, under the label "group card". Counting them could add
    // 4 to the peak and break the bound of 12, which is 4 rooms times 3 reads.
    set_group_work_hook([&](std::string_view label) {
        if (label == "group card")
            return;
        int now = ++running;
        // Raises the peak without a lock: a failed exchange reloads seen, and the loop ends once
        // the peak is at least now. With a peak of 3 and now at 5 it stores 5, unless another
        // thread has stored 5 or more first.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) { }
        // Holds the read open so that others overlap it; without the pause the lower bound below
        // could fail by chance.
        std::this_thread::sleep_for(150ms);
        --running;
    });
    auto cards = read_group_cards(bot);
    ASSERT_TRUE(cards) << cards.error();
    EXPECT_FALSE(cards->failure);
    ASSERT_EQ(cards->cards.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(cards->cards[i]["group_id"], "r" + std::to_string(i));
        EXPECT_EQ(cards->cards[i]["kind"], "join");
        EXPECT_EQ(cards->cards[i]["summary"], "Room r" + std::to_string(i) + " has no recent local rows.");
    }
    EXPECT_LE(most.load(), 12);
    EXPECT_GE(most.load(), 4) << "the reads ran one after another";
    // The daemon's own log shows that the ninth room's history was not even asked for, not merely
    // left out of the answer.
    std::size_t history_reads = 0;
    for (auto const& line : standin::testing::read_log("http"))
        history_reads += line.value("tool", "") == "group_history";
    EXPECT_EQ(history_reads, 8u);
}

TEST_F(GroupCardsTest, AFailedListGivesNoCardsAndItsReason)
{
    script(Json::array({ Json { { "tool", "group_list" }, { "is_error", true }, { "payload_text", "rooms are closed" } } }));
    auto cards = read_group_cards(bot);
    ASSERT_TRUE(cards) << cards.error();
    EXPECT_TRUE(cards->cards.empty());
    EXPECT_EQ(cards->failure, "group_list unavailable: rooms are closed");

    // A rooms member that is not a list reads as no rooms, and is not reported as a failure.
    script(Json::array({ Json { { "tool", "group_list" }, { "payload", Json { { "rooms", 1 } } } } }));
    cards = read_group_cards(bot);
    ASSERT_TRUE(cards) << cards.error();
    EXPECT_TRUE(cards->cards.empty());
    EXPECT_FALSE(cards->failure);
}

TEST_F(GroupCardsTest, ARoomThreadThatCannotStartFailsTheReadAndAReadThreadOnlyItsRead)
{
    seed(Json::array({ room("a", Json { { "history", Json::array({ Json { { "body", "hi" } } }) } }), room("b") }));
    // The hook runs on the thread that starts a worker, so the id tells a room's start, made here,
    // from a read's start, made on a room worker.
    auto const reader = std::this_thread::get_id();
    auto refuse = [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };

    // The rooms are started from the reading thread itself.
    set_group_thread_start_hook([&] {
        if (std::this_thread::get_id() == reader)
            refuse();
    });
    auto cards = read_group_cards(bot);
    ASSERT_FALSE(cards);
    EXPECT_TRUE(cards.error().starts_with("could not start a group read: ")) << cards.error();

    // A room whose own reads cannot start still gets its card, every read
    // counted as interrupted.
    set_group_thread_start_hook([&] {
        if (std::this_thread::get_id() != reader)
            refuse();
    });
    cards = read_group_cards(bot);
    ASSERT_TRUE(cards) << cards.error();
    ASSERT_EQ(cards->cards.size(), 2u);
    EXPECT_EQ(cards->cards[0]["group_id"], "a");
    // Room a has one message seeded, so the 0 shows its history was not read.
    EXPECT_EQ(cards->cards[0]["count"], 0);
    EXPECT_EQ(cards->cards[0]["broadcast"]["error"], "Group broadcast read was interrupted.");
}

TEST_F(GroupCardsTest, TheSummaryTellsTheLatestBroadcastVoteOrMessage)
{
    // Counts that are fractions or too large read as 0, while -2 is kept. A title of the wrong
    // type gives the word open; the vote id stands in when the title is missing. Likewise a null
    // preview does not fall back to the body, and a preview keeps its spaces.
    struct Case {
        char const* name;
        Json broadcast; // scripted answer of group_broadcast_status; null: the room's own (none)
        Json votes;
        Json history;
        char const* kind;
        std::string summary;
    } const cases[] = {
        { "broadcast", Json { { "state", "in_progress" }, { "sent", 3 }, { "pending", 2 } }, Json::array(),
          Json::array(), "broadcast", "Broadcast in_progress: 3 sent, 2 pending." },
        { "odd counts", Json { { "state", "done" }, { "sent", 1.5 }, { "pending", -2 } }, Json::array(), Json::array(),
          "broadcast", "Broadcast done: 0 sent, -2 pending." },
        { "huge count", Json { { "state", "done" }, { "sent", 18446744073709551615ull } }, Json::array(),
          Json::array(), "broadcast", "Broadcast done: 0 sent, 0 pending." },
        { "not found falls to the vote", Json { { "state", "not_found" } },
          Json::array({ Json { { "title", "Lunch" }, { "vote_id", "v1" }, { "status", "closed" } } }), Json::array(),
          "vote", "Vote \"Lunch\" is closed." },
        { "a numeric title", nullptr, Json::array({ Json { { "title", 4 }, { "vote_id", "v1" } } }), Json::array(),
          "vote", "Vote \"open\" is open." },
        { "the vote id", nullptr, Json::array({ Json { { "vote_id", "v1" }, { "status", "open" } } }), Json::array(),
          "vote", "Vote \"v1\" is open." },
        { "a preview", nullptr, Json::array(),
          Json::array({ Json { { "preview", "  see you " }, { "body", "x" } } }), "message", "  see you " },
        { "a null preview", nullptr, Json::array(), Json::array({ Json { { "preview", nullptr }, { "body", "x" } } }),
          "message", "Recent group activity." },
        { "the body", nullptr, Json::array(), Json::array({ Json { { "body", "hello" } } }), "message", "hello" },
    };
    for (auto const& c : cases) {
        seed(Json::array({ room("g", Json { { "votes", c.votes }, { "history", c.history } }) }));
        // A null broadcast must clear the rules, or the answer scripted for an earlier case would
        // still be served.
        script(c.broadcast.is_null()
                   ? Json::array()
                   : Json::array({ Json { { "tool", "group_broadcast_status" }, { "payload", c.broadcast } } }));
        auto card = read_group_card(bot, Json { { "group_id", "g" }, { "name", "Team" } });
        EXPECT_EQ(card["kind"], c.kind) << c.name;
        EXPECT_EQ(card["summary"], c.summary) << c.name;
        EXPECT_EQ(card["count"], c.history.size()) << c.name;
        EXPECT_EQ(card["status_source"], kCardStatusSource);
    }
}

TEST_F(GroupCardsTest, FailedAndDeadReadsLeavePlaceholdersAndTheCardStands)
{
    seed(Json::array({ room("g", Json { { "history", Json::array({ Json { { "body", "hi" } } }) } }) }));
    script(Json::array({ Json { { "tool", "group_history" }, { "rpc_error", Json { { "code", 1 }, { "message", "slow" } } } } }));
    set_group_work_hook([](std::string_view label) {
        if (label == "group_broadcast_status")
            throw std::runtime_error("gone");
    });
    auto card = read_group_card(bot, Json { { "group_id", "g" }, { "name", "" } });
    // The whole text is compared, which pins the order of the keys too. The lost history reads as
    // no rows, while the lost broadcast leaves its error in the card without making it a broadcast
    // card.
    EXPECT_EQ(card.dump(),
              R"({"group_id":"g","name":"","kind":"join","summary":" has no recent local rows.","count":0,)"
              R"("latest":null,"vote":null,"broadcast":{"status":"unavailable","error":"Group broadcast read was interrupted."},)"
              R"("status_source":"group_list + group_history + group_vote_list + group_broadcast_status"})");

    // A room whose id is not a text is read with the empty id.
    set_group_work_hook(nullptr);
    card = read_group_card(bot, Json { { "group_id", 5 } });
    EXPECT_EQ(card["group_id"], "");
    // A missing name becomes "Group", while the empty name above was kept.
    EXPECT_EQ(card["name"], "Group");
    EXPECT_EQ(card["summary"], "Group has no recent local rows.");

    // A whole room worker that dies gives the placeholder card.
    seed(Json::array({ room("a"), room("b") }));
    // Two room workers can reach the hook together; the atomic count lets exactly one of them see
    // 1 and die.
    std::atomic<int> cards_started { 0 };
    set_group_work_hook([&](std::string_view label) {
        if (label == "group card" && ++cards_started == 1)
            throw std::runtime_error("gone");
    });
    auto cards = read_group_cards(bot);
    ASSERT_TRUE(cards) << cards.error();
    ASSERT_EQ(cards->cards.size(), 2u);
    std::string const interrupted = R"({"kind":"join","summary":"Group status read was interrupted.",)"
                                    R"("status_source":"group_list + group_history + group_vote_list + group_broadcast_status",)"
                                    R"("error":"Group status read was interrupted."})";
    // Either room's worker may be the first to start; the other room's card
    // keeps its place.
    int placeholders = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        if (cards->cards[i].dump() == interrupted)
            ++placeholders;
        else
            EXPECT_EQ(cards->cards[i]["group_id"], i == 0 ? "a" : "b");
    }
    EXPECT_EQ(placeholders, 1);
}

}
}
