// The online account command through the handler, against the stand-in's
// account helper: what the page sends reaches the bridge, and the bridge's
// answers and refusals come back as they are.

#include "app/testing/handler_harness.h"
#include "app/testing/standin_orvik_fixture.h"
#include "features/devices/account_bridge.h"
#include "gateway/lease_fixture.h"
#include "standin/testing/standin_process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using platform::InvokeResult;
namespace account = features::devices::official_account;

class AccountCommandTest : public ::testing::Test {
protected:
    // Must stay the first member. The diagnostics path is built from it, and members are
    // constructed in declaration order and destroyed in reverse, so the folder outlives the
    // environment variable and the shell.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;

    void SetUp() override
    {
        // An ofstream does not create folders, so without this the script file could not be opened
        // for writing.
        fs::create_directories(standin::testing::control_dir());
        account::shutdown();
        account::set_helper_locator([] { return std::optional(standin::testing::standin_binary()); });
    }
    void TearDown() override
    {
        // The helper goes down while its locator is still set, and only then is the locator handed
        // back.
        account::shutdown();
        account::set_helper_locator(nullptr);
    }

    // Wraps the operation and its input in the one object the command takes, and waits for the
    // answer. A refusal comes back as the error half of the result.
    InvokeResult call(std::string const& operation, Json input)
    {
        return shell.call("desktop_official_account", Json { { "operation", operation }, { "input", std::move(input) } });
    }

    // Replaces the whole script, keyed by operation name. The temporary stream closes at the end
    // of the statement, so the file is complete before the next call is made.
    static void script(Json const& replies)
    {
        std::ofstream(standin::testing::control_dir() / "official-account.json") << replies.dump();
    }

    // The operations the helper was asked, in order.
    std::vector<std::string> asked() const
    {
        std::vector<std::string> operations;
        // A log that does not exist yet reads as no operations, since the first getline fails at
        // once. The polling loop in the slow exchange test relies on that.
        std::ifstream in(standin::testing::control_dir() / "official-account.log");
        for (std::string line; std::getline(in, line);)
            operations.push_back(Json::parse(line).value("operation", ""));
        return operations;
    }
};

TEST_F(AccountCommandTest, TheCommandReachesTheBridgeAndPassesItsAnswersOn)
{
    auto status = call("status", Json::object());
    // The streamed text is evaluated only when the assertion fails, so error() is read only when
    // there is an error. The opposite checks use answer->dump() in the same way.
    ASSERT_TRUE(status.has_value()) << status.error().dump();
    EXPECT_EQ((*status)["state"], "active") << "a guest: no address";
    EXPECT_TRUE((*status)["masked_email"].is_null());
    EXPECT_EQ((*status)["password_set"], false);
    EXPECT_EQ((*status)["pending_challenge"], false);
    EXPECT_EQ((*status)["sign_in_again"], false);
    EXPECT_EQ(asked(), std::vector<std::string> { "status" });

    struct Case {
        char const* operation;
        Json input;
    };
    // Two known operations get a text where an object belongs, and an unknown operation gets a
    // well-formed input. All three earn the same error.
    for (auto const& refused : { Case { "status", Json("status") }, Case { "logout", Json("logout") },
                                 Case { "unknown", Json::object() } }) {
        auto answer = call(refused.operation, refused.input);
        ASSERT_FALSE(answer.has_value()) << refused.operation << " " << answer->dump();
        EXPECT_EQ(answer.error(), account::error("invalid_request")) << refused.operation;
    }
    EXPECT_EQ(asked(), std::vector<std::string> { "status" }) << "a refused input never reaches the helper";
}

