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
#include "notify/probe.h"
#include "standin/testing/standin_process.h"
#include "tests/notify/notification_bus.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using namespace std::chrono_literals;

Json offer_script(char const* delivery_id, int remaining_ms, Json merged_count = nullptr)
{
    Json params { { "type", "new_message" }, { "sender_id", "c1" }, { "preview", "Hi" } };
    // A null count leaves `merged_count` out of the params altogether, so a plain offer differs
    // from one that carries a null count. Only the detail tests pass a number, 3, to get "3 new
    // messages".
    if (!merged_count.is_null())
        params["merged_count"] = std::move(merged_count);
    return Json { { "delivery_id", delivery_id },
                  { "remaining_ms", remaining_ms },
                  { "origin", { { "kind", "new_message" }, { "contact_id", "c1" } } },
                  { "push", { { "method", "notifications/quillmere/message" }, { "params", std::move(params) } } } };
}

// The stand-in's policy at one detail level, for every orvik and call.
Json policy_rule(char const* level, char const* policy = "all")
{
    // The level and the policy word are separate arguments so that a test can change one and keep
    // the other: DecisionsReachTheDaemonOnlyWhileTheirGroundsHold moves from "all" to "none" and
    // stays at "compact", which shows that a changed policy alone voids a decision.
    return Json { { "path", "/api/v1/notify/policy-get" },
                  { "method", "POST" },
                  { "body",
                    { { "data",
                        { { "policy", policy },
                          { "sound", true },
                          { "keywords", Json::array() },
                          { "quiet_hours", nullptr },
                          { "emergency_keywords", Json::array() },
                          { "exception_contacts", Json::array() },
                          { "effective_detail_level", level } } } } } };
}

class HandoffCommandsTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    testing::HandlerHarness shell;
    // Null until serve() runs. Tests that only look at heartbeats or at argument reading work
    // without a daemon, and must not use this pointer.
    std::unique_ptr<standin::testing::StandinDaemon> daemon;

    // The main window as a test sets it: on screen without focus until a
    // test changes it; each change raises the epoch, as the window handler
    // does.
    static inline std::atomic<bool> window_visible { true };
    // Static, so that the sampler installed in SetUp needs no capture and holds no pointer to a
    // fixture that may be gone. Atomic, because the sampler may be asked from a thread other than
    // the test's.
    static inline std::atomic<bool> window_focused { false };

    // Changes the window in the middle of a test. The epoch moves only when focus flips: going
    // from shown to hidden without focus keeps it, and so a context made with the earlier epoch
    // can still be accepted after set_window(false, false) and set_window(true, false).
    static void set_window(bool visible, bool focused)
    {
        window_visible = visible;
        // The new focus is stored before the epoch is raised, so a reader that sees the new epoch
        // also sees the focus that caused it. exchange() gives the old value in the same step,
        // which tells a real flip from a repeat.
        if (window_focused.exchange(focused) != focused)
            notify::native_context_epoch().fetch_add(1);
    }

    void SetUp() override
    {
        // These statics outlive a test, so they are put back here; a test that ended with the
        // window focused or hidden would otherwise pass that on to the next one. They are stored
        // directly, which leaves the epoch as it was.
        window_visible = true;
        window_focused = false;
        notify::notification_handoff::set_main_window_sampler(
            []() -> std::optional<notify::notification_handoff::MainWindowReading> {
                return notify::notification_handoff::MainWindowReading { window_visible.load(), window_focused.load() };
            });
        notify::testing::assume_application_copy(true);
        notify::install_delegate([] {}, [](std::string const&, Json) { return true; });
        // A process-wide flag. While it is false a poll takes no heartbeat, as the end of
        // PageRecordsAreReadStrictly shows, so without this line no offer would reach the tests.
        notify::NOTIFICATION_OS_AUTHORIZATION_GRANTED = true;
        // The swap is global and hands back the session it displaced, which has to be kept for
        // TearDown to put back.
        previous_session = notify::notification_handoff::probe::testing::replace_session(&probe_session);
        // The worker and each decision ask the stand-in for its policy, and
        // an unanswered read rightly ends a decision unavailable: here it has
        // as long as a starved machine needs, not the owner's 100 ms.
        notify::notification_handoff::testing::set_core_policy_read_limit(10s);
    }
    notify::notification_handoff::probe::Session* previous_session { nullptr };

    void TearDown() override
    {
        // The probe goes first. `probe_session` is a member whose writer appends to this fixture,
        // so the global pointer must stop naming it before the fixture is destroyed; stages
        // written during the shutdown below then go to the earlier session.
        notify::notification_handoff::probe::testing::replace_session(previous_session);
        notify::notification_handoff::testing::set_core_policy_read_limit(
            notify::notification_handoff::kCorePolicyReadLimit);
        // Shut down here rather than left to destructors: `daemon`, `shell` and the temporary home
        // are still alive at this point, since members are destroyed only after TearDown has
        // returned.
        notify::notification_handoff::shutdown();
        notify::notification_handoff::set_main_window_sampler({});
        // nullopt takes the override away instead of forcing the answer to false, so later tests
        // in the process are not bound by this fixture's choice.
        notify::testing::assume_application_copy(std::nullopt);
        notify::NOTIFICATION_OS_AUTHORIZATION_GRANTED = false;
    }

    // A serving stand-in for a1 whose event stream counts as connected.
    void serve(Json offers, Json rules = Json::array())
    {
        standin::testing::write_script(Json { { "handoff_offers", std::move(offers) }, { "rules", std::move(rules) } });
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "a1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        standin::testing::write_registry({ daemon->registry_record() });
        // The poll passes over an orvik whose event stream is not connected, so the table gets an
        // entry with the flag set. Its data directory is the daemon's own, the same path that
        // later shows up as `data_root` in the offer's scope.
        shell.projection.event_subscriptions.with([&](auto& table) {
            daemon_link::EventSubscription subscription;
            subscription.connected = std::make_shared<std::atomic<bool>>(true);
            subscription.data_dir = daemon->data_dir();
            table.emplace("a1", std::move(subscription));
        });
    }

    // One heartbeat for a1 and one read of what is pending, in the same call. Reading has an
    // effect: an offer is handed out once, so a caller that drops the answer cannot get that offer
    // from a later poll.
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
        // The time is checked after the poll, so at least one poll is made whatever the limit.
        // When time runs out the last answer is returned although `done` does not hold for it, and
        // the caller has to check for itself.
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
        // Reads the whole log again on each call. Tests carry an index from one read into the
        // next, as with `*complete` in the deadline test, and so count on the log growing only at
        // its end.
        std::vector<Json> lines;
        for (auto const& entry : standin::testing::read_log("handoff"))
            lines.push_back(entry);
        return lines;
    }

    // The first logged line with this op at or after `from`, with its index.
    static std::optional<std::size_t> find_op(std::vector<Json> const& lines, char const* op, std::size_t from = 0)
    {
        // The default "" is needed because not every line has an op: the first one logged holds
        // just `artifact_proof`. Such a line is passed over and still counts towards the index.
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i]["line"].value("op", "") == op)
                return i;
        return std::nullopt;
    }

    static std::vector<Json> wait_for_op(char const* op, std::size_t from = 0, std::chrono::seconds limit = 10s)
    {
        // Gives up after `limit` and returns the lines it has, with or without the op. Callers
        // therefore call find_op again and assert on its result before using an index.
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto lines = handoff_lines();
            if (find_op(lines, op, from) || std::chrono::steady_clock::now() >= until)
                return lines;
            std::this_thread::sleep_for(50ms);
        }
    }

    // The probe's lines while the test runs, kept rather than written.
    std::vector<Json> probe_lines;
    // Guards `probe_lines`, which the workers' stages reach as well as those of the test's own
    // commands. Both are declared before `probe_session`, so they outlive the session whose writer
    // uses them.
    std::mutex probe_lines_lock;
    notify::notification_handoff::probe::Session probe_session {
        [] { return std::chrono::steady_clock::now(); },
        [this](std::string_view line) {
            // What precedes the first brace is cut off and the rest is parsed as JSON. Text that
            // does not parse is kept as null rather than dropped, so the positions taken with
            // stage_count() still fit. Parsing is done before the lock is taken, to hold it
            // briefly.
            auto parsed = common::parse_json(line.substr(line.find('{')));
            std::lock_guard lock(probe_lines_lock);
            probe_lines.push_back(parsed.value_or(Json()));
        }
    };

    std::vector<Json> lines_since(std::size_t from)
    {
        // Returns a copy made under the lock, so the caller can walk it while workers go on
        // writing. `from` is clamped to the size: with 3 lines kept and `from` 5 the answer is
        // empty instead of a range that starts past the end.
        std::lock_guard lock(probe_lines_lock);
        return { probe_lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, probe_lines.size())),
                 probe_lines.end() };
    }
    // The stages written since `from` by the calling thread's commands (the
    // workers' stages left out).
    std::vector<std::string> stages_since(std::size_t from)
    {
        // Sorting is by name alone: a stage not listed here counts as written by the test's own
        // command. A new worker stage has to be added, or it can turn up by chance in the exact
        // comparisons of the context test.
        static std::set<std::string> const worker_stages = {
            "connect", "presenter_unavailable", "transport_connected", "peer_verified", "hello_ready", "registered",
            "renewed", "renew_rejected", "disconnected", "consumer_expired", "offer_received", "offer_timed_out",
            "complete_submitted", "complete_suppressed", "complete_unavailable",
        };
        std::vector<std::string> stages;
        for (auto const& line : lines_since(from))
            if (!worker_stages.contains(line.value("stage", "")))
                stages.push_back(line.value("stage", ""));
        return stages;
    }
    // Taken just before a command, this is the mark to hand to lines_since or stages_since
    // afterwards. It counts the workers' lines too, because both functions index the unfiltered
    // list.
    std::size_t stage_count()
    {
        std::lock_guard lock(probe_lines_lock);
        return probe_lines.size();
    }

    // The page's view of one notification, with the three members that the tests vary. `focused`
    // is the page's own claim; it is checked against the sampled window, so it has to agree with
    // set_window unless the mismatch is what is tested.
    static Json snapshot(bool push, char const* reason, bool focused)
    {
        return Json { { "id", "message:a1:m1" }, { "category", "message" }, { "conversation_key", "c:a1:c1" },
                      { "push", push },          { "reason", reason },      { "permission", "granted" },
                      { "focused", focused } };
    }

    // Delivery id, generation and scope are copied from the offer, which ties the context to it.
    // The sequence and the epoch stay with the caller, because those are what the ordering rules
    // judge.
    static Json context_of(Json const& offer, std::uint64_t sequence, std::uint64_t native_epoch, Json snapshot)
    {
        return Json { { "delivery_id", offer["delivery_id"] }, { "generation", offer["generation"] },
                      { "scope", offer["scope"] },             { "sequence", sequence },
                      { "native_epoch", native_epoch },        { "snapshot", std::move(snapshot) } };
    }

    // `revision` names the context the decision rests on, so it is the sequence sent with
    // context_of, 1 in most tests here. A decline made without a context passes 0. The default
    // texts let a test tell title, subtitle and body apart in what is posted.
    static Json decision_of(Json const& offer, std::uint64_t revision, char const* reason, char const* level,
                            char const* title = "Ana", char const* body = "Hello")
    {
        return Json { { "guard",
                        { { "delivery_id", offer["delivery_id"] },
                          { "generation", offer["generation"] },
                          { "context_revision", revision } } },
                      { "reason", reason },
                      { "detail_level", level },
                      { "title", title },
                      { "subtitle", "Sub" },
                      { "body", body },
                      { "surface", "chats" },
                      { "notification_id", "nh-1" },
                      { "group_id", "" },
                      { "replace_id", "" } };
    }

    Json context(Json const& update)
    {
        // A command that fails answers the string "error", which equals neither true nor false. A
        // test expecting a rejected context therefore cannot pass because the command itself
        // broke.
        return shell.call("desktop_notification_handoff_context", Json { { "update", update } }).value_or(Json("error"));
    }

    // Polls until the offer arrives; answers it (with the poll's epoch) or
    // null.
    std::pair<Json, std::uint64_t> held_offer(std::string const& delivery_id)
    {
        // Offer and epoch come from the same answer, so they belong together. Answers without the
        // wanted id are thrown away along with the offers in them, so ids have to be asked for in
        // the order the script lists them. After the time limit the result is null and 0.
        auto held = poll_until([&](Json const& answer) { return holds_offer(answer, delivery_id); });
        for (auto const& offer : held["offers"])
            if (offer["delivery_id"] == delivery_id)
                return { offer, held["native_epoch"].get<std::uint64_t>() };
        return { Json(), 0 };
    }

    // The result the worker reported for `delivery_id`.
    static Json completed(std::string const& delivery_id)
    {
        // Searches the log from its start each time and takes the first match, so a delivery id
        // must not be used twice within a test. Null means that nothing was reported within 10 s,
        // which differs from a reported "unavailable".
        auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            for (auto const& entry : handoff_lines())
                if (entry["line"].value("op", "") == "complete" && entry["line"]["delivery_id"] == delivery_id)
                    return entry["line"]["result"];
            if (std::chrono::steady_clock::now() >= until)
                return Json();
            std::this_thread::sleep_for(50ms);
        }
    }

    // One case's three offers "<id>.1" to "<id>.3": on a loaded machine an
    // offer's at most 2 s can pass before the page's decision, which rightly
    // ends it unavailable, so a case that wants another outcome may take the
    // next.
    static void add_attempts(Json& offers, Json offer)
    {
        // For example "d3" becomes "d3.1", "d3.2" and "d3.3", alike in everything but the id. The
        // base id itself is not offered, so tests look only for the numbered names.
        auto id = offer["delivery_id"].get<std::string>();
        for (int k = 1; k <= 3; ++k) {
            offer["delivery_id"] = id + "." + std::to_string(k);
            offers.push_back(offer);
        }
    }

    // `decided` is the command's answer to the page, `result` is what the daemon was told, and
    // `offer` is the one both belong to. They are compared separately, since a decision can be
    // refused to the page and still end as an outcome at the daemon. All three stay null if no
    // offer arrived.
    struct Tried {
        Json decided;
        Json result;
        Json offer;
    };
    // Runs `attempt` on the case's offers in turn until the daemon is told
    // `wanted`; the offers left are declined at once.
    Tried until_outcome(std::string const& id, Json const& wanted,
                        std::function<Json(Json const& offer, std::uint64_t epoch)> const& attempt)
    {
        // If no attempt gives `wanted`, the last one is returned, so the caller's comparison fails
        // with the outcome that was really seen.
        Tried last;
        int k = 1;
        for (; k <= 3; ++k) {
            auto name = id + "." + std::to_string(k);
            auto [offer, epoch] = held_offer(name);
            if (offer.is_null())
                break;
            // The order inside the braces counts and the language guarantees it, left to right:
            // the attempt decides first, and only then does completed() wait for the report.
            // Turned round, the wait would last until the offer's own deadline.
            last = { attempt(offer, epoch), completed(name), offer };
            if (last.result == wanted)
                break;
        }
        // Starts after the attempt that ended the loop above: success on "x.1" leaves 2 and 3 to
        // decline, and three failures leave none, as k is then 5. Declining matters because offers
        // come one after another; a leftover would hold up the next case until its time ran out.
        for (++k; k <= 3; ++k) {
            auto [offer, epoch] = held_offer(id + "." + std::to_string(k));
            if (!offer.is_null())
                (void)shell.call("desktop_notification_handoff_decide",
                                 Json { { "decision", decision_of(offer, 0, "unavailable", "private") } });
        }
        return last;
    }

    static bool holds_offer(Json const& answer, std::string const& delivery_id)
    {
        for (auto const& offer : answer["offers"])
            if (offer["delivery_id"] == delivery_id)
                return true;
        return false;
    }
};

