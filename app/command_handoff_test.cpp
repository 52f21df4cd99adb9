// The notification handoff through the handler against a serving stand-in:
// the poll's heartbeat makes a worker connect, register and ask for offers;
// offers reach the page through the poll; an undecided offer is reported
// unavailable at its deadline; the page's context and decision reach the
// daemon as the outcome; and the page's records are read strictly.

#include "app/testing/handler_harness.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "notify/handoff.h"
#include "notify/lifecycle.h"
#include "standin/testing/standin_process.h"
#include "tests/notify/notification_bus.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using namespace std::chrono_literals;

Json offer_script(char const* delivery_id, int remaining_ms)
{
    return Json { { "delivery_id", delivery_id },
                  { "remaining_ms", remaining_ms },
                  { "origin", { { "kind", "new_message" }, { "contact_id", "c1" } } },
                  { "push",
                    { { "method", "notifications/quillmere/message" },
                      { "params", { { "type", "new_message" }, { "sender_id", "c1" }, { "preview", "Hi" } } } } } };
}

class HandoffCommandsTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    testing::HandlerHarness shell;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;

    // The main window as a test sets it: on screen without focus until a
    // test changes it; each change raises the epoch, as the window handler
    // does.
    static inline std::atomic<bool> window_visible { true };
    static inline std::atomic<bool> window_focused { false };

    static void set_window(bool visible, bool focused)
    {
        window_visible = visible;
        if (window_focused.exchange(focused) != focused)
            notify::native_context_epoch().fetch_add(1);
    }

    void SetUp() override
    {
        window_visible = true;
        window_focused = false;
        notify::notification_handoff::set_main_window_sampler(
            []() -> std::optional<notify::notification_handoff::MainWindowReading> {
                return notify::notification_handoff::MainWindowReading { window_visible.load(), window_focused.load() };
            });
        notify::testing::assume_application_copy(true);
        notify::install_delegate([] {}, [](std::string const&, Json) {});
        notify::os_authorization_granted() = true;
    }

    void TearDown() override
    {
        notify::notification_handoff::shutdown();
        notify::notification_handoff::set_main_window_sampler({});
        notify::testing::assume_application_copy(std::nullopt);
        notify::os_authorization_granted() = false;
    }

    // A serving stand-in for a1 whose event stream counts as connected.
    void serve(Json offers)
    {
        standin::testing::write_script(Json { { "handoff_offers", std::move(offers) } });
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "a1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        standin::testing::write_registry({ daemon->registry_record() });
        shell.projection.event_subscriptions.with([&](auto& table) {
            daemon_link::EventSubscription subscription;
            subscription.connected = std::make_shared<std::atomic<bool>>(true);
            subscription.data_dir = daemon->data_dir();
            table.emplace("a1", std::move(subscription));
        });
    }

    Json poll()
    {
        auto answer = shell.call("desktop_notification_handoff_poll",
                                 Json { { "beats", Json::array({ Json { { "orvik_id", "a1" },
                                                                        { "generation", "g:0" },
                                                                        { "classes", { "new_message" } } } }) } });
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(Json());
    }

    // Polls every 50 ms (as the page does, faster) until `done` holds.
    Json poll_until(std::function<bool(Json const&)> const& done, std::chrono::seconds limit = 10s)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto answer = poll();
            if (done(answer) || std::chrono::steady_clock::now() >= until)
                return answer;
            std::this_thread::sleep_for(50ms);
        }
    }

    static std::vector<Json> handoff_lines()
    {
        std::vector<Json> lines;
        for (auto const& entry : standin::testing::read_log("handoff"))
            lines.push_back(entry);
        return lines;
    }

    // The first logged line with this op at or after `from`, with its index.
    static std::optional<std::size_t> find_op(std::vector<Json> const& lines, char const* op, std::size_t from = 0)
    {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i]["line"].value("op", "") == op)
                return i;
        return std::nullopt;
    }

    static std::vector<Json> wait_for_op(char const* op, std::size_t from = 0, std::chrono::seconds limit = 10s)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto lines = handoff_lines();
            if (find_op(lines, op, from) || std::chrono::steady_clock::now() >= until)
                return lines;
            std::this_thread::sleep_for(50ms);
        }
    }

    static bool holds_offer(Json const& answer, char const* delivery_id)
    {
        for (auto const& offer : answer["offers"])
            if (offer["delivery_id"] == delivery_id)
                return true;
        return false;
    }
};