TEST_F(AccountCommandTest, SignInStartsAreReadAndWrittenBackInTheirOwnOrder)
{
    // The "start" body puts expires_at_unix_secs before outcome on purpose, while the expected
    // answer begins with outcome.
    script(Json { { "start", Json { { "body", Json::parse(R"({"expires_at_unix_secs":1700000600,"outcome":"started",)"
                                                          R"("retry_after_secs":60,"next_request_at_unix_secs":1700000060})") } } },
                  { "startClose", Json { { "body", Json { { "outcome", "refused" }, { "reason", "daily_limit" } } } } } });
    auto started = call("start", Json { { "email", "owner@example.com" } });
    ASSERT_TRUE(started.has_value()) << started.error().dump();
    // Compared as text, so the order of the keys counts as well as their values. The last two keys
    // are not in the scripted body; the bridge adds them.
    EXPECT_EQ(started->dump(), R"({"outcome":"started","expires_at_unix_secs":1700000600,"retry_after_secs":60,)"
                               R"("next_request_at_unix_secs":1700000060,"pending_challenge":false,"sign_in_again":false})");
    auto refused = call("startClose", Json { { "email", "owner@example.com" } });
    ASSERT_TRUE(refused.has_value()) << refused.error().dump();
    // The scripted refusal carries only an outcome and a reason. The two missing times are written
    // out as null and not left away.
    EXPECT_EQ(refused->dump(), R"({"outcome":"refused","reason":"daily_limit","retry_after_secs":null,)"
                               R"("resets_at_unix_secs":null,"pending_challenge":false,"sign_in_again":false})");
}

TEST_F(AccountCommandTest, ARepliesThatFailItsReaderIsTheServiceBeingUnavailable)
{
    auto const unavailable = Json::parse(R"({"error":{"code":"service_unavailable","retry_after_secs":null,"resets_at_unix_secs":null}})");
    // The first reply has one key too many, the second repeats "reason" inside the body and the
    // third repeats "status" around it. The repeats need a raw reply_line, because a Json object
    // cannot hold the same key twice.
    Json const replies[] = {
        Json { { "body", Json { { "outcome", "started" }, { "expires_at_unix_secs", 1 }, { "retry_after_secs", 1 },
                                { "next_request_at_unix_secs", 1 }, { "hint", "extra" } } } },
        Json { { "reply_line", R"({"id":1,"status":200,"body":{"outcome":"refused","reason":"daily_limit","reason":"address_limit"}})" } },
        Json { { "reply_line", R"({"id":1,"status":200,"status":200,"body":{"outcome":"refused","reason":"daily_limit"}})" } },
    };
    for (auto const& reply : replies) {
        account::shutdown(); // each reply line answers request 1
        script(Json { { "start", reply } });
        auto answer = call("start", Json { { "email", "owner@example.com" } });
        ASSERT_FALSE(answer.has_value()) << reply.dump() << ": " << answer->dump();
        EXPECT_EQ(answer.error(), unavailable) << reply.dump();
    }
}