TEST_F(HandoffCommandsTest, AnUndecidedOfferIsReportedUnavailableAtItsDeadline)
{
    // 1500 ms is a lease the worker accepts and lets run out; 2001 ms is one past the 2000 the
    // other tests use, and leads to the release checked at the end.
    serve(Json::array({ offer_script("d1", 1500), offer_script("d2", 2001) }));
    // This poll starts the worker but does not wait for it, so nothing can be covered yet.
    // Coverage shows up in a later poll, once the registration has gone through.
    auto first = poll();
    EXPECT_EQ(first["covered"], Json::array());

    auto lines = wait_for_op("next");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0]["line"], (Json { { "artifact_proof", nullptr } }));
    EXPECT_EQ(lines[1]["line"]["op"], "register");
    EXPECT_EQ(lines[1]["line"]["generation"], "g:0");
    EXPECT_EQ(lines[1]["line"]["classes"], Json::array({ "new_message" }));
    EXPECT_EQ(lines[2]["line"]["op"], "next");

    // Both conditions are asked of one answer, because the offer is handed out once: waiting for
    // coverage first and for d1 afterwards could throw away the answer that held it.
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
    // The worker may have asked more than once, so the last `next` before the completion is the
    // one that d1 answered. An earlier one would make the wait look too long.
    for (std::size_t i = 0; i < *complete; ++i)
        if (lines[i]["line"].value("op", "") == "next")
            asked = i;
    ASSERT_TRUE(asked);
    auto waited = lines[*complete]["at_ms"].get<std::int64_t>() - lines[*asked]["at_ms"].get<std::int64_t>();
    EXPECT_GE(waited, 1300);
    EXPECT_LE(waited, 3000);

    // The next offer asks for more than 2 s: the worker releases its lease.
    lines = wait_for_op("release", *complete);
    // The search starts at the completion of d1, so a release logged earlier could not be taken
    // for the answer to d2.
    auto release = find_op(lines, "release", *complete);
    ASSERT_TRUE(release);
    EXPECT_EQ(lines[*release]["line"]["generation"], "g:0");
}

TEST_F(HandoffCommandsTest, AGroupedDecisionReachesTheDaemonWithItsPolicyRevision)
{
    Json offers = Json::array();
    add_attempts(offers, offer_script("d3", 2000));
    serve(offers);
    Json const wanted { { "outcome", "suppressed_by_policy" },
                        { "reason", "grouped_into_submitted" },
                        { "policy_revision", "g:0:1" } };
    Json decision;
    auto tried = until_outcome("d3", wanted, [&](Json const& offer, std::uint64_t epoch) {
        // Grounds for not showing: `push` is false and the reason is "grouped". The decision below
        // has to give the same reason to be taken as the suppression in `wanted`.
        auto update = context_of(offer, 1, epoch, snapshot(false, "grouped", window_focused.load()));
        EXPECT_EQ(context(update), true);
        // The page may repeat a context: the same one is accepted unchanged.
        EXPECT_EQ(context(update), true);
        decision = decision_of(offer, 1, "grouped", "private", "", "");
        // A grouped decision shows nothing itself, so its texts and its notification id are sent
        // empty.
        for (auto key : { "subtitle", "surface", "notification_id" })
            decision[key] = "";
        // The page's word must be the one the desktop draws from the context.
        auto muted = decision;
        // This copy also names a delivery that does not exist, so it is answered with the empty
        // submission and the real offer stays undecided for the call that follows.
        muted["reason"] = "muted";
        muted["guard"]["delivery_id"] = "nowhere";
        EXPECT_EQ(shell.call("desktop_notification_handoff_decide", Json { { "decision", muted } }).value_or(Json()),
                  (Json { { "submitted", false }, { "recordable", false }, { "scope", nullptr }, { "generation", "" } }));
        return shell.call("desktop_notification_handoff_decide", Json { { "decision", decision } }).value_or(Json("error"));
    });
    EXPECT_EQ(tried.result, wanted);
    // `submitted` is false as for a refused decision, but scope and generation are filled in. That
    // is how the page tells a decision that was taken and suppressed from one that found nothing
    // to decide, where the scope is null.
    EXPECT_EQ(tried.decided, (Json { { "submitted", false },
                                     { "recordable", false },
                                     { "scope", tried.offer["scope"] },
                                     { "generation", "g:0" } }));
    // Decided once: a second decision finds no offer.
    EXPECT_EQ(shell.call("desktop_notification_handoff_decide", Json { { "decision", decision } }).value_or(Json())["scope"],
              nullptr);
}

