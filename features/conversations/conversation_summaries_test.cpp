// The summaries read against the stand-in's command line.

#include "features/conversations/conversation_rows.h"
#include "features/conversations/conversation_summaries.h"
#include "common/json_text.h"
#include "common/json.h"
#include "common/testing/temp_home.h"
#include "runtime/agentd_runner.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

namespace quillmere::features::conversations {
namespace {

// Successive listings reuse what earlier ones built from the same bytes;
// every answer and every listed digest is still the one built afresh.
TEST(ConversationSummaries, ListingsThatChangeLittleAnswerAsIfBuiltAfresh)
{
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    auto record = [](std::string orvik, std::string id, int unread) {
        return Json { { "identity", orvik }, { "kind", "contact" }, { "conversation_id", id }, { "display_name", id },
                      { "owner_unread_count", unread } };
    };
    Json base { { "conversations", Json::array({ record("a", "c1", 1), record("a", "c2", 0), record("b", "c3", 4),
                                                 Json { { "identity", "b" }, { "kind", "direct" } } }) },
                { "direct", Json::array({ Json { { "identity", "a" }, { "owner_unread", 2 } } }) },
                { "sources", Json::array({ Json { { "orvik_id", "c" } } }) } };
    auto changed = base;
    changed["conversations"][1]["owner_unread_count"] = 5;
    changed["conversations"].push_back(record("a", "c1", 1)); // the same bytes twice
    auto moved = changed;
    std::swap(moved["conversations"][0], moved["conversations"][2]);
    auto nested = [](int levels) { // a record `levels` deep, itself counted
        return "{\"identity\":\"a\",\"kind\":\"contact\",\"conversation_id\":\"deep\",\"x\":"
            + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    auto const kept = base.dump();
    auto const record_bytes = record("a", "c1", 1).dump();
    std::vector<std::string> listings {
        kept,
        kept,
        changed.dump(),
        moved.dump(),
        // White space between tokens, escapes in a key and in a text.
        " { \"conver\\u0073ations\" : [ {\"identity\":\"a\",\"kind\":\"contact\",\"conversation_id\":\"c\\\"1\"} ] ,"
        "\"direct\":[],\"sources\":null}\n",
        R"({"conversations":[{"identity":"a","kind":"group","conversation_id":"g]"}],"conversations":[]})",
        "[]",
        kept,
        // Known records beside a fault elsewhere: the listing fails as a
        // whole, with the reader's own words.
        "{\"conversations\":[" + record_bytes + ",{\"identity\":\"a\",}]}",
        "{\"conversations\":[" + record_bytes + ",]}",
        "{\"conversations\":[" + record_bytes + "],\"sources\":[1,]}",
        "{\"conversations\":[" + record_bytes + "],\"other\":{\"x\":}}",
        "{\"conversations\":[" + record_bytes + "]} x",
        "{\"conversations\":[" + record_bytes + "],}",
        "{\"conversations\":[" + record_bytes + " " + record_bytes + "]}",
        kept,
        // As deep as a listing may go, and one level deeper.
        "{\"conversations\":[" + record_bytes + "," + nested(510) + "]}",
        "{\"conversations\":[" + record_bytes + "," + nested(511) + "]}",
        "{\"sources\":" + std::string(511, '[') + std::string(511, ']') + "}",
        "{\"sources\":" + std::string(512, '[') + std::string(512, ']') + "}",
        // Elements that are no records, and empty lists with room inside.
        "{\"conversations\":[ ],\"direct\":[1, true ,null,\"a\",{\"identity\":\"a\"}],\"sources\":[{\"orvik_id\":7}]}",
        "{ }",
        kept,
    };
    for (auto const& text : listings) {
        standin::testing::write_script(Json { { "rules",
                                                { Json { { "cli", Json::array({ "orvik", "conversations" }) },
                                                         { "stdout", text } } } } });
        auto answer = conversation_summaries_blocking(true);
        auto whole = runtime::parse_agentd_answer(text, "conversation summaries");
        if (!whole) {
            ASSERT_FALSE(answer) << text;
            EXPECT_EQ(answer.error().legacy_message, whole.error()) << text;
            continue;
        }
        ASSERT_TRUE(answer) << text << ": " << answer.error().legacy_message;
        // Written once as the page's text, it reads as the rows built whole.
        auto written = common::prewritten_json_text(*answer);
        ASSERT_TRUE(written) << text;
        auto page = common::parse_json(*written);
        ASSERT_TRUE(page) << *written;
        auto fresh = conversation_summaries_payload(*whole, 0);
        EXPECT_EQ((*page)["conversations"], fresh["conversations"]) << text;
        EXPECT_EQ((*page)["direct"], fresh["direct"]) << text;
        EXPECT_EQ((*page)["sources"], fresh["sources"]) << text;
        EXPECT_EQ(CONVERSATION_LISTED_ACTIVITY().copy(), listed_activity_digests(*whole)) << text;
    }
}

}
}
