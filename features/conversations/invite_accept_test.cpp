#include "features/conversations/invite_accept.h"
#include "common/testing/temp_home.h"
#include "runtime/acquisition.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace quillmere::features::conversations {
namespace {

using common::Json;

// The accept and its read-back run against a stand-in daemon through the
// real request, every request they make written down on the way.
TEST(InviteAcceptWithReadback, OnlyTheAcceptMayStartTheRuntimeAndAFailedReadBackIsTriedOnceMore)
{
    quillmere::testing::TempHome home;
    auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
    ASSERT_TRUE(started) << started.error();
    auto record = daemon_link::registry_record_from_json((*started)->registry_record());
    ASSERT_TRUE(record) << record.error();

    struct Case {
        char const* name;
        char const* invite;
        int failing_checks;
        char const* readback_state;
        std::size_t requests;
    };
    Case const cases[] = {
        { "rejected", "not an invite", 0, "skipped", 1 },
        { "read back at once", "WXYZ-1234", 0, "available", 2 },
        { "second read answers", "WXYZ-1234", 1, "available", 3 },
        { "both reads fail", "WXYZ-1234", 2, "unavailable", 3 },
    };
    for (auto const& c : cases) {
        Json rules = Json::array();
        if (c.failing_checks > 0)
            rules.push_back(Json { { "path", "/api/v1/pairing/check" }, { "status", 503 }, { "body", Json::object() },
                                   { "times", c.failing_checks } });
        standin::testing::write_script(Json { { "rules", rules } });
        std::vector<std::tuple<std::string, std::string, bool>> made;
        auto answer = invite_accept_with_readback_ops(
            *record, c.invite,
            [&](std::string_view method, std::string_view path, std::optional<std::string> const& body,
                std::chrono::milliseconds limit, bool acquire) {
                made.emplace_back(std::string(method), std::string(path), acquire);
                return runtime::request_with_runtime_acquisition(*record, method, path, body, limit, acquire);
            });
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().to_json().dump();
        EXPECT_EQ((*answer)["check_readback"]["state"], c.readback_state) << c.name;
        ASSERT_EQ(made.size(), c.requests) << c.name;
        EXPECT_EQ(made[0], std::make_tuple(std::string("POST"), std::string("/api/v1/pairing/accept"), true)) << c.name;
        for (std::size_t i = 1; i < made.size(); ++i)
            EXPECT_EQ(made[i], std::make_tuple(std::string("GET"), std::string("/api/v1/pairing/check"), false))
                << c.name << " " << i;
    }
}

}
}