TEST_F(HandoffCommandsTest, ARefusedDecisionAnswersTheEmptySubmission)
{
    quillmere::testing::FakeNotificationBus bus;
    Json offers = Json::array();
    // The "dm" offers are listed before the "dp" ones because the cases below run in that order
    // and offers arrive in the script's order.
    add_attempts(offers, offer_script("dm", 2000));
    add_attempts(offers, offer_script("dp", 2000));
    serve(offers);
    auto decide = [&](Json const& decision) {
        return shell.call("desktop_notification_handoff_decide", Json { { "decision", decision } })
            .value_or(Json("error"));
    };
    Json const unavailable { { "outcome", "unavailable" } };
    Json const submitted { { "outcome", "submitted" } };
    // `refused` does a case's whole run and returns the answer to the decision that must be turned
    // down. As functions, the cases do nothing until the loop at the end reaches them, so one has
    // finished with its offers before the next begins.
    struct Case {
        char const* what;
        std::function<Json()> refused;
    };
    Case const cases[] = {
        { "an offer never made",
          [&] { return decide(decision_of(Json { { "delivery_id", "nowhere" }, { "generation", "g:0" } }, 0,
                                          "present", "private")); } },
        { "muted where the context shows it",
          [&] {
              // The context says push, so "muted" contradicts it. The page gets the empty
              // submission, and the daemon is still told "unavailable", so the offer does not stay
              // open.
              auto tried = until_outcome("dm", unavailable, [&](Json const& offer, std::uint64_t epoch) {
                  EXPECT_EQ(context(context_of(offer, 1, epoch, snapshot(true, "push", false))), true);
                  return decide(decision_of(offer, 1, "muted", "private"));
              });
              EXPECT_EQ(tried.result, unavailable);
              return tried.decided;
          } },
        { "present again once handed over",
          [&] {
              Json decision;
              auto tried = until_outcome("dp", submitted, [&](Json const& offer, std::uint64_t epoch) {
                  EXPECT_EQ(context(context_of(offer, 1, epoch, snapshot(true, "push", false))), true);
                  // Kept outside the attempt so that exactly the same decision can be sent again
                  // after the offer has been submitted. The first answer still carries the
                  // generation; the repeat finds no offer and is empty.
                  decision = decision_of(offer, 1, "present", "compact");
                  return decide(decision);
              });
              EXPECT_EQ(tried.result, submitted);
              EXPECT_EQ(tried.decided["generation"], "g:0");
              return decide(decision);
          } },
    };
    Json const empty { { "submitted", false }, { "recordable", false }, { "scope", nullptr }, { "generation", "" } };
    for (auto const& c : cases)
        EXPECT_EQ(c.refused(), empty) << c.what;
}

TEST_F(HandoffCommandsTest, APresentedOfferIsPostedAndReportedSubmitted)
{
    quillmere::testing::FakeNotificationBus bus;
    Json offers = Json::array();
    add_attempts(offers, offer_script("d5", 2000));
    serve(offers);
    // The stand-in's policy allows "compact": the page's own texts are shown.
    auto tried = until_outcome("d5", Json { { "outcome", "submitted" } }, [&](Json const& offer, std::uint64_t epoch) {
        EXPECT_EQ(context(context_of(offer, 1, epoch, snapshot(true, "", false))), true);
        auto decision = decision_of(offer, 1, "present", "compact", "Ana", "Hello");
        // With an empty subtitle the posted body is "Hello" alone. With "Sub" it would read
        // "Sub\nHello", as the test of the decision's grounds shows.
        decision["subtitle"] = "";
        return shell.call("desktop_notification_handoff_decide", Json { { "decision", decision } })
            .value_or(Json("error"));
    });
    EXPECT_EQ(tried.result, (Json { { "outcome", "submitted" } }));
    EXPECT_EQ(tried.decided, (Json { { "submitted", true },
                                     { "recordable", true },
                                     { "scope", tried.offer["scope"] },
                                     { "generation", "g:0" } }));
    auto posted = bus.wait_for_records(1);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back()["summary"], "Ana");
    EXPECT_EQ(posted.back()["body"], "Hello");
}

TEST_F(HandoffCommandsTest, PageRecordsAreReadStrictly)
{
    // One unknown class fails the whole command, although "new_message" beside it is valid: the
    // beat is not taken with the unknown class left out.
    auto unknown_class = shell.call("desktop_notification_handoff_poll",
                                    Json { { "beats", Json::array({ Json { { "orvik_id", "a1" },
                                                                           { "generation", "g:0" },
                                                                           { "classes", { "new_message", "system" } } } }) } });
    ASSERT_FALSE(unknown_class);
    EXPECT_TRUE(unknown_class.error().get<std::string>().starts_with(
        "invalid args `beats` for command `desktop_notification_handoff_poll`: unknown variant `system`"))
        << unknown_class.error();

    // Records may also come as arrays, read by position. This one holds the guard, itself an array
    // of three, and eight strings: 9 elements where the object form has 10 members. The missing
    // last one is reported and not filled with a default.
    auto nine = shell.call("desktop_notification_handoff_decide",
                           Json { { "decision", Json::array({ Json::array({ 0, "d", "g" }), "present", "rich", "t", "",
                                                              "b", "chats", "n", "" }) } });
    ASSERT_FALSE(nine);
    EXPECT_EQ(nine.error(), "invalid args `decision` for command `desktop_notification_handoff_decide`: invalid length "
                            "9, expected struct Decision with 10 elements");

    // Without authorization no heartbeat is taken; nothing is pending.
    notify::NOTIFICATION_OS_AUTHORIZATION_GRANTED = false;
    auto idle = poll();
    EXPECT_EQ(idle["covered"], Json::array());
    EXPECT_EQ(idle["offers"], Json::array());
    EXPECT_EQ(idle["native_focused"], nullptr);
}

