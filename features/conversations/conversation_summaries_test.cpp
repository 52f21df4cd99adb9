// The summaries read against the stand-in's command line.

#include "features/conversations/conversation_rows.h"
#include "features/conversations/conversation_summaries.h"
#include "common/json.h"
#include "common/testing/temp_home.h"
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
    std::vector<std::string> listings {
        base.dump(),
        base.dump(),
        changed.dump(),
        moved.dump(),
        // White space between tokens, escapes in a key and in a text.
        " { \"conver\\u0073ations\" : [ {\"identity\":\"a\",\"kind\":\"contact\",\"conversation_id\":\"c\\\"1\"} ] ,"
        "\"direct\":[],\"sources\":null}\n",
        R"({"conversations":[{"identity":"a","kind":"group","conversation_id":"g]"}],"conversations":[]})",
        "[]",
    };
    for (auto const& text : listings) {
        standin::testing::write_script(Json { { "rules",
                                                { Json { { "cli", Json::array({ "orvik", "conversations" }) },
                                                         { "stdout", text } } } } });
        auto answer = conversation_summaries_blocking(true);
        ASSERT_TRUE(answer) << text;
        auto parsed = *common::parse_json(text);
        auto fresh = conversation_summaries_payload(parsed, 0);
        EXPECT_EQ((*answer)["conversations"], fresh["conversations"]) << text;
        EXPECT_EQ((*answer)["direct"], fresh["direct"]) << text;
        EXPECT_EQ((*answer)["sources"], fresh["sources"]) << text;
        EXPECT_EQ(CONVERSATION_LISTED_ACTIVITY().copy(), listed_activity_digests(parsed)) << text;
    }
}

}
}
