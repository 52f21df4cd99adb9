// A command that acts on one orvik among a hundred, one of whose daemons
// never answers: the command costs its own exchange and its orvik's duty
// question (its row is the whole roster's row) and nothing else. No other
// daemon is asked anything, so the stalled one cannot hold it up.

#include "daemon_link/projection_snapshot.h"
#include "features/conversations/contact_history.h"
#include "features/groups/group_frame.h"
#include "common/json_text.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using common::Json;

constexpr int kOrviks = 100;

class OneOrvikLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto const* id : { "target", "stuck" }) {
            standin::testing::StandinOptions options;
            options.orvik_id = id;
            auto daemon = standin::testing::StandinDaemon::start(options);
            ASSERT_TRUE(daemon) << daemon.error();
            m_daemons.push_back(std::move(*daemon));
        }
        // The stuck daemon reads every request and never answers.
        standin::testing::write_script(Json { { "rules", { Json { { "orvik", "stuck" }, { "stall", true } } } } });
        std::vector<Json> records;
        for (int i = 0; i < kOrviks - 2; ++i) {
            auto record = m_daemons[0]->registry_record();
            record["orvik_id"] = "o" + std::to_string(i);
            record["ipc_endpoint"] = (daemon_link::orvik_root_dir() / ("absent-" + std::to_string(i) + ".sock")).string();
            records.push_back(std::move(record));
        }
        records.insert(records.begin() + 10, m_daemons[1]->registry_record());
        records.push_back(m_daemons[0]->registry_record());
        standin::testing::write_registry(records);
    }

    std::size_t logged() const { return standin::testing::read_log("http").size(); }

    quillmere::testing::TempHome m_home;
    std::vector<std::unique_ptr<standin::testing::StandinDaemon>> m_daemons;
    daemon_link::ProjectionLive m_live;
};

TEST_F(OneOrvikLookup, AContactHistoryReadAsksOnlyItsOwnDaemon)
{
    for (int round = 0; round < 3; ++round) {
        auto before = logged();
        auto history = features::conversations::contact_history_blocking(m_live, "target", "c1", "");
        ASSERT_TRUE(history) << history.error().legacy_message;
        // The history is written for the page as text; read it as the page does.
        auto text = common::prewritten_json_text(*history);
        ASSERT_TRUE(text);
        auto answer = common::parse_json(*text);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["orvik_id"], "target");
        // Two exchanges in the daemons' log, both with the target: the
        // lookup's duty question, then the read itself.
        auto lines = standin::testing::read_log("http");
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_EQ(lines[before]["orvik"], "target");
        EXPECT_EQ(lines[before]["target"], "/api/v1/owner-line/duty");
        EXPECT_EQ(lines.back()["orvik"], "target");
        EXPECT_EQ(lines.back().value("tool", ""), "message_history");
    }
}

TEST_F(OneOrvikLookup, GroupLookupAsksOnlyItsOwnDaemon)
{
    auto before = logged();
    auto orvik = features::groups::group_orvik_for(m_live, " target ");
    ASSERT_TRUE(orvik) << orvik.error();
    EXPECT_EQ(orvik->orvik_id, "target");
    EXPECT_EQ(orvik->record.ipc_endpoint, m_daemons[0]->endpoint());
    auto lines = standin::testing::read_log("http");
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back()["orvik"], "target");
    EXPECT_EQ(lines.back()["target"], "/api/v1/owner-line/duty");
    EXPECT_EQ(features::groups::group_orvik_for(m_live, "ghost").error(), "That ORvik is not available on this device.");
}

}
}