TEST_F(HandoffCommandsTest, ContextsAreAcceptedOnlyInOrderForTheOfferTheWindowAndTheEpoch)
{
    serve(Json::array({ offer_script("d1", 2000) }));
    // The cases below share this one offer of 2000 ms and build on each other's state, so none of
    // them should wait: past its deadline the offer would no longer be pending.
    auto [offer, epoch] = held_offer("d1");
    ASSERT_FALSE(offer.is_null());
    // Handed out once: the next poll leaves it out.
    EXPECT_FALSE(holds_offer(poll(), "d1"));

    struct Case {
        char const* what;
        Json update;
        bool accepted;
        char const* stage;
    };
    // Neither helper touches focus, so the epoch stays the one returned with the offer. That lets
    // "first" be accepted after the window was hidden and shown again.
    auto hidden = [&] { set_window(false, false); };
    auto shown = [&] { set_window(true, false); };
    auto first = context_of(offer, 1, epoch, snapshot(false, "grouped", false));
    // Same sequence as `first` but another reason. Repeating a sequence is allowed only with the
    // same content, so this is refused after `first` was accepted.
    auto changed = first;
    changed["snapshot"]["reason"] = "muted";
    auto elsewhere = first;
    elsewhere["delivery_id"] = "nowhere";
    // The order is part of the test. The rejections before "first" must not use up sequence 1,
    // which is accepted afterwards; once 2 is accepted, 1 has gone backwards. 2^53 is one above
    // the largest integer that JavaScript counts as safe, and is refused like 0.
    std::vector<std::tuple<Case, std::function<void()>>> cases = {
        { { "not pending", elsewhere, false, "context_pending_missing" }, {} },
        { { "sequence 0", context_of(offer, 0, epoch, snapshot(false, "grouped", false)), false,
            "context_sequence_invalid" },
          {} },
        { { "sequence 2^53", context_of(offer, 9'007'199'254'740'992ull, epoch, snapshot(false, "grouped", false)),
            false, "context_sequence_invalid" },
          {} },
        { { "epoch one behind", context_of(offer, 1, epoch - 1, snapshot(false, "grouped", false)), false,
            "context_epoch_mismatch" },
          {} },
        { { "focused while hidden", context_of(offer, 1, epoch, snapshot(false, "grouped", true)), false,
            "context_renderer_focused_native_unfocused" },
          hidden },
        { { "first", first, true, "context_accepted" }, shown },
        { { "the same again", first, true, "context_accepted" }, {} },
        { { "same sequence, other grounds", changed, false, "context_sequence_content_changed" }, {} },
        { { "second", context_of(offer, 2, epoch, snapshot(false, "grouped", false)), true, "context_accepted" }, {} },
        { { "lower sequence", context_of(offer, 1, epoch, snapshot(false, "grouped", false)), false,
            "context_sequence_regressed" },
          {} },
    };
    for (auto& [c, before] : cases) {
        // An entry given as {} is an empty function, which tests as false, so that case runs with
        // the window as the one before left it.
        if (before)
            before();
        auto from = stage_count();
        EXPECT_EQ(context(c.update), c.accepted) << c.what;
        auto seen = stages_since(from);
        ASSERT_FALSE(seen.empty()) << c.what;
        // An accepted context writes one stage. A rejected one writes its particular reason and
        // then the general "context_rejected". The whole list is compared, so an extra stage or a
        // changed order fails as well.
        if (c.accepted) {
            EXPECT_EQ(seen, std::vector<std::string>({ c.stage })) << c.what;
        } else {
            EXPECT_EQ(seen, std::vector<std::string>({ c.stage, "context_rejected" })) << c.what;
        }
    }
}

// Posts one offer whose push merges three messages under the daemon's
// detail level `level` and answers what the notification server shows.
class HandoffDetailTest : public HandoffCommandsTest {
protected:
    // The two levels are apart on purpose: `level` is what the daemon's policy allows and
    // `page_level` what the page claims. Both callers have the page claim "rich" under a stricter
    // daemon, to show that the daemon's level limits what is displayed.
    Json post_at(char const* level, char const* page_level)
    {
        quillmere::testing::FakeNotificationBus bus;
        Json offers = Json::array();
        add_attempts(offers, offer_script("d1", 2000, 3));
        serve(offers, Json::array({ policy_rule(level) }));
        auto tried = until_outcome("d1", Json { { "outcome", "submitted" } }, [&](Json const& offer, std::uint64_t epoch) {
            EXPECT_EQ(context(context_of(offer, 1, epoch, snapshot(true, "push", false))), true);
            return shell.call("desktop_notification_handoff_decide",
                              Json { { "decision", decision_of(offer, 1, "present", page_level) } })
                .value_or(Json("error"));
        });
        EXPECT_EQ(tried.result, (Json { { "outcome", "submitted" } }));
        auto records = bus.wait_for_records(1);
        // Null when nothing was posted, so the callers' comparisons of summary and body fail
        // instead of reading the end of an empty list.
        return records.empty() ? Json() : records.back();
    }
};

TEST_F(HandoffDetailTest, APrivateDaemonShowsOnlyTheCount)
{
    // Title, subtitle and body from the page are all replaced: "Ana" gives way to the
    // application's name, and the merged count of 3 becomes the body.
    auto shown = post_at("private", "rich");
    EXPECT_EQ(shown["summary"], "Quillmere");
    EXPECT_EQ(shown["body"], "3 new messages");
}

TEST_F(HandoffDetailTest, ACompactDaemonKeepsThePagesTitleButNotItsRichBody)
{
    auto shown = post_at("compact", "rich");
    EXPECT_EQ(shown["summary"], "Ana");
    // No subtitle: the body is the count alone.
    EXPECT_EQ(shown["body"], "3 new messages");
}

TEST_F(HandoffCommandsTest, DecisionsReachTheDaemonOnlyWhileTheirGroundsHold)
{
    // Each offer comes once the one before it is completed; the daemon's
    // level stays "compact" until the last case changes its policy.
    struct Case {
        char const* id;
        Json snapshot;
        char const* reason;
        std::function<void()> before_decision;
        Json result;
        bool posted;
    };
    // Declared ahead of the lambda below, which captures it by reference and is called only after
    // the loop has filled it. The rewritten script then lists the same offers, and just its rule
    // differs.
    Json offers = Json::array();
    auto policy_changes = [&] {
        standin::testing::write_script(Json { { "handoff_offers", offers },
                                              { "rules", Json::array({ policy_rule("compact", "none") }) } });
    };
    // Gaining focus raises the epoch after the context was accepted, so the decision rests on a
    // window state that no longer holds.
    auto focus_changes = [&] { set_window(true, true); };
    // "policy" has to stay last, because its change to the script is not undone. In "nopush" the
    // context itself speaks against showing while the page says "present"; the contradiction ends
    // unavailable and nothing is posted.
    std::vector<Case> const cases = {
        { "plain", snapshot(true, "push", false), "present", {}, Json { { "outcome", "submitted" } }, true },
        { "muted", snapshot(false, "muted_room", false), "muted", {},
          Json { { "outcome", "suppressed_by_policy" }, { "reason", "muted" }, { "policy_revision", "g:0:1" } },
          false },
        { "nopush", snapshot(false, "category_off", false), "present", {}, Json { { "outcome", "unavailable" } },
          false },
        { "focus", snapshot(true, "push", false), "present", focus_changes, Json { { "outcome", "unavailable" } },
          false },
        { "policy", snapshot(true, "push", false), "present", policy_changes, Json { { "outcome", "unavailable" } },
          false },
    };
    for (auto const& c : cases)
        add_attempts(offers, offer_script(c.id, 2000));
    quillmere::testing::FakeNotificationBus bus;
    serve(offers, Json::array({ policy_rule("compact") }));
    for (auto const& c : cases) {
        // The epoch that came with the offer is ignored. An earlier "focus" attempt may have left
        // the window focused, and setting it back raises the epoch, so a fresh one is read from
        // the poll after the window is set.
        auto tried = until_outcome(c.id, c.result, [&](Json const& offer, std::uint64_t) {
            set_window(true, false);
            auto epoch = poll()["native_epoch"].get<std::uint64_t>();
            EXPECT_EQ(context(context_of(offer, 1, epoch, c.snapshot)), true) << c.id;
            if (c.before_decision)
                c.before_decision();
            return shell.call("desktop_notification_handoff_decide",
                              Json { { "decision", decision_of(offer, 1, c.reason, "compact") } })
                .value_or(Json("error"));
        });
        EXPECT_EQ(tried.result, c.result) << c.id;
        EXPECT_EQ(tried.decided["submitted"], c.posted) << c.id;
        EXPECT_EQ(tried.decided["recordable"], c.posted) << c.id;
    }
    // "plain" is the only case meant to post, so the last record should be its own; a post from a
    // later case would show up here or in the `submitted` checks above.
    auto records = bus.wait_for_records(1);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["summary"], "Ana");
    // The page's own texts at the daemon's level (the subtitle leads the
    // body on this desktop).
    EXPECT_EQ(records.back()["body"], "Sub\nHello");
}

