#include "features/groups/group_metadata.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

namespace quillmere::features::groups {
namespace {

// The constant of this name in group_metadata.cpp is local to that file, so this copy has to match
// its text exactly.
constexpr char kNotConfirmed[] = "The room didn't confirm the change. Nothing was saved — try again.";

// A room details change answered by a stand-in daemon whose answer text is
// scripted byte for byte, so that a key can stand in it twice.
class GroupMetadataTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the daemon goes away before the home it was
    // started under.
    quillmere::testing::TempHome home;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;
    daemon_link::RegistryRecord record;

    void SetUp() override
    {
        // A failed ASSERT here ends SetUp and keeps the test body from running with a null daemon.
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        auto read = daemon_link::registry_record_from_json(daemon->registry_record());
        ASSERT_TRUE(read) << read.error();
        record = *read;
    }

    // The request names room "g" whatever the text says, so an answer has to name "g" to be
    // accepted.
    std::expected<Json, std::string> answered(std::string const& text)
    {
        standin::testing::write_script(Json { { "rules", Json::array({ Json {
                                                             { "path", "/api/v1/tool/group_rename" },
                                                             { "body_text", text } } }) } });
        return group_metadata_update_via_record(record, "g", "group_rename",
                                                Json { { "group_id", "g" }, { "name", "Offsite" } });
    }
};

TEST_F(GroupMetadataTest, AnAcceptanceThatGivesAFieldTwiceProvesNothing)
{
    // The group_id is left out so that a case can write that key itself, once, twice or with
    // another room.
    constexpr char kFields[] = R"("state":"applied","revision":4,"inner_message_id":"m","recipients":1)";
    struct Case {
        char const* name;
        std::string text;
        std::optional<std::string> accepted; // the answer, or the sentence when nullopt
    };
    Case const cases[] = {
        { "plain", std::string(R"({"data":{"group_id":"g",)") + kFields + "}}",
          R"({"group_id":"g","state":"applied","revision":4,"inner_message_id":"m","recipients":1})" },
        { "a repeat outside data", std::string(R"({"ok":true,"data":{"group_id":"g",)") + kFields + R"(},"ok":true})",
          std::nullopt },
        { "revision 0 then 4", R"({"data":{"group_id":"g","state":"applied","revision":0,"revision":4,"inner_message_id":"m","recipients":1}})",
          std::nullopt },
        { "another room then this one", std::string(R"({"data":{"group_id":"other","group_id":"g",)") + kFields + "}}",
          std::nullopt },
        { "the same value twice", std::string(R"({"data":{"group_id":"g","group_id":"g",)") + kFields + "}}",
          std::nullopt },
        { "data given twice", std::string(R"({"data":{"group_id":"other",)") + kFields + R"(},"data":{"group_id":"g",)"
                                  + kFields + "}}",
          std::nullopt },
        { "a key spelt with an escape", std::string(R"({"d\u0061ta":{"group_id":"g",)") + kFields + "}}",
          R"({"group_id":"g","state":"applied","revision":4,"inner_message_id":"m","recipients":1})" },
    };
    for (auto const& c : cases) {
        auto answer = answered(c.text);
        if (c.accepted) {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error();
            EXPECT_EQ(answer->dump(), *c.accepted) << c.name;
        } else {
            // If a refused case is accepted after all, its dumped answer takes the place of the
            // sentence, so the failure output shows what got through.
            EXPECT_EQ(answer ? answer->dump() : answer.error(), kNotConfirmed) << c.name;
        }
    }
}

}
}