TEST_F(HandoffCommandsTest, AnUndecidedOfferIsReportedUnavailableAtItsDeadline)
{
    serve(Json::array({ offer_script("d1", 1500), offer_script("d2", 2001) }));
    auto first = poll();
    EXPECT_EQ(first["covered"], Json::array());

    auto lines = wait_for_op("next");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0]["line"], (Json { { "artifact_proof", nullptr } }));
    EXPECT_EQ(lines[1]["line"]["op"], "register");
    EXPECT_EQ(lines[1]["line"]["generation"], "g:0");
    EXPECT_EQ(lines[1]["line"]["classes"], Json::array({ "new_message" }));
    EXPECT_EQ(lines[2]["line"]["op"], "next");

    auto held = poll_until([](Json const& answer) { return !answer["covered"].empty() && holds_offer(answer, "d1"); });
    ASSERT_EQ(held["covered"].size(), 1u) << held;
    auto const& scope = held["covered"][0]["scope"];
    EXPECT_EQ(scope["orvik_id"], "a1");
    EXPECT_EQ(scope["data_root"], daemon->data_dir().string());
    EXPECT_EQ(held["offers"][0]["scope"], scope);
    EXPECT_EQ(held["offers"][0]["origin"]["contact_id"], "c1");
    EXPECT_EQ(held["actionable"], true);
    auto status = shell.call("desktop_notification_presence_status", Json::object());
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["confirmed_orvik_ids"], Json::array({ "a1" }));

    // Nobody decides: the worker reports unavailable about 1.5 s after the
    // `next` the offer answered.
    lines = wait_for_op("complete");
    auto complete = find_op(lines, "complete");
    ASSERT_TRUE(complete);
    EXPECT_EQ(lines[*complete]["line"]["delivery_id"], "d1");
    EXPECT_EQ(lines[*complete]["line"]["result"], (Json { { "outcome", "unavailable" } }));
    std::optional<std::size_t> asked;
    for (std::size_t i = 0; i < *complete; ++i)
        if (lines[i]["line"].value("op", "") == "next")
            asked = i;
    ASSERT_TRUE(asked);
    auto waited = lines[*complete]["at_ms"].get<std::int64_t>() - lines[*asked]["at_ms"].get<std::int64_t>();
    EXPECT_GE(waited, 1300);
    EXPECT_LE(waited, 3000);

    // The next offer asks for more than 2 s: the worker releases its lease.
    lines = wait_for_op("release", *complete);
    auto release = find_op(lines, "release", *complete);
    ASSERT_TRUE(release);
    EXPECT_EQ(lines[*release]["line"]["generation"], "g:0");
}

TEST_F(HandoffCommandsTest, AGroupedDecisionReachesTheDaemonWithItsPolicyRevision)
{
    serve(Json::array({ offer_script("d3", 2000) }));
    auto held = poll_until([](Json const& answer) { return holds_offer(answer, "d3"); });
    ASSERT_TRUE(holds_offer(held, "d3")) << held;
    Json snapshot { { "id", "message:a1:m1" }, { "category", "message" }, { "conversation_key", "c:a1:c1" },
                    { "push", false },          { "reason", "grouped" },   { "permission", "granted" },
                    { "focused", held["native_focused"] } };
    Json update { { "delivery_id", "d3" },       { "generation", "g:0" },
                  { "scope", held["offers"][0]["scope"] }, { "sequence", 1 },
                  { "native_epoch", held["native_epoch"] }, { "snapshot", snapshot } };
    auto accepted = shell.call("desktop_notification_handoff_context", Json { { "update", update } });
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(*accepted, true);
    // The page may repeat a context: the same one is accepted unchanged.
    EXPECT_EQ(shell.call("desktop_notification_handoff_context", Json { { "update", update } }).value_or(Json()), true);

    Json decision { { "guard", { { "context_revision", 1 }, { "delivery_id", "d3" }, { "generation", "g:0" } } },
                    { "reason", "grouped" }, { "detail_level", "private" }, { "title", "" }, { "subtitle", "" },
                    { "body", "" }, { "surface", "" }, { "notification_id", "" }, { "group_id", "" },
                    { "replace_id", "" } };
    // The page's word must be the one the desktop draws from the context.
    auto muted = decision;
    muted["reason"] = "muted";
    muted["guard"]["delivery_id"] = "nowhere";
    EXPECT_EQ(shell.call("desktop_notification_handoff_decide", Json { { "decision", muted } }).value_or(Json()),
              (Json { { "submitted", false }, { "recordable", false }, { "scope", nullptr }, { "generation", "g:0" } }));

    auto decided = shell.call("desktop_notification_handoff_decide", Json { { "decision", decision } });
    ASSERT_TRUE(decided) << decided.error();
    EXPECT_EQ(*decided, (Json { { "submitted", false },
                                { "recordable", false },
                                { "scope", held["offers"][0]["scope"] },
                                { "generation", "g:0" } }));
    auto lines = wait_for_op("complete");
    auto complete = find_op(lines, "complete");
    ASSERT_TRUE(complete);
    EXPECT_EQ(lines[*complete]["line"]["result"], (Json { { "outcome", "suppressed_by_policy" },
                                                           { "reason", "grouped_into_submitted" },
                                                           { "policy_revision", "g:0:1" } }));
    // Decided once: a second decision finds no offer.
    EXPECT_EQ(shell.call("desktop_notification_handoff_decide", Json { { "decision", decision } }).value_or(Json())["scope"],
              nullptr);
}