// The stand-in's policy answer, as the daemon words it, for every call.
Json policy_answer_rule(Json body)
{
    // Takes the whole body, unlike policy_rule, so that a test can leave members out, reorder them
    // or send an answer without `data`.
    return Json { { "path", "/api/v1/notify/policy-get" }, { "method", "POST" }, { "body", std::move(body) } };
}

TEST_F(HandoffCommandsTest, TheCorePolicyIsTheSevenInputsOfTheDaemonsAnswer)
{
    namespace nh = notify::notification_handoff;
    serve(Json::array());
    notify::handoff::RuntimeScope const scope { "boot", daemon->data_dir().string(), "a1" };
    Json const origin { { "kind", "group_message" }, { "group_id", "g" } };
    // The expected result: seven members in a fixed order, with null for those the daemon left
    // out. Only three vary between the cases, since the policy is "all" in each readable answer
    // and the remaining lists are not sent.
    auto policy_of = [](Json sound, Json quiet_hours, Json level) {
        return Json { { "policy", "all" },
                      { "sound", std::move(sound) },
                      { "keywords", nullptr },
                      { "quiet_hours", std::move(quiet_hours) },
                      { "emergency_keywords", nullptr },
                      { "exception_contacts", nullptr },
                      { "effective_detail_level", std::move(level) } };
    };
    Json const reordered { { "end", "07:00" }, { "start", "22:00" } };
    struct Case {
        char const* what;
        Json answer;
        std::optional<Json> policy;
    };
    // Policy and a textual level are required; without them there is no policy, rather than one
    // with defaults. The outer object is read only if `data` is absent: in the last case `data` is
    // a string, and the valid members beside it are not used instead.
    Case const cases[] = {
        { "policy and level only", Json { { "data", { { "policy", "all" }, { "effective_detail_level", "compact" } } } },
          policy_of(nullptr, nullptr, "compact") },
        { "members in the daemon's order, one unknown",
          Json { { "data",
                   { { "effective_detail_level", "rich" }, { "quiet_hours", reordered }, { "extra", 1 },
                     { "sound", 1.0 }, { "policy", "all" } } } },
          policy_of(1.0, reordered, "rich") },
        { "no data member: the answer itself",
          Json { { "policy", "all" }, { "sound", 1 }, { "effective_detail_level", "private" } },
          policy_of(1, nullptr, "private") },
        { "no level", Json { { "data", { { "policy", "all" }, { "sound", true } } } }, std::nullopt },
        { "no level, no data", Json { { "policy", "all" } }, std::nullopt },
        { "a number for the level", Json { { "data", { { "policy", "all" }, { "effective_detail_level", 2 } } } },
          std::nullopt },
        { "no policy", Json { { "data", { { "effective_detail_level", "rich" } } } }, std::nullopt },
        { "data not an object", Json { { "data", "all" }, { "policy", "all" }, { "effective_detail_level", "rich" } },
          std::nullopt },
    };
    for (auto const& c : cases) {
        standin::testing::write_script(
            Json { { "handoff_offers", Json::array() }, { "rules", Json::array({ policy_answer_rule(c.answer) }) } });
        auto read = nh::read_core_policy(scope, origin);
        ASSERT_EQ(read.has_value(), c.policy.has_value()) << c.what << ": " << read.value_or(Json());
        // The dumped texts are compared, not the values, so that a changed member order or a 1.0
        // turned into 1 shows up as a difference.
        if (read) // The seven members in their order, each value as the daemon sent it.
            EXPECT_EQ(common::dump_json(*read), common::dump_json(*c.policy)) << c.what;
    }
}

