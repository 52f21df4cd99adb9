// The account bridge against the stand-in daemon's helper: the input rules,
// the request numbers, the shaping of answers and refusals, and what a
// broken exchange does to the helper.

#include "features/devices/account_bridge.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::features::devices {
namespace {

using common::Json;
namespace account = official_account;

// The figures add up: 30'000'000 committed, 10'000'000 reserved and 60'000'000 available make the
// limit of 100'000'000. A test that wants a broken allowance changes one of them.
Json const kQuota { { "limit_bytes", 100'000'000 }, { "committed_bytes", 30'000'000 }, { "reserved_bytes", 10'000'000 },
                    { "available_bytes", 60'000'000 }, { "quota_generation", 4 }, { "policy_revision", 2 } };

// Merges by JSON merge patch, so nested objects merge key by key and a null in the patch would
// remove its key. The base comes by value, which leaves kQuota as it is.
Json with(Json base, Json const& patch)
{
    base.merge_patch(patch);
    return base;
}

// A reply body whose times agree: 1'700'000'000 falls in day 19'675, and the reset is the first
// second of the day after, 19'676 * 86'400 = 1'700'006'400. Each given field replaces the whole
// top-level value, and a null stays in the body as null, which the case without an address relies
// on.
Json snapshot(Json fields = Json::object())
{
    Json body { { "state", "active" }, { "masked_email", "o***@example.com" }, { "server_unix_secs", 1'700'000'000 },
                { "utc_day", 19'675 }, { "resets_at_unix_secs", 19'676 * 86'400 }, { "daily_limit_points", 10 },
                { "debited_points", 1 }, { "allocated_to_connections_points", 0 }, { "password_set", true },
                { "send_quota", kQuota }, { "plan_note", "skipped" } };
    for (auto const& [key, value] : fields.items())
        body[key] = value;
    return body;
}

// Gives each test its own control directory, through which it scripts the helper and reads back
// what the helper was asked. `home` must stay declared before `control`, which is built from it.
// TearDown runs before the members are destroyed, so the helper is ended while its directory and
// environment variable still exist.
class AccountBridgeTest : public ::testing::Test {
protected:
    testing::TempHome home;
    std::filesystem::path control = home.path() / "standin-control";
    std::optional<testing::ScopedEnv> control_env;

    void SetUp() override
    {
        std::filesystem::create_directories(control);
        control_env.emplace("QUILLMERE_STANDIN_DIR", control.string());
        // The bridge's state belongs to the process, not to the fixture. A helper left running
        // would go on with its old numbering, and the tests count on the first request being
        // number 1.
        account::shutdown();
        account::set_helper_locator([] { return std::optional(testing::bin_dir() / "quillmere-agentd"); });
    }
    void TearDown() override
    {
        account::shutdown();
        account::set_helper_locator(nullptr);
    }

    // Each call replaces the whole file, so rules of an earlier call do not linger. The temporary
    // stream closes at the end of the statement, which puts the rules on disk before the next
    // request. The keys are operation names.
    void script(Json rules) { std::ofstream(control / "official-account.json") << rules.dump(); }

    // The request lines the helper has logged, oldest first. Without a log file the stream fails
    // at once and the list is empty, which is how a test sees that no helper was asked.
    std::vector<Json> asked()
    {
        std::vector<Json> lines;
        std::ifstream in(control / "official-account.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(Json::parse(line));
        return lines;
    }
};

TEST_F(AccountBridgeTest, InputOutsideTheOperationsRulesIsRefusedBeforeAnyHelperStarts)
{
    struct Case {
        char const* operation;
        Json input;
    };
    // Covers an operation name in the wrong case, a key the operation does not take, input that is
    // no object, an address that is missing, empty, not text or too long, an over-long password,
    // and password operations given the wrong key.
    std::vector<Case> const cases {
        { "Status", Json::object() },
        { "status", Json { { "x", "y" } } },
        { "status", Json(nullptr) },
        { "start", Json::object() },
        { "start", Json { { "email", "" } } },
        { "start", Json { { "email", 5 } } },
        { "start", Json { { "email", "a@b.c" }, { "code", "1" } } },
        { "start", Json { { "email", std::string(255, 'a') } } },
        { "passwordSignIn", Json { { "email", "a@b.c" }, { "password", std::string(4'097, 'p') } } },
        { "passwordSet", Json { { "current_password", "old" } } },
        { "passwordRemove", Json { { "new_password", "n" } } },
    };
    for (auto const& one : cases) {
        auto answer = account::request(one.operation, one.input);
        ASSERT_FALSE(answer.has_value()) << one.operation << " " << one.input.dump();
        EXPECT_EQ(answer.error(), account::error("invalid_request")) << one.operation << " " << one.input.dump();
    }
    // The code `invalid_request` alone would not show where the refusal was made; the empty log
    // shows that no request line went out.
    EXPECT_TRUE(asked().empty()) << "no helper was asked";
}

TEST_F(AccountBridgeTest, StatusAnswersTheSnapshotInItsOwnOrderWithTheReplyFlags)
{
    // The string "true" stands where a boolean belongs, to show that the flag is not set by just
    // any value.
    script(Json { { "status", Json { { "status", 200 }, { "body", snapshot(Json { { "pending_challenge", "true" },
                                                                                    { "merged_by_phone", false } }) } } } });
    auto answer = account::request("status", Json::object());
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    std::vector<std::string> keys;
    for (auto const& [key, value] : answer->items())
        keys.push_back(key);
    // The snapshot's twelve keys come first, then the three reply flags. `waiting_position` and
    // `error` appear although the body lacks them, and the body's `plan_note` is gone. Comparing a
    // list of keys checks their order too.
    EXPECT_EQ(keys, (std::vector<std::string> { "state", "masked_email", "server_unix_secs", "utc_day",
                                                "resets_at_unix_secs", "daily_limit_points", "debited_points",
                                                "allocated_to_connections_points", "waiting_position", "password_set",
                                                "error", "send_quota", "pending_challenge", "sign_in_again",
                                                "merged_by_phone" }));
    EXPECT_EQ((*answer)["send_quota"]["available_bytes"], 60'000'000);
    EXPECT_TRUE((*answer)["send_quota"]["scheduled_change"].is_null());
    EXPECT_EQ((*answer)["pending_challenge"], false) << "only the boolean true counts";
    EXPECT_EQ((*answer)["merged_by_phone"], false);

    ASSERT_TRUE(account::request("status", Json::object()).has_value());
    auto lines = asked();
    ASSERT_EQ(lines.size(), 2u);
    // Comparing the whole line also shows that an empty input adds no key to the request.
    EXPECT_EQ(lines[0], (Json { { "id", 1 }, { "operation", "status" } }));
    EXPECT_EQ(lines[1]["id"], 2) << "one helper serves both, numbering on";
}

TEST_F(AccountBridgeTest, AnAllowanceThatDoesNotHoldTogetherIsDroppedAndAContradictionIsRefused)
{
    // `read` tells whether the call succeeds at all; `quota` tells whether `send_quota` survives,
    // and is looked at only when it does.
    struct Case {
        char const* name;
        Json fields;
        bool read;
        bool quota;
    };
    // The first five bodies are read, and only the whole one keeps its allowance. The reset is one
    // second late; 30'000'000 + 10'000'000 + 1 misses the limit; the notice names day 19'600 while
    // the snapshot is of day 19'675. The last three contradict themselves or hold a bad count, so
    // the entire answer is refused.
    std::vector<Case> const cases {
        { "whole", Json::object(), true, true },
        { "waitlisted", Json { { "state", "waitlisted" } }, true, false },
        { "reset time off the day", Json { { "resets_at_unix_secs", 19'676 * 86'400 + 1 } }, true, false },
        { "figures that do not add up", Json { { "send_quota", with(kQuota, Json { { "available_bytes", 1 } }) } },
          true, false },
        { "a notice for another day",
          Json { { "send_quota", with(kQuota, Json { { "last_change", Json { { "notice_ref", "n-1" },
            { "kind", "raised" }, { "recorded_at_unix_secs", 1 }, { "effective_utc_day", 19'600 },
            { "limit_bytes_before", 1 }, { "limit_bytes_after", 2 }, { "quota_generation", 4 } } } }) } },
          true, false },
        { "a password without an address", Json { { "masked_email", nullptr } }, false, false },
        { "a waiting place while active", Json { { "waiting_position", 3 } }, false, false },
        { "a negative count", Json { { "debited_points", -1 } }, false, false },
    };
    for (auto const& one : cases) {
        script(Json { { "status", Json { { "status", 200 }, { "body", snapshot(one.fields) } } } });
        auto answer = account::request("status", Json::object());
        EXPECT_EQ(answer.has_value(), one.read) << one.name;
        if (answer)
            EXPECT_EQ(!(*answer)["send_quota"].is_null(), one.quota) << one.name;
        else
            EXPECT_EQ(answer.error(), account::error("service_unavailable")) << one.name;
    }
    // Eight cases make eight requests. A last number of 8 means one helper answered them all; a
    // restart along the way would have begun again at 1.
    EXPECT_EQ(asked().back()["id"], static_cast<int>(cases.size())) << "an unreadable body keeps the helper";
}

TEST_F(AccountBridgeTest, ARefusalCarriesTheServiceErrorAndABrokenReplyStartsAFreshHelper)
{
    script(Json { { "status", Json { { "status", 404 }, { "body", Json { { "error", Json { { "code", "revoked" } } } } } } } });
    auto refused = account::request("status", Json::object());
    ASSERT_FALSE(refused.has_value());
    // A refusal by the service carries the reply flags next to the error, unlike the bridge's own
    // errors, which are compared with `error()` alone.
    EXPECT_EQ(refused.error(), (Json { { "error", Json { { "code", "revoked" }, { "retry_after_secs", nullptr },
                                                         { "resets_at_unix_secs", nullptr } } },
                                       { "pending_challenge", false }, { "sign_in_again", false } }));

    // The status request will be number 2 on this helper, so a reply with id 7 does not belong to
    // it. The rule for `close` is written now and meets the fresh helper, where the request is
    // number 1 and the reply says 3.
    script(Json { { "status", Json { { "reply_line", R"({"id":7,"status":200,"body":{}})" } } },
                  { "close", Json { { "reply_line", R"({"id":3,"status":600,"body":{}})" } } } });
    auto wrong_id = account::request("status", Json::object());
    ASSERT_FALSE(wrong_id.has_value());
    EXPECT_EQ(wrong_id.error(), account::error("service_unavailable"));
    auto closing = account::request("close", Json { { "email_reverification", "123456" } });
    ASSERT_FALSE(closing.has_value());
    EXPECT_EQ(closing.error(), account::error("service_unavailable", true)) << "a close that may have happened says so";
    auto lines = asked();
    // The numbers run 1, 2, 1: the refusal kept the helper, the wrong id ended it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["id"], 2);
    EXPECT_EQ(lines[2]["id"], 1) << "the broken exchange ended its helper; the next one numbers from 1";
}

TEST_F(AccountBridgeTest, WithoutTheDaemonBesideTheApplicationTheProtocolIsUnsupported)
{
    // Two different failures: no path at all means the protocol is unsupported, while a path where
    // nothing can be started means the service is unavailable. The second locator captures the
    // fixture, so it must be replaced before the fixture goes, as TearDown does.
    account::set_helper_locator([] { return std::optional<std::filesystem::path>(); });
    auto answer = account::request("status", Json::object());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), account::error("unsupported_protocol"));
    account::set_helper_locator([this] { return std::optional(home.path() / "missing-agentd"); });
    answer = account::request("status", Json::object());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), account::error("service_unavailable"));
}

// The times run in order: created, last used, expiring. Each row made here claims to be the
// current device, so two of them in one list contradict each other.
Json current_device(char const* ref)
{
    return Json { { "device_ref", ref }, { "created_at_unix_secs", 1'699'990'000 },
                  { "last_used_at_unix_secs", 1'700'000'000 }, { "expires_at_unix_secs", 1'702'000'000 },
                  { "is_current", true }, { "let_in_by_you", false }, { "join_ref", nullptr } };
}

TEST_F(AccountBridgeTest, ADevicesAnswerIsValidatedAndNamesItsNoticeScope)
{
    Json const list { { "server_unix_secs", 1'700'000'000 }, { "devices", Json::array({ current_device("dev_current_01") }) },
                      { "you_can_remove_others", true }, { "sign_in_again", true } };
    script(Json { { "devices", Json { { "status", 200 }, { "body", list } } } });
    auto answer = account::request("devices", Json::object());
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ((*answer)["notice_scope"], "c615ca9a96883de0c69d7a6df725697a");
    EXPECT_EQ((*answer)["devices"][0]["join_ref"], nullptr);
    EXPECT_EQ((*answer)["sign_in_again"], true);
    std::vector<std::string> keys;
    for (auto const& [key, value] : answer->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "server_unix_secs", "devices", "you_can_remove_others", "notice_scope",
                                                "pending_challenge", "sign_in_again" }));

    // Works on a copy, so the second current device is the only difference from the list accepted
    // above.
    auto two_current = list;
    two_current["devices"].push_back(current_device("dev_current_02"));
    script(Json { { "devices", Json { { "status", 200 }, { "body", two_current } } } });
    auto refused = account::request("devices", Json::object());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), account::error("service_unavailable"));
    ASSERT_TRUE(account::request("status", Json::object()).has_value());
    EXPECT_EQ(asked().back()["id"], 3) << "an answer failing its checks keeps the helper";
}

TEST_F(AccountBridgeTest, AReplyLineHoldsAtMost8192BytesWithItsLineFeed)
{
    // A snapshot reply padded (with a key the snapshot skips) to `size` bytes
    // with its line feed, answering request `id`.
    auto padded = [](std::uint64_t id, std::size_t size) {
        Json reply { { "id", id }, { "status", 200 }, { "body", snapshot(Json { { "pad", "" } }) } };
        // Measures the reply with an empty pad, plus one for the line feed that the returned text
        // leaves out. An 'x' needs no escaping, so each adds exactly one byte: a bare size of 500
        // would take 7'692 of them to reach 8'192. `size` must not be below `bare`, or the
        // unsigned difference wraps.
        auto const bare = reply.dump().size() + 1;
        reply["body"]["pad"] = std::string(size - bare, 'x');
        auto line = reply.dump();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a lambda that returns one.
        EXPECT_EQ(line.size() + 1, size);
        return line;
    };
    script(Json { { "status", Json { { "reply_line", padded(1, 8'192) } } } });
    EXPECT_TRUE(account::request("status", Json::object()).has_value()) << "8,192 bytes are read";
    // Carries id 2, the right number for the second request, so that the one extra byte is the
    // only thing wrong with the line.
    script(Json { { "status", Json { { "reply_line", padded(2, 8'193) } } } });
    auto too_long = account::request("status", Json::object());
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), account::error("service_unavailable"));
    script(Json::object());
    EXPECT_TRUE(account::request("status", Json::object()).has_value());
    auto lines = asked();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["id"], 1) << "the over-long line ended its helper";
}

TEST_F(AccountBridgeTest, ABrokenReplyOrAnEndedHelperFailsTheExchangeAndTheNextStartsAfresh)
{
    struct Case {
        char const* name;
        Json rule;
    };
    // Each reply line has the right id and a proper body and breaks a single rule, so a failure
    // points at that rule. The last case sends no reply, because the helper exits.
    std::vector<Case> const cases {
        { "id twice", Json { { "reply_line", R"({"id":1,"id":1,"status":200,"body":{"completed":true}})" } } },
        { "status 199", Json { { "reply_line", R"({"id":1,"status":199,"body":{"completed":true}})" } } },
        { "another key", Json { { "reply_line", R"({"id":1,"status":200,"body":{"completed":true},"x":1})" } } },
        { "helper gone", Json { { "exit", true } } },
    };
    for (auto const& one : cases) {
        // The scripted lines all answer id 1, so each case needs a new helper. It is ended before
        // its log is removed, so nothing is still writing there.
        account::shutdown();
        std::filesystem::remove(control / "official-account.log");
        script(Json { { "logout", one.rule } });
        auto answer = account::request("logout", Json::object());
        ASSERT_FALSE(answer.has_value()) << one.name;
        EXPECT_EQ(answer.error(), account::error("service_unavailable")) << one.name;
        ASSERT_TRUE(account::request("status", Json::object()).has_value()) << one.name;
        // Had the helper survived the broken exchange, this status request would be number 2.
        EXPECT_EQ(asked().back()["id"], 1) << one.name << ": a fresh helper";
    }
}

TEST_F(AccountBridgeTest, AReplyTooLateIsNeverTakenForTheNextRequest)
{
    // The reply comes after 1'500 ms and the wait ends after 300 ms, so the completion is still on
    // its way when the bridge gives up.
    account::set_reply_wait(std::chrono::milliseconds(300));
    script(Json { { "close", Json { { "delay_ms", 1'500 }, { "body", Json { { "completed", true } } } } } });
    auto closing = account::request("close", Json { { "email_reverification", "12345678" } });
    // Put back before the first ASSERT, which would leave the test early and pass the short wait
    // on to later tests. The status request below also needs the full wait.
    account::set_reply_wait(std::chrono::seconds(30));
    ASSERT_FALSE(closing.has_value());
    EXPECT_EQ(closing.error(), account::error("service_unavailable", true)) << "its outcome cannot be told";
    auto status = account::request("status", Json::object());
    ASSERT_TRUE(status.has_value()) << status.error().dump();
    EXPECT_EQ((*status)["state"], "active") << "its own answer, not the late completion";
    // Number 1 shows that the late helper was replaced, which is what keeps its answer away from
    // this request.
    EXPECT_EQ(asked().back()["id"], 1);
}

TEST_F(AccountBridgeTest, OfTwoCallsAtOnceTheSecondIsRateLimited)
{
    // The refresh is answered only once the second call has been made.
    script(Json { { "refresh", Json { { "hold_until_file", "second-call-made" } } } });
    std::thread slow([] { (void)account::request("refresh", Json::object()); });
    // Until the helper has the refresh (a helper that never gets it fails
    // the checks below rather than hanging the program).
    for (int i = 0; i < 12'000 && asked().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto busy = account::request("status", Json::object());
    // Releases the held refresh. It must come before the join, which would otherwise wait until
    // the refresh runs out of time.
    std::ofstream(control / "second-call-made") << "";
    slow.join();
    // Checked only after the join: a failed ASSERT returns, and destroying a thread that is still
    // joinable ends the program.
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), account::error("rate_limited"));
}

TEST_F(AccountBridgeTest, TheStandInsAccountSignsInWithTheCodeAndOutAgain)
{
    auto guest = account::request("status", Json::object());
    ASSERT_TRUE(guest.has_value()) << guest.error().dump();
    EXPECT_EQ((*guest)["state"], "active");
    EXPECT_TRUE((*guest)["masked_email"].is_null());
    auto started = account::request("start", Json { { "email", "owner@example.com" } });
    ASSERT_TRUE(started.has_value()) << started.error().dump();
    EXPECT_EQ((*started)["outcome"], "started");
    EXPECT_EQ((*started)["pending_challenge"], true);
    auto wrong = account::request("verify", Json { { "code", "87654321" } });
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error()["error"]["code"], "invalid_proof");
    auto signed_in = account::request("verify", Json { { "code", "12345678" } });
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error().dump();
    EXPECT_EQ((*signed_in)["masked_email"], "o***@example.com");
    EXPECT_FALSE((*signed_in)["send_quota"].is_null());
    auto devices = account::request("devices", Json::object());
    ASSERT_TRUE(devices.has_value()) << devices.error().dump();
    EXPECT_EQ((*devices)["devices"].size(), 1u);
    EXPECT_EQ((*devices)["notice_scope"], "c615ca9a96883de0c69d7a6df725697a");
    ASSERT_TRUE(account::request("logout", Json::object()).has_value());
    EXPECT_TRUE((*account::request("status", Json::object()))["masked_email"].is_null());
}

// Needs no fixture, since the view is computed from the answer alone.
TEST(EntitlementView, CountsFromZeroAndStepsOfAtMost600Bytes)
{
    // Zero is a valid count and -1 is not. The step is 604 bytes long as given and 600 once
    // trimmed, so its length is measured after trimming.
    auto view = account::entitlement_view(Json { { "daily_send_limit_bytes", 0 }, { "resets_at_unix_secs", -1 },
                                                  { "next_step", "  " + std::string(600, 'a') + "  " } });
    EXPECT_EQ(view["daily_send_limit_bytes"], 0);
    EXPECT_TRUE(view["resets_at_unix_secs"].is_null());
    EXPECT_EQ(view["next_step"], std::string(600, 'a'));
    EXPECT_TRUE(account::entitlement_view(Json { { "next_step", std::string(601, 'a') } })["next_step"].is_null());
    // Trimming reaches only the ends, so the line feed in the middle remains and rules the text
    // out.
    EXPECT_TRUE(account::entitlement_view(Json { { "next_step", "a\nb" } })["next_step"].is_null());
}

}
}