TEST_F(HandoffCommandsTest, APresentedOfferIsPostedAndReportedSubmitted)
{
    quillmere::testing::FakeNotificationBus bus;
    serve(Json::array({ offer_script("d5", 2000) }));
    auto held = poll_until([](Json const& answer) { return holds_offer(answer, "d5"); });
    ASSERT_TRUE(holds_offer(held, "d5")) << held;
    Json snapshot { { "id", "message:a1:m1" }, { "category", "message" }, { "conversation_key", "c:a1:c1" },
                    { "push", true },           { "reason", "" },          { "permission", "granted" },
                    { "focused", held["native_focused"] } };
    Json update { { "delivery_id", "d5" },       { "generation", "g:0" },
                  { "scope", held["offers"][0]["scope"] }, { "sequence", 1 },
                  { "native_epoch", held["native_epoch"] }, { "snapshot", snapshot } };
    ASSERT_EQ(shell.call("desktop_notification_handoff_context", Json { { "update", update } }).value_or(Json()), true);
    // The stand-in's policy allows "compact": the page's own texts are shown.
    Json decision { { "guard", { { "context_revision", 1 }, { "delivery_id", "d5" }, { "generation", "g:0" } } },
                    { "reason", "present" }, { "detail_level", "compact" }, { "title", "Ana" }, { "subtitle", "" },
                    { "body", "Hello" }, { "surface", "chats" }, { "notification_id", "nh-1" }, { "group_id", "" },
                    { "replace_id", "" } };
    auto decided = shell.call("desktop_notification_handoff_decide", Json { { "decision", decision } });
    ASSERT_TRUE(decided) << decided.error();
    EXPECT_EQ(*decided, (Json { { "submitted", true },
                                { "recordable", true },
                                { "scope", held["offers"][0]["scope"] },
                                { "generation", "g:0" } }));
    auto posted = bus.wait_for_records(1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["summary"], "Ana");
    EXPECT_EQ(posted[0]["body"], "Hello");
    auto lines = wait_for_op("complete");
    auto complete = find_op(lines, "complete");
    ASSERT_TRUE(complete);
    EXPECT_EQ(lines[*complete]["line"]["result"], (Json { { "outcome", "submitted" } }));
}

TEST_F(HandoffCommandsTest, PageRecordsAreReadStrictly)
{
    auto unknown_class = shell.call("desktop_notification_handoff_poll",
                                    Json { { "beats", Json::array({ Json { { "orvik_id", "a1" },
                                                                           { "generation", "g:0" },
                                                                           { "classes", { "new_message", "system" } } } }) } });
    ASSERT_FALSE(unknown_class);
    EXPECT_TRUE(unknown_class.error().get<std::string>().starts_with(
        "invalid args `beats` for command `desktop_notification_handoff_poll`: unknown variant `system`"))
        << unknown_class.error();

    auto nine = shell.call("desktop_notification_handoff_decide",
                           Json { { "decision", Json::array({ Json::array({ 0, "d", "g" }), "present", "rich", "t", "",
                                                              "b", "chats", "n", "" }) } });
    ASSERT_FALSE(nine);
    EXPECT_EQ(nine.error(), "invalid args `decision` for command `desktop_notification_handoff_decide`: invalid length "
                            "9, expected struct Decision with 10 elements");

    // Without authorization no heartbeat is taken; nothing is pending.
    notify::os_authorization_granted() = false;
    auto idle = poll();
    EXPECT_EQ(idle["covered"], Json::array());
    EXPECT_EQ(idle["offers"], Json::array());
    EXPECT_EQ(idle["native_focused"], nullptr);
}

}
}