TEST(HandoffPolicyValues, MembersMatchByNameAndAnIntegerIsNeverAFraction)
{
    namespace nh = notify::notification_handoff;
    // The values are parsed from text so that the parser settles the kind of number, as it does
    // for a daemon's answer: "1" becomes an integer and "1.0" a fraction.
    auto parsed = [](char const* text) { return common::parse_json(text).value(); };
    // -1 and 18446744073709551615 share the same 64 bits, so a comparison that casts one to the
    // other's type would call them equal. 0.5 and 0.50 are equal because values count, not
    // spelling. Member order is ignored at every depth, while the order and length of an array
    // matter.
    struct Case {
        char const* a;
        char const* b;
        bool equal;
    } const cases[] = {
        { R"({"start":"22:00","end":"07:00"})", R"({"end":"07:00","start":"22:00"})", true },
        { R"({"q":{"a":1,"b":[1,{"x":null,"y":true}]}})", R"({"q":{"b":[1,{"y":true,"x":null}],"a":1}})", true },
        { R"({"start":"22:00"})", R"({"start":"22:00","end":"07:00"})", false },
        { R"({"start":"22:00","end":"07:00"})", R"({"start":"22:00","stop":"07:00"})", false },
        { "1", "1.0", false },
        { "1.0", "1", false },
        { "1.0", "1.0", true },
        { "0.5", "0.50", true },
        { "-1", "-1", true },
        { "-1", "18446744073709551615", false },
        { "18446744073709551615", "18446744073709551615", true },
        { R"({"sound":1})", R"({"sound":1.0})", false },
        { R"(["a","b"])", R"(["b","a"])", false },
        { R"(["a"])", R"(["a","a"])", false },
        { "null", "false", false },
        { "0", "false", false },
        { R"("1")", "1", false },
        { "{}", "[]", false },
        { "{}", "{}", true },
    };
    for (auto const& c : cases) {
        // Checked in both directions, so a comparison that walks only the left side's members is
        // caught: {"start"} against {"start","end"} would pass one way round and fail the other.
        EXPECT_EQ(nh::policy_values_equal(parsed(c.a), parsed(c.b)), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(nh::policy_values_equal(parsed(c.b), parsed(c.a)), c.equal) << c.b << " vs " << c.a;
    }
}

TEST_F(HandoffCommandsTest, ADecisionIsHonouredWhileThePolicyIsTheSameValueWhateverItsMemberOrder)
{
    // Only the quiet hours and the sound vary. The other members stay alike between offer and
    // decision, so a refusal can only come from the pair under test.
    auto policy_with = [](Json quiet_hours, Json sound) {
        return policy_answer_rule(Json { { "data",
                                           { { "policy", "all" },
                                             { "sound", std::move(sound) },
                                             { "keywords", Json::array({ "a", "b" }) },
                                             { "quiet_hours", std::move(quiet_hours) },
                                             { "effective_detail_level", "compact" } } } });
    };
    Json const hours { { "start", "22:00" }, { "end", "07:00" } };
    Json const hours_reordered { { "end", "07:00" }, { "start", "22:00" } };
    Json const later_hours { { "end", "07:00" }, { "start", "23:00" } };
    Json const muted { { "outcome", "suppressed_by_policy" }, { "reason", "muted" }, { "policy_revision", "g:0:1" } };
    Json const unavailable { { "outcome", "unavailable" } };
    // `at_offer` is the policy in force when the worker takes the offer, `at_decision` the one in
    // force when the page decides. The decision is honoured if the two are equal in value, and
    // otherwise the daemon is told "unavailable".
    struct Case {
        char const* id;
        Json at_offer;
        Json at_decision;
        Json result;
    };
    Case const cases[] = {
        { "reordered", policy_with(hours, 1), policy_with(hours_reordered, 1), muted },
        { "tofraction", policy_with(hours, 1), policy_with(hours, 1.0), unavailable },
        { "fraction", policy_with(hours, 1.0), policy_with(hours_reordered, 1.0), muted },
        { "tointeger", policy_with(hours, 1.0), policy_with(hours, 1), unavailable },
        { "later", policy_with(hours, 1), policy_with(later_hours, 1), unavailable },
    };
    serve(Json::array());
    // The stand-in hands out only the offers its script lists: each attempt
    // is listed alone, so the worker reads the offer's policy and the
    // decision the changed one. On a loaded machine an attempt may run out
    // of time before the decision (rightly unavailable); the next is tried.
    for (auto const& c : cases) {
        Json result;
        // `result` starts as null, so the first attempt is made in any case; a match ends the
        // loop. An attempt that was wrongly honoured fails too, because the last result is
        // compared after the loop.
        for (int k = 1; k <= 3 && result != c.result; ++k) {
            auto name = std::string(c.id) + "." + std::to_string(k);
            Json const offers = Json::array({ offer_script(name.c_str(), 2000) });
            standin::testing::write_script(
                Json { { "handoff_offers", offers }, { "rules", Json::array({ c.at_offer }) } });
            auto [offer, ignored] = held_offer(name);
            ASSERT_FALSE(offer.is_null()) << name;
            set_window(true, false);
            // Read after set_window, so the epoch fits the window as it is now rather than as it
            // was when the offer came.
            auto epoch = poll()["native_epoch"].get<std::uint64_t>();
            EXPECT_EQ(context(context_of(offer, 1, epoch, snapshot(false, "muted_room", false))), true) << name;
            // The rule may change only now. Earlier, the worker could already have read the second
            // policy with the offer, and the two reads would agree whatever the case. The offers
            // are listed again so that nothing but the rule differs.
            standin::testing::write_script(
                Json { { "handoff_offers", offers }, { "rules", Json::array({ c.at_decision }) } });
            (void)shell.call("desktop_notification_handoff_decide",
                             Json { { "decision", decision_of(offer, 1, "muted", "compact") } });
            result = completed(name);
        }
        EXPECT_EQ(result, c.result) << c.id;
    }
}

TEST_F(HandoffCommandsTest, ThePollTakesAtMost128LiveHeartbeats)
{
    // 200 orviks with a live event stream, and between them others without.
    Json beats = Json::array();
    // Every fourth stream is down (i = 3, 7, up to 259): 65 of the 260, which leaves 195 live
    // ones, more than the limit of 128. Beats with and without a stream are mixed, so the limit
    // has to count live ones and not the first 128 received.
    shell.projection.event_subscriptions.with([&](auto& table) {
        for (int i = 0; i < 260; ++i) {
            auto id = "o" + std::to_string(i);
            daemon_link::EventSubscription subscription;
            subscription.connected = std::make_shared<std::atomic<bool>>(i % 4 != 3);
            subscription.data_dir = home.path() / id;
            table.emplace(id, std::move(subscription));
            beats.push_back(Json { { "orvik_id", id }, { "generation", "g:0" }, { "classes", { "new_message" } } });
        }
    });
    auto from = stage_count();
    auto answer = shell.call("desktop_notification_handoff_poll", Json { { "beats", beats } });
    ASSERT_TRUE(answer) << answer.error();
    auto lines = lines_since(from);
    // Exactly one line, because no worker gets as far as writing a stage: without a registry
    // record there is nothing to connect to.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["stage"], "poll");
    // No registry: every one of the 128 taken looks for its record in vain.
    EXPECT_EQ(lines[0]["poll"]["received"], 260);
    // 128 and not 195: the live beats beyond the limit are left out before their records are
    // looked up, which is why the failures below also number 128.
    EXPECT_EQ(lines[0]["poll"]["qualified"], 128);
    EXPECT_EQ(lines[0]["poll"]["record_failures"], 128);
    EXPECT_EQ((*answer)["covered"], Json::array());
}

TEST_F(HandoffCommandsTest, AHeartbeatOutsideItsLimitsEndsThatOrviksConsumer)
{
    auto data_dir = home.path() / ".quillmere" / "bots" / "a1";
    // The registry names a1 but no daemon is running. The consumer is put in by hand below, so the
    // test turns only on how the poll treats the heartbeat.
    standin::testing::write_registry({ Json { { "orvik_id", "a1" }, { "data_dir", data_dir.string() } } });
    auto connected = std::make_shared<std::atomic<bool>>(true);
    shell.projection.event_subscriptions.with([&](auto& table) {
        daemon_link::EventSubscription subscription;
        subscription.connected = connected;
        subscription.data_dir = data_dir;
        table.emplace("a1", std::move(subscription));
    });
    std::vector<std::string> sixteen(16, "new_message");
    struct Case {
        char const* what;
        std::string generation;
        std::vector<std::string> classes;
        bool kept;
    };
    // The limits are 1 to 128 bytes of generation and 1 to 16 classes. The first case sits on both
    // upper edges and the others go one step past an edge. Classes are counted as sent: sixteen
    // times the same one is sixteen.
    Case const cases[] = {
        { "128-byte generation, 16 classes", std::string(128, 'g'), sixteen, true },
        { "129-byte generation", std::string(129, 'g'), { "new_message" }, false },
        { "empty generation", "", { "new_message" }, false },
        { "no class", "g:0", {}, false },
        { "17 classes", "g:0", std::vector<std::string>(17, "new_message"), false },
    };
    for (auto const& c : cases) {
        // A registered consumer whose heartbeat the poll would otherwise
        // keep.
        auto held_generation = c.kept ? c.generation : std::string("g:0");
        auto held_classes = c.kept ? c.classes : std::vector<std::string> { "new_message" };
        // Inserted again for each case, since a heartbeat outside the limits removes the consumer.
        // For the kept case it has the beat's own generation and classes, so the poll finds
        // nothing that differs.
        notify::notification_handoff::testing::insert_covered_consumer(
            "a1", { "boot", data_dir.string(), "a1" }, held_generation, held_classes, connected);
        auto answer = shell.call(
            "desktop_notification_handoff_poll",
            Json { { "beats", Json::array({ Json { { "orvik_id", "a1" }, { "generation", c.generation },
                                                   { "classes", c.classes } } }) } });
        ASSERT_TRUE(answer) << c.what << ": " << answer.error();
        // Checked twice, in the answer to the page and in the list of covered ids, so a consumer
        // hidden from the page but still counted as covered would be noticed.
        EXPECT_EQ((*answer)["covered"].size(), c.kept ? 1u : 0u) << c.what;
        EXPECT_EQ(notify::notification_handoff::covered_ids().size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST(HandoffPrivateSummary, TheMergedCountAndTheOriginNameTheHiddenContent)
{
    namespace nh = notify::notification_handoff;
    // A null count leaves the member out of the push, the usual form of an offer for a single
    // message.
    auto offer_of = [](char const* kind, Json merged) {
        notify::handoff::Offer offer;
        offer.origin = Json { { "kind", kind } };
        offer.push = Json { { "method", "m" }, { "params", Json::object() } };
        if (!merged.is_null())
            offer.push["params"]["merged_count"] = std::move(merged);
        return offer;
    };
    // The count is used only for message kinds and only as an integer above 1; 0, -2, "3" and 2.5
    // all fall back to "1 new message". A friend request with a count of 3 still says 1, and an
    // unknown kind gets the wording of an alert instead of an error.
    struct Case {
        char const* kind;
        Json merged;
        char const* body;
    };
    Case const cases[] = {
        { "new_message", 3, "3 new messages" },      { "group_message", 2, "2 new messages" },
        { "new_message", 1, "1 new message" },       { "new_message", 0, "1 new message" },
        { "new_message", -2, "1 new message" },      { "new_message", "3", "1 new message" },
        { "new_message", 2.5, "1 new message" },     { "new_message", nullptr, "1 new message" },
        { "friend_request", 3, "1 new contact request" }, { "pairing_decision", nullptr, "1 connection request update" },
        { "security_alert", nullptr, "1 alert" },    { "unknown", nullptr, "1 alert" },
        { "owner_order", nullptr, "1 task waiting" }, { "owner_terminal", nullptr, "1 task waiting" },
        { "owner_digest", nullptr, "1 task waiting" }, { "unread_summary", nullptr, "Updates waiting in Chats" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(nh::private_summary(offer_of(c.kind, c.merged)), c.body) << c.kind << " " << c.merged;
    // Only a contact id is passed on as the target. A group message gives an empty object, so its
    // `group_id` does not reach the policy question.
    EXPECT_EQ(nh::policy_target(Json { { "kind", "group_message" }, { "group_id", "g" } }), Json::object());
    EXPECT_EQ(nh::policy_target(Json { { "kind", "new_message" }, { "contact_id", "c1" } }),
              (Json { { "contact_id", "c1" } }));
    EXPECT_EQ(nh::policy_target(Json { { "kind", "pairing_decision" }, { "contact_id", "c2" } }),
              (Json { { "contact_id", "c2" } }));
}

}
}
