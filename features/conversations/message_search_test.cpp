#include "features/conversations/message_search.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::features::conversations {
namespace {

TEST(MessageSearch, EffectiveLimitIsBetweenOneAndFour)
{
    EXPECT_EQ(effective_search_limit(std::nullopt), 4u);
    EXPECT_EQ(effective_search_limit(0), 1u);
    EXPECT_EQ(effective_search_limit(2), 2u);
    EXPECT_EQ(effective_search_limit(10), 4u);
}

TEST(MessageSearch, RowsAreShapedAndFiltered)
{
    Json payload { { "results",
                     Json::array({ Json { { "message_id", "m1" }, { "contact_id", "c" }, { "match_snippet", "  " } },
                                   Json { { "message_id", "m2" }, { "contact_id", "c" }, { "source", "journal" } },
                                   Json { { "message_id", "m3" }, { "contact_id", "c" }, { "source", "" },
                                          { "match_snippet", " hi " }, { "direction", 3 }, { "created_at", "x" } },
                                   Json { { "message_id", "m4" }, { "contact_id", "" } },
                                   Json { { "message_id", 5 }, { "contact_id", "c" } } }) } };
    auto rows = message_search_rows("o", payload);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].dump(),
              R"({"orvik_id":"o","message_id":"m1","contact_id":"c","direction":"","match_snippet":"","created_at":null,"source":"messages"})");
    EXPECT_EQ(rows[1]["match_snippet"], " hi ");
    EXPECT_EQ(rows[1]["direction"], "");
    EXPECT_EQ(rows[1]["created_at"], "x");
    EXPECT_TRUE(message_search_rows("o", Json { { "results", "none" } }).empty());
    EXPECT_TRUE(message_search_rows("", payload).empty());
}

TEST(MessageSearch, MergeOrdersDedupesAndCuts)
{
    auto row = [](char const* orvik, char const* id, Json at) {
        return Json { { "orvik_id", orvik }, { "message_id", id }, { "created_at", at } };
    };
    auto ids = [](Json const& rows) {
        std::vector<std::string> out;
        for (auto const& r : rows)
            out.push_back(r["orvik_id"].get<std::string>() + "/" + r["message_id"].get<std::string>() + "@"
                          + r["created_at"].dump());
        return out;
    };
    auto merged = finalize_message_search_rows(
        Json::array({ row("b", "m1", 5), row("a", "m1", 5), row("a", "m1", 9), row("a", "m0", 5), row("c", "x", "7"),
                      row("c", "y", 1.5) }),
        10);
    // Same message from two orviks stays twice; the same pair keeps its newer
    // row; a non-integer time counts as 0.
    EXPECT_EQ(ids(merged), (std::vector<std::string> { "a/m1@9", "a/m0@5", "b/m1@5", "c/x@\"7\"", "c/y@1.5" }));
    EXPECT_EQ(finalize_message_search_rows(merged, 2).size(), 2u);
}

// Against nine stand-ins: every search is held until eight have arrived, so
// the log's order shows the batches without timing anything. A first batch
// of fewer than eight never gets an answer; a ninth sent with the eight
// arrives before they are let go.
TEST(MessageSearch, NineOrviksAreSearchedAsABatchOfEightThenOne)
{
    quillmere::testing::TempHome home;
    std::vector<std::unique_ptr<standin::testing::StandinDaemon>> daemons;
    std::vector<Json> records;
    for (int i = 1; i <= 9; ++i) {
        auto daemon = standin::testing::StandinDaemon::start({ .orvik_id = "o" + std::to_string(i) });
        ASSERT_TRUE(daemon) << daemon.error();
        records.push_back((*daemon)->registry_record());
        daemons.push_back(std::move(*daemon));
    }
    standin::testing::write_registry(records);
    standin::testing::write_script(Json { { "rules", Json::array({ Json {
        { "tool", "message_search" }, { "hold_until_arrivals", 8 }, { "delay_ms", 100 } } }) } });

    daemon_link::ProjectionLive live;
    // Long enough for a starved machine to send eight, unlike the owner's 3 s.
    auto answer = message_search_blocking(live, "hello", std::nullopt, std::chrono::seconds(30));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["searched_orviks"], 9);
    EXPECT_EQ((*answer)["failed_orviks"], 0);

    // A: a search arrived; R: one was let go, just before its answer.
    std::string order;
    for (auto const& line : standin::testing::read_log())
        if (line.value("tool", "") == "message_search")
            order += line.value("kind", "") == "released" ? 'R' : 'A';
    EXPECT_EQ(order, std::string(8, 'A') + std::string(8, 'R') + "AR");
}

}
}
