#include "features/devices/operation_quota.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

namespace quillmere::features::devices {
namespace {

using common::Json;
using namespace std::chrono_literals;

TEST(OperationQuotaPath, KeepsUnreservedBytesAndEncodesTheRestInUpperCase)
{
    // The values are std::string so that the zero-byte row keeps its three bytes; a plain C string
    // would end after "a".
    struct {
        std::string value;
        char const* path;
    } const cases[] = {
        { "Msg-1_a.b~Z9", "/api/v1/official-account/operation?message_id=Msg-1_a.b~Z9" },
        { "a b/c", "/api/v1/official-account/operation?message_id=a%20b%2Fc" },
        { "x&message_id=y", "/api/v1/official-account/operation?message_id=x%26message_id%3Dy" },
        { "m\r\nHost: evil", "/api/v1/official-account/operation?message_id=m%0D%0AHost%3A%20evil" },
        { "\xc3\xa9", "/api/v1/official-account/operation?message_id=%C3%A9" },
        { std::string("a\0b", 3), "/api/v1/official-account/operation?message_id=a%00b" },
        { "\xff?#%", "/api/v1/official-account/operation?message_id=%FF%3F%23%25" },
        { "", "/api/v1/official-account/operation?message_id=" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(operation_quota_path_by("message_id", c.value), c.path) << c.value;
    EXPECT_EQ(operation_quota_path_by("operation_id", "op 1"), "/api/v1/official-account/operation?operation_id=op%201");
}

// The read against a stand-in daemon over its real socket.
class OperationQuotaReadTest : public ::testing::Test {
protected:
    // Declared before the daemon, so it exists when SetUp starts one and is destroyed after it, as
    // members go in reverse order.
    quillmere::testing::TempHome home;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;
    daemon_link::RegistryRecord record;

    void SetUp() override
    {
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        auto parsed = daemon_link::registry_record_from_json(daemon->registry_record());
        ASSERT_TRUE(parsed) << parsed.error();
        record = *parsed;
    }

    // The rule comes by value because the quota path is added to it before it is moved into a
    // script of just this one rule.
    static void script(Json rule)
    {
        rule["path"] = "/api/v1/official-account/operation";
        standin::testing::write_script(Json { { "rules", Json::array({ std::move(rule) }) } });
    }
};

TEST_F(OperationQuotaReadTest, AnswersStatusAndBodyAsTheDaemonGaveThem)
{
    auto path = operation_quota_path_by("message_id", "m 1");
    auto missing = read_operation_quota_at(record, path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    auto body = common::parse_json(missing->body);
    ASSERT_TRUE(body) << missing->body;
    EXPECT_EQ((*body)["error"]["code"], "not_found");

    // A body that is not JSON and has a space at both ends shows up any trimming or parsing on the
    // way.
    script(Json { { "status", 500 }, { "body_text", " broken " } });
    auto failed = read_operation_quota_at(record, path);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body, " broken ");

    auto requests = standin::testing::read_log("http");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["method"], "GET");
    EXPECT_EQ(requests.back()["target"], "/api/v1/official-account/operation?message_id=m%201");
    EXPECT_EQ(requests.back()["authorized"], true);
}

TEST_F(OperationQuotaReadTest, AnswersThatAreNotHttpGiveNoAnswer)
{
    auto path = operation_quota_path_by("message_id", "m1");
    // Bare line feeds and a missing Content-Length still make an answer, unlike the cases below,
    // which lack a blank line, a status code or any reply.
    script(Json { { "raw", "HTTP/1.1 200 OK\nContent-Type: application/json\n\n{\"a\":1}" } });
    auto bare = read_operation_quota_at(record, path);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 200);
    EXPECT_EQ(bare->body, "{\"a\":1}");

    struct {
        Json rule;
        char const* what;
    } const cases[] = {
        { Json { { "raw", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" } }, "no blank line" },
        { Json { { "raw", "hello\r\n\r\n{}" } }, "no status code" },
        { Json { { "close", true } }, "hung up" },
        { Json { { "stall", true } }, "never answers" },
    };
    // The limit of 300 ms keeps the stalled case from waiting the default five seconds.
    for (auto const& c : cases) {
        script(c.rule);
        EXPECT_FALSE(read_operation_quota_at(record, path, 300ms)) << c.what;
    }
    // The record is unchanged, so the read still aims at the stopped daemon.
    daemon->stop();
    EXPECT_FALSE(read_operation_quota_at(record, path)) << "not serving";
}

}
}