TEST_F(AccountCommandTest, ASlowExchangeHoldsTheHelperAndARemovalStopsEverythingButStatus)
{
    script(Json { { "refresh", Json { { "delay_ms", 1'500 } } } });
    // The refresh goes through invoke with its own callback, because call() would wait for the
    // answer and the next request has to arrive while this one is still open.
    std::promise<InvokeResult> slow;
    auto slow_answer = slow.get_future();
    ASSERT_TRUE(shell.handler->invoke("desktop_official_account", Json { { "operation", "refresh" }, { "input", Json::object() } },
                                      [&slow](InvokeResult result) { slow.set_value(std::move(result)); }));
    // The helper has the slow request once it has logged it.
    for (int i = 0; i < 500 && asked().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A second request is not queued behind the first; it is turned away while the helper is held.
    auto busy = call("status", Json::object());
    ASSERT_FALSE(busy.has_value()) << busy->dump();
    EXPECT_EQ(busy.error(), account::error("rate_limited"));
    ASSERT_EQ(slow_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(slow_answer.get().has_value()) << "the slow refresh still answers its snapshot";

    // Taken only after the refresh has answered, so the refusals below come from the lease and not
    // from a busy helper.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto status = call("status", Json::object());
    ASSERT_TRUE(status.has_value()) << status.error().dump();
    for (auto operation : { "refresh", "logout", "waitlistJoin" }) {
        auto answer = call(operation, Json::object());
        ASSERT_FALSE(answer.has_value()) << operation;
        EXPECT_EQ(answer.error(), account::error("service_unavailable")) << operation;
    }
    auto close = call("close", Json { { "email_reverification", "123456" } });
    ASSERT_FALSE(close.has_value());
    EXPECT_EQ(close.error(), account::error("service_unavailable")) << "refused at admission: no close_outcome";
    // The status sent during the refresh is missing here, and so are the four operations refused
    // under the lease. The one "status" is the call made after the lease was taken.
    EXPECT_EQ(asked(), (std::vector<std::string> { "refresh", "status" }));
}

// The entitlement read against the stand-in daemon of "a", the registry's
// first orvik, which therefore answers the system questions.
class EntitlementCommandTest : public testing::StandinOrvikTest {};

TEST_F(EntitlementCommandTest, TheViewKeepsItsOwnKeysAndAStoppedDaemonIsNotStarted)
{
    auto started = standin::testing::StandinDaemon::start({ .orvik_id = "a" });
    ASSERT_TRUE(started) << started.error();
    // Moved into the fixture's member so that it runs for the whole test and can be stopped
    // further down.
    daemon = std::move(*started);
    // In these pairs the view has the same eight keys in the same order, whatever the daemon sent.
    // A state it does not know, such as "premium" or "Guest", becomes "unknown", and a value of
    // the wrong type or range, such as "yes", -1 or 1.5, becomes null. The hint is trimmed, and is
    // null when blank or holding a control character. Extra keys such as "plan" are dropped, and
    // an array counts as an answer with nothing in it.
    struct Case {
        char const* answer;
        char const* view;
    } const cases[] = {
        { R"({"state":"premium","turn_relay":true,"next_step":"   ","daily_send_limit_bytes":-1,"resets_at_unix_secs":1700000000})",
          R"({"state":"unknown","turn_relay":true,"relay_file_fallback":null,"guest_service_open":null,)"
          R"("daily_send_limit_bytes":null,"resets_at_unix_secs":1700000000,"read_at_unix_secs":null,"next_step":null})" },
        { R"({"plan":"gold","next_step":"  Sign in to send more.  ","read_at_unix_secs":7,"guest_service_open":false,)"
          R"("relay_file_fallback":true,"daily_send_limit_bytes":5000000,"state":"member","turn_relay":"yes"})",
          R"({"state":"member","turn_relay":null,"relay_file_fallback":true,"guest_service_open":false,)"
          R"("daily_send_limit_bytes":5000000,"resets_at_unix_secs":null,"read_at_unix_secs":7,"next_step":"Sign in to send more."})" },
        { R"({"state":"none","next_step":"Sign\u0085in","read_at_unix_secs":1.5})",
          R"({"state":"none","turn_relay":null,"relay_file_fallback":null,"guest_service_open":null,)"
          R"("daily_send_limit_bytes":null,"resets_at_unix_secs":null,"read_at_unix_secs":null,"next_step":null})" },
        { R"({"state":"Guest","turn_relay":"true","daily_send_limit_bytes":1.5,"next_step":"  Hi.  ","x":1})",
          R"({"state":"unknown","turn_relay":null,"relay_file_fallback":null,"guest_service_open":null,)"
          R"("daily_send_limit_bytes":null,"resets_at_unix_secs":null,"read_at_unix_secs":null,"next_step":"Hi."})" },
        { R"(["guest"])",
          R"({"state":"unknown","turn_relay":null,"relay_file_fallback":null,"guest_service_open":null,)"
          R"("daily_send_limit_bytes":null,"resets_at_unix_secs":null,"read_at_unix_secs":null,"next_step":null})" },
    };
    for (auto const& c : cases) {
        script(Json::array({ Json { { "path", "/api/v1/official-account/entitlement" }, { "status", 200 },
                                    { "body", Json::parse(c.answer) } } }));
        auto view = call("desktop_official_account_entitlement", Json::object());
        ASSERT_TRUE(view) << c.answer << ": " << view.error().dump();
        EXPECT_EQ(view->dump(), c.view) << c.answer;
    }

    script(Json::array());
    auto guest = call("desktop_official_account_entitlement", Json::object());
    ASSERT_TRUE(guest) << guest.error().dump();
    EXPECT_EQ((*guest)["state"], "guest") << "the stand-in's own answer";

    daemon->stop();
    // Counted after the stop and before the read, so that any difference comes from the read
    // alone.
    auto const runs = serve_runs().size();
    auto stopped = call("desktop_official_account_entitlement", Json::object());
    ASSERT_FALSE(stopped);
    // Either category will do; what matters is that the read fails and that no start was
    // attempted.
    auto const category = stopped.error()["category"];
    EXPECT_TRUE(category == "not_running" || category == "unreachable") << stopped.error().dump();
    EXPECT_EQ(stopped.error()["spawn_attempted"], false);
    EXPECT_EQ(serve_runs().size(), runs) << "a read never starts the daemon";
}

}
}
