// The projection against real stand-in daemons: the event stream, the
// connect and disconnect commands, the duty question and the push.
#include "daemon_link/event_stream.h"
#include "daemon_link/folder_permissions.h"
#include "daemon_link/projection_commands.h"
#include "daemon_link/projection_push.h"
#include "daemon_link/projection_snapshot.h"
#include "common/json_text.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"
#include "tests/projection/fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <sys/stat.h>

namespace quillmere::daemon_link {
namespace {

using namespace quillmere::projection_testing;
using standin::testing::StandinDaemon;
using standin::testing::StandinOptions;
using standin::testing::read_log;
using standin::testing::write_script;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;
using namespace std::chrono_literals;

// Collects what the reader threads emit so that the test's thread can wait for it. Events are kept
// in the order of arrival, and one lock guards the list for both sides.
class RecordingSink final : public platform::EventSink {
public:
    void emit(std::string const& event, Json payload) override
    {
        std::lock_guard lock(m_lock);
        EXPECT_EQ(event, kDaemonEventName);
        m_events.push_back(std::move(payload));
        m_changed.notify_all();
    }
    // Waits until at least `count` events arrived (10 s at most).
    std::vector<Json> wait_for(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, 10s, [&] { return m_events.size() >= count; });
        // Returns a copy made under the lock, also when the time ran out, so a caller that checks
        // the size fails instead of hanging.
        return m_events;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Json> m_events;
};

// Records each reconnect pause instead of sleeping; stops the reader after
// `limit` pauses.
struct PauseLog {
    std::mutex lock;
    std::vector<std::chrono::milliseconds> pauses;
    // With the default of 1 a reader makes a single attempt and ends at its first pause.
    std::size_t limit { 1 };
    // The pauses once at least `count` were taken (10 s at most).
    std::vector<std::chrono::milliseconds> wait_for(std::size_t count)
    {
        for (int i = 0; i < 1000; ++i) {
            {
                // Held just for the look and let go before the sleep, or the reader could not add
                // the pause this waits for.
                std::lock_guard guard(lock);
                if (pauses.size() >= count)
                    return pauses;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard guard(lock);
        return pauses;
    }
    // The function keeps a pointer to this log, so the log must outlive every reader it was given
    // to.
    StreamPause pause()
    {
        return [this](StopSignal& stop, std::chrono::milliseconds length) {
            std::lock_guard guard(lock);
            pauses.push_back(length);
            // True tells the reader to end. The count is that of the whole log, so readers that
            // share it also share the limit.
            return pauses.size() >= limit || stop.stopped();
        };
    }
};

// Gives a null pointer when the daemon does not start; the failed EXPECT lets the test go on, so
// callers have to assert the pointer before using it.
std::unique_ptr<StandinDaemon> start_daemon(std::string const& id)
{
    StandinOptions options;
    options.orvik_id = id;
    auto daemon = StandinDaemon::start(options);
    EXPECT_TRUE(daemon) << (daemon ? "" : daemon.error());
    return daemon ? std::move(*daemon) : nullptr;
}

// Takes the daemon's registry entry through the same JSON reader as the registry, so a test's
// record has the form a connect would find.
RegistryRecord record_of(StandinDaemon const& daemon)
{
    auto record = registry_record_from_json(daemon.registry_record());
    EXPECT_TRUE(record);
    return record ? *record : RegistryRecord {};
}

// A rule that makes the orvik's daemon answer its event path with these lines. With close_after
// the stream ends once they are sent, which is how a clean end is tested.
Json sse_rule(std::string const& orvik, std::vector<std::string> lines, bool close_after = false)
{
    Json rule = Json::object();
    rule["orvik"] = orvik;
    rule["method"] = "GET";
    rule["path"] = "/api/v1/events";
    rule["sse_lines"] = lines;
    rule["close_after_events"] = close_after;
    return rule;
}

Json script_of(std::vector<Json> rules)
{
    Json script = Json::object();
    script["rules"] = rules;
    return script;
}

// Members are destroyed from last to first, so the live state goes before the log and the sink,
// and the temporary home goes last of all.
class ProjectionLinkTest : public ::testing::Test {
protected:
    TempHome m_home;
    // Keeps a limit set in the surrounding environment from deciding these tests; the connect test
    // sets its own over it.
    ScopedEnv m_limit { "QUILLMERE_MAX_ACTIVE_BOTS", std::nullopt };
    // Declared before the state, so both outlive every reader thread.
    RecordingSink m_sink;
    PauseLog m_log;
    ProjectionLive m_live;
};

TEST_F(ProjectionLinkTest, EventStreamLinesBecomePageEvents)
{
    auto daemon = start_daemon("a");
    ASSERT_TRUE(daemon);
    // The id 7 is carried to the following events until the bare "id" line empties it. Data lines
    // are joined by a newline, also across the ": between" comment, and one space after the colon
    // is dropped. A bare "data" counts as an empty line, so with "whole" it gives "\nwhole". The
    // last data line has no blank line after it and is not sent.
    write_script(script_of({ sse_rule("a",
        { ": hello", "id: 7", "event: status", "data: {\"a\":1}", "",
          "data: hello", ": between", "data: world", "",
          "data", "data:whole", "",
          "event: ping", "",
          "id", "data: not json {", "", "data: dropped at the end" }, true) }));
    PauseLog& log = m_log;
    ASSERT_TRUE(ensure_event_subscription(m_sink, m_live, record_of(*daemon), "a", log.pause()));
    // One "open" event and five finished events. The log's limit of 1 ends the reader after this
    // stream, so no second "open" can follow.
    auto events = m_sink.wait_for(6);
    ASSERT_EQ(events.size(), 6u);
    std::vector<std::string> lines;
    for (auto const& event : events)
        lines.push_back(common::dump_json(event));
    // Data that parses as JSON is passed on as a tree, other data as a string: {"a":1} becomes an
    // object and "not json {" stays text. An event with a name and no data is still sent, with an
    // empty string.
    EXPECT_THAT(lines, ::testing::ElementsAre(
        R"({"orvik_id":"a","kind":"open","payload":{}})",
        R"({"orvik_id":"a","kind":"status","payload":{"id":"7","data":{"a":1}}})",
        R"({"orvik_id":"a","kind":"message","payload":{"id":"7","data":"hello\nworld"}})",
        R"({"orvik_id":"a","kind":"message","payload":{"id":"7","data":"\nwhole"}})",
        R"({"orvik_id":"a","kind":"ping","payload":{"id":"7","data":""}})",
        R"({"orvik_id":"a","kind":"message","payload":{"id":"","data":"not json {"}})"));
    // A clean end pauses 500 ms and reports no error.
    auto pauses = log.wait_for(1);
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses[0], 500ms);
}

TEST_F(ProjectionLinkTest, FailuresBackOffAndAreReported)
{
    // The socket lies in a folder that is never made, so each attempt fails before a stream opens.
    RegistryRecord refusing;
    refusing.orvik_id = "a";
    refusing.data_dir = m_home.path() / "nowhere";
    refusing.ipc_endpoint = (m_home.path() / "nowhere" / "agentd.sock").string();
    PauseLog& log = m_log;
    // Seven pauses are enough to see the delay grow and then stay at its cap; the seventh ends the
    // reader.
    log.limit = 7;
    ASSERT_TRUE(ensure_event_subscription(m_sink, m_live, refusing, "a", log.pause()));
    auto events = m_sink.wait_for(7);
    ASSERT_EQ(events.size(), 7u);
    for (auto const& event : events)
        EXPECT_EQ(event["kind"], "connection_error") << event;
    // The pause doubles from one second and stops growing at sixteen: 1, 2, 4, 8, 16, and 16 again
    // for the last two.
    EXPECT_EQ(log.wait_for(7), (std::vector<std::chrono::milliseconds> { 1s, 2s, 4s, 8s, 16s, 16s, 16s }));
}

TEST_F(ProjectionLinkTest, ARefusedStreamStatusIsNamed)
{
    auto daemon = start_daemon("a");
    ASSERT_TRUE(daemon);
    // The daemon is reachable but answers the event path with 503. The stream is then not open, so
    // the error is the first event and no "open" comes before it.
    Json rule = Json::parse(R"({"orvik":"a","method":"GET","path":"/api/v1/events","status":503,"body":{}})");
    write_script(script_of({ rule }));
    PauseLog& log = m_log;
    ASSERT_TRUE(ensure_event_subscription(m_sink, m_live, record_of(*daemon), "a", log.pause()));
    auto events = m_sink.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(common::dump_json(events[0]),
              R"({"orvik_id":"a","kind":"connection_error","payload":{"message":"event stream returned HTTP 503"}})");
}

TEST_F(ProjectionLinkTest, EnsureKeepsOneReaderPerDataFolder)
{
    auto daemon = start_daemon("a");
    ASSERT_TRUE(daemon);
    PauseLog& log = m_log;
    auto record = record_of(*daemon);
    ASSERT_TRUE(ensure_event_subscription(m_sink, m_live, record, "a", log.pause()));
    // Waits for the first reader's event, so that the next call meets a subscription that has
    // already done its work.
    m_sink.wait_for(1);
    ASSERT_TRUE(ensure_event_subscription(m_sink, m_live, record, "a", log.pause()));
    // A second event must not come, so a passing run waits the full ten seconds here before the
    // count is known.
    EXPECT_EQ(m_sink.wait_for(2).size(), 1u) << "the same folder must not start a second reader";
    // The id stays a and only the folder changes, which is enough to make the running subscription
    // the wrong one.
    record.data_dir = m_home.path() / "moved";
    ASSERT_TRUE(ensure_event_subscription(m_sink, m_live, record, "a", log.pause()));
    // The retired list has a lock of its own, which has to be held to read it. The guard is local
    // to the test body and is released before the fixture destroys the state.
    std::lock_guard guard(m_live.retired_lock);
    // The replaced reader is set aside in the retired list, so the state still owns it while the
    // new one takes over.
    EXPECT_EQ(m_live.retired.size(), 1u);
}

TEST_F(ProjectionLinkTest, ConnectHonoursTheLimitArchiveAndOrder)
{
    // Two places for three daemons, so the third connect has to meet the limit.
    ScopedEnv limit("QUILLMERE_MAX_ACTIVE_BOTS", "2");
    auto a = start_daemon("a");
    auto b = start_daemon("b");
    auto c = start_daemon("c");
    ASSERT_TRUE(a && b && c);
    Json records = Json::array({ a->registry_record(), b->registry_record(), c->registry_record() });
    // The archived record has no daemon and needs none, since it is refused before readiness is
    // asked for.
    records.push_back(Json::parse(R"({"orvik_id":"old","archived":true})"));
    write_orviks(records);

    PauseLog& log = m_log;
    std::vector<std::string> readied;
    int manual_open = 0;
    auto services = default_projection_services();
    // Copied before the member is replaced; the new function would otherwise end up calling
    // itself.
    auto real_readiness = services.acquire_workspace_readiness;
    services.acquire_workspace_readiness = [&](RegistryRecord const& record, auto start) {
        readied.push_back(*record.orvik_id);
        return real_readiness(record, start);
    };
    services.keepalive_manual_open_begin = [&](RegistryRecord const&) {
        ++manual_open;
        // Gives the connect something to call when it ends, so a path that forgot to release its
        // count would leave manual_open above zero.
        return std::function<void()>([&] { --manual_open; });
    };
    services.stream_pause = log.pause();

    auto first = projection_connect_body(m_sink, m_live, "a", services);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["orvik_id"], "a");
    EXPECT_EQ((*first)["status"]["status"], "ready");
    EXPECT_TRUE((*first)["error"].is_null());
    // Kept to show further down that a repeated connect does not restart the connection's time.
    auto started_a = (*first)["active_connections"][0]["started_at_ms"];
    ASSERT_TRUE(projection_connect_body(m_sink, m_live, "b", services));

    // a and b hold both places, so c finds two connections against a limit of 2.
    auto third = projection_connect_body(m_sink, m_live, "c", services);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "Active ORvik limit reached (2). Close another Field Office first.");

    // The limit is still reached, but a already has its place and is let through. It moves behind
    // b in the order and keeps its start time.
    auto again = projection_connect_body(m_sink, m_live, "a", services);
    ASSERT_TRUE(again);
    auto const& list = (*again)["active_connections"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["orvik_id"], "b");
    EXPECT_EQ(list[1]["orvik_id"], "a");
    EXPECT_EQ(list[1]["started_at_ms"], started_a);

    // The connects above did ask for readiness, so the list starts anew for the refusals.
    readied.clear();
    // The id is looked up as given, so " a " is not found although a is connected, and the text
    // shows it without its blanks. An id of blanks alone has no name to show.
    struct Refusal {
        std::string id;
        std::string text;
    } refusals[] = {
        { "old", "ORvik old is archived." },
        { " a ", "ORvik a is not available on this device." },
        { "  ", "That ORvik is not available on this device." },
    };
    for (auto const& r : refusals) {
        auto refused = projection_connect_body(m_sink, m_live, r.id, services);
        ASSERT_FALSE(refused) << r.id;
        EXPECT_EQ(refused.error(), r.text);
    }
    EXPECT_TRUE(readied.empty()) << "a refused connect must not start a runtime";
    // Covers all the connects above, the successful ones, the one over the limit and the refused
    // ones: each count that was begun has been ended.
    EXPECT_EQ(manual_open, 0);

    auto after = projection_disconnect_body(m_live, "b");
    ASSERT_TRUE(after);
    // Compared as text, which also fixes the order of the members and shows that a's start time
    // outlived the removal of b.
    EXPECT_EQ(common::dump_json(*after), "[{\"orvik_id\":\"a\",\"started_at_ms\":" + started_a.dump() + "}]");
    // Closing an orvik that is not connected is no error and changes nothing.
    auto unchanged = projection_disconnect_body(m_live, "zzz");
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(*unchanged, *after);
}

// A connect whose event stream cannot be started fails with the stream's
// text, yet the connection it made stays: the next snapshot lists the orvik
// as connected, and so does a later disconnect of another id.
TEST_F(ProjectionLinkTest, AFailedSubscriptionLeavesTheConnectionInPlace)
{
    auto a = start_daemon("a");
    ASSERT_TRUE(a);
    write_orviks(Json::array({ a->registry_record() }));
    // A holder that failed leaves the subscriptions' lock broken.
    try {
        // The exception passes through with and leaves this lock refusing later holders. The
        // connections have a lock of their own, which stays usable.
        m_live.event_subscriptions.with([](auto&) { throw std::runtime_error("holder failed"); });
    } catch (std::runtime_error const&) {
    }
    auto services = default_projection_services();
    // Readiness succeeds and the connection is recorded; the broken lock is met only afterwards,
    // when the stream is to be started.
    auto connected = projection_connect_body(m_sink, m_live, "a", services);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "event subscriptions are unavailable");

    // The snapshot lists the connection from the live state, so it succeeds without the broken
    // subscriptions.
    auto snapshot = build_snapshot(m_live);
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(snapshot->active_connections.size(), 1u);
    EXPECT_EQ(snapshot->active_connections[0].orvik_id, "a");
    auto list = projection_disconnect_body(m_live, "nobody");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["orvik_id"], "a");
    // The connection left behind is closed in the ordinary way and leaves an empty list.
    auto closed = projection_disconnect_body(m_live, "a");
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, Json::array());
}

TEST_F(ProjectionLinkTest, DutyQuestionTakesOnlyNonNegativeIntegers)
{
    auto a = start_daemon("a");
    ASSERT_TRUE(a);
    write_orviks(Json::array({ a->registry_record() }));
    // Only the first answer is a count. A negative number, a fraction, a number in quotes, an
    // absent member and a closed connection all give null, which keeps "not known" apart from
    // zero.
    struct Case {
        std::optional<std::string> body; // nullopt: the daemon hangs up
        Json expected;
    } cases[] = {
        { R"({"duty_sessions":3})", Json(3) },
        { R"({"duty_sessions":-1})", Json(nullptr) },
        { R"({"duty_sessions":2.5})", Json(nullptr) },
        { R"({"duty_sessions":"3"})", Json(nullptr) },
        { R"({})", Json(nullptr) },
        { std::nullopt, Json(nullptr) },
    };
    for (auto const& c : cases) {
        Json rule = Json::parse(R"({"orvik":"a","method":"POST","path":"/api/v1/owner-line/duty"})");
        if (c.body)
            rule["body"] = Json::parse(*c.body);
        else
            rule["close"] = true;
        // Replaces the script for the same running daemon, so each case is asked anew by the build
        // that follows.
        write_script(script_of({ rule }));
        auto snapshot = build_snapshot(m_live);
        ASSERT_TRUE(snapshot);
        // The daemon's duty_sessions appears in the row as standby_sessions. The snapshot itself
        // succeeds even when the question fails.
        EXPECT_EQ(to_json(snapshot->roster.at(0))["standby_sessions"], c.expected) << c.body.value_or("<close>");
    }
}

TEST_F(ProjectionLinkTest, ManualPushAnswersThePartialObject)
{
    auto x = start_daemon("x");
    auto y = start_daemon("y");
    ASSERT_TRUE(x && y);
    write_orviks(Json::array({ x->registry_record(), y->registry_record() }));
    // x wraps its device list in "data" and y does not; both forms are read. The rule for y's post
    // holds for one request, so y refuses the roster, which is sent first, and its clearances
    // reach the ordinary route.
    write_script(script_of({
        Json::parse(R"({"orvik":"x","method":"GET","path":"/api/v1/owner-device/list","body":{"data":{"devices":[{"status":"active","last_seen_at":200}]}}})"),
        Json::parse(R"({"orvik":"y","method":"GET","path":"/api/v1/owner-device/list","body":{"devices":[{"status":"active","last_seen_at":100}]}})"),
        Json::parse(R"({"orvik":"y","method":"POST","path":"/api/v1/device-sync/project","times":1,"body":{"data":{"queued":false}}})"),
    }));
    // A memory of its own, so nothing taken in another test counts as already sent here.
    PushMemory memory;
    auto snapshot = build_snapshot(m_live);
    ASSERT_TRUE(snapshot);
    auto answer = push_projection_now(*snapshot, memory);
    // Of two targets only x took the roster, so that kind is 1 of 2 and not accepted, while the
    // clearances are 2 of 2. One kind short makes handed false, and since something did arrive the
    // answer is partial.
    Json expected = Json::parse(R"({"handed":false,"partial":true,"kinds":{"roster":{"accepted":false,"accepted_count":1,"target_count":2},"clearances":{"accepted":true,"accepted_count":2,"target_count":2}},"error":"Part of the local service took this update and part of it did not. Quillmere keeps sending to the rest \u2014 try again if your phone stays behind."})");
    EXPECT_EQ(common::dump_json(answer), common::dump_json(expected));

    std::vector<std::string> posted;
    for (auto const& line : read_log("device_sync_project")) {
        posted.push_back(line["orvik"].get<std::string>() + ":" + line["body"]["kind"].get<std::string>());
        EXPECT_EQ(line["body"]["manual"], true);
        // The roster holds a row for each of the two orviks; there are no clearances, yet their
        // empty list is posted all the same.
        EXPECT_EQ(line["body"]["payload"].size(), line["body"]["kind"] == "roster" ? 2u : 0u);
    }
    // x was seen last, so it comes first; y's refused roster post answered
    // by the rule is not in the route's own log.
    EXPECT_THAT(posted, ::testing::ElementsAre("x:roster", "x:clearances", "y:clearances"));
}

TEST_F(ProjectionLinkTest, ManualPushWithoutARegistryIsNotReachable)
{
    // The registry exists but cannot be parsed, so no target can be found.
    write_text(orvik_root_dir() / "orviks.json", "{ broken");
    PushMemory memory;
    ProjectionSnapshot empty;
    // The failure comes back as an ordinary answer with handed false, and without the kinds that a
    // partial push reports.
    EXPECT_EQ(common::dump_json(push_projection_now(empty, memory)),
              R"({"handed":false,"error":"The local service is not reachable right now."})");
}

TEST_F(ProjectionLinkTest, BackgroundPushSkipsWhatADaemonAlreadyTook)
{
    auto x = start_daemon("x");
    ASSERT_TRUE(x);
    write_orviks(Json::array({ x->registry_record() }), Json(2), "x");
    // Time moves only when the test advances it, so the age of a receipt is exact.
    common::ManualClock clock;
    PushMemory memory;
    auto snapshot = build_snapshot(m_live);
    ASSERT_TRUE(snapshot);
    auto posts = [] { return read_log("device_sync_project").size(); };
    // The first push finds an empty memory and posts both kinds, the roster and the clearances.
    push_projection_background(projection_payloads(*snapshot), 1, memory, clock);
    EXPECT_EQ(posts(), 2u);
    push_projection_background(projection_payloads(*snapshot), 2, memory, clock);
    EXPECT_EQ(posts(), 2u) << "an unchanged payload within 300 s is not posted again";
    auto changed = *snapshot;
    // Touches the roster alone. The clearances keep their digest and are not sent, so the log
    // grows from 2 to 3.
    changed.roster.at(0).focus = "new focus";
    push_projection_background(projection_payloads(changed), 3, memory, clock);
    auto log = read_log("device_sync_project");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.back()["body"]["kind"], "roster");
    // Only a push asked for by hand carries the manual member.
    EXPECT_FALSE(log.back()["body"].contains("manual"));
    // Now both receipts are 300 s old, so both kinds are posted again although nothing changed: 3
    // and 2 make 5.
    clock.advance(300s);
    push_projection_background(projection_payloads(changed), 4, memory, clock);
    EXPECT_EQ(posts(), 5u);
}

// After a push that left every target holding both payloads, the same
// payloads over the same registry start no push at all (no device sweep,
// no post) until the targets are due to be found again or a receipt ages;
// a changed payload, a rewritten registry or a refused post push again.
TEST_F(ProjectionLinkTest, AQuietPushIsNotStartedAgain)
{
    auto x = start_daemon("x");
    ASSERT_TRUE(x);
    write_orviks(Json::array({ x->registry_record() }), Json(2), "x");
    // An active device makes x a target found by asking. Targets that were merely fallen back to
    // would not be remembered, and no push would then count as quiet.
    Json const listed = Json::parse(R"({"orvik":"x","method":"GET","path":"/api/v1/owner-device/list","body":{"devices":[{"status":"active","last_seen_at":100}]}})");
    write_script(script_of({ listed }));
    common::ManualClock clock;
    PushMemory memory;
    auto snapshot = build_snapshot(m_live);
    ASSERT_TRUE(snapshot);
    auto payloads = projection_payloads(*snapshot);
    // Nothing has been sent yet, so the first push has to start.
    EXPECT_FALSE(projection_push_is_quiet(payloads, memory, clock));
    push_projection_background(payloads, 1, memory, clock);
    ASSERT_EQ(read_log("device_sync_project").size(), 2u);
    EXPECT_TRUE(projection_push_is_quiet(payloads, memory, clock));

    auto changed = *snapshot;
    changed.roster.at(0).focus = "new focus";
    EXPECT_FALSE(projection_push_is_quiet(projection_payloads(changed), memory, clock));
    // At 59 s the found targets still hold; one second later, at 60 s, they are due to be looked
    // for again, well before the receipts age at 300 s.
    clock.advance(59s);
    EXPECT_TRUE(projection_push_is_quiet(payloads, memory, clock));
    clock.advance(1s);
    EXPECT_FALSE(projection_push_is_quiet(payloads, memory, clock)) << "the targets are due to be found again";

    // Finding the targets again starts their time anew. The receipts are 60 s old and still good,
    // so the same payloads are quiet once more.
    push_projection_background(payloads, 2, memory, clock);
    EXPECT_TRUE(projection_push_is_quiet(payloads, memory, clock));
    // A record is added and the default orvik stays the same: a rewritten registry is enough to
    // end the quiet, since it may hold new targets.
    write_orviks(Json::array({ x->registry_record(), Json { { "orvik_id", "y" } } }), Json(2), "x");
    EXPECT_FALSE(projection_push_is_quiet(payloads, memory, clock)) << "the registry changed";

    push_projection_background(payloads, 3, memory, clock);
    ASSERT_TRUE(projection_push_is_quiet(payloads, memory, clock));
    // The device list rule is kept so that x is still found. The second rule names neither orvik
    // nor method and answers the push with 500.
    write_script(Json { { "rules", Json::array({ listed, Json { { "path", "/api/v1/device-sync/project" }, { "status", 500 } } }) } });
    push_projection_background(projection_payloads(changed), 4, memory, clock);
    EXPECT_FALSE(projection_push_is_quiet(projection_payloads(changed), memory, clock)) << "a refused post";
    // The older payloads are not quiet either, although x took them before the refused post.
    EXPECT_FALSE(projection_push_is_quiet(payloads, memory, clock));
}

// A push whose targets fell back to the default orvik leaves no memory of
// them: every later snapshot's push asks every daemon for its devices again.
TEST_F(ProjectionLinkTest, AFallbackPushSweepsAgainAtTheNextSnapshot)
{
    auto x = start_daemon("x");
    auto y = start_daemon("y");
    auto z = start_daemon("z");
    ASSERT_TRUE(x && y && z);
    // The last argument makes y the default orvik, the one a push falls back to when no daemon
    // reports an active device.
    write_orviks(Json::array({ x->registry_record(), y->registry_record(), z->registry_record() }), Json(2), "y");
    std::vector<Json> rules;
    // Every device is revoked, so all three daemons answer properly and still none of them
    // qualifies as a target.
    for (auto const* id : { "x", "y", "z" })
        rules.push_back(Json { { "orvik", id }, { "method", "GET" }, { "path", "/api/v1/owner-device/list" },
                               { "body", Json::parse(R"({"devices":[{"status":"revoked","last_seen_at":100}]})") } });
    write_script(script_of(rules));
    common::ManualClock clock;
    PushMemory memory;
    auto snapshot = build_snapshot(m_live);
    ASSERT_TRUE(snapshot);
    auto payloads = projection_payloads(*snapshot);
    // Reads the requests for device lists from the daemons' log, in the order they were made, as
    // the measure of how often the sweep ran.
    auto lists_asked = [] {
        std::vector<std::string> asked;
        for (auto const& line : read_log("http"))
            if (line["target"] == "/api/v1/owner-device/list")
                asked.push_back(line["orvik"].get<std::string>());
        return asked;
    };
    for (int push = 1; push <= 3; ++push) {
        // What a snapshot's push_projection_to_daemon does, on this thread.
        if (!projection_push_is_quiet(payloads, memory, clock))
            push_projection_background(payloads, push, memory, clock);
        // Three daemons are asked at each push, so the total is 3, then 6, then 9.
        EXPECT_EQ(lists_asked().size(), 3u * push) << push;
        // Three seconds is far below the 60 s for which found targets are kept, so the repeated
        // sweep comes from the fallback and not from age.
        clock.advance(3s);
    }
    EXPECT_THAT(lists_asked(), ::testing::ElementsAre("x", "y", "z", "x", "y", "z", "x", "y", "z"));
    std::vector<std::string> posted;
    for (auto const& line : read_log("device_sync_project"))
        posted.push_back(line["orvik"].get<std::string>());
    // The fallback forgets the targets but not what they took: y gets the roster and the
    // clearances at the first push, and the later two post nothing.
    EXPECT_THAT(posted, ::testing::ElementsAre("y", "y")) << "the default orvik took both payloads once";
}

TEST(PushTargets, OrderByLatestSeenThenId)
{
    // Builds the reach of a daemon; the time may be left empty, for a device that is active but
    // was never seen.
    auto reach = [](std::optional<std::int64_t> seen, bool active = true) {
        return OwnerDeviceReach { active, seen };
    };
    // The later time goes first, so b at 200 comes before a at 100 despite the order of the ids.
    EXPECT_EQ(resolve_projection_push_targets({ { "a", reach(100) }, { "b", reach(200) } }),
              (std::vector<std::string> { "b", "a" }));
    // a and b were seen at the same time and are ordered by id. c has an active device but no
    // time, and is left out beside those that have one.
    EXPECT_EQ(resolve_projection_push_targets({ { "b", reach(5) }, { "a", reach(5) }, { "c", reach(std::nullopt) } }),
              (std::vector<std::string> { "a", "b" }));
    // The latest time of the active devices counts, so 7 and 9 give 9. Zero, negative, fractional
    // and quoted times are ignored without making the device inactive. A "devices" member inside
    // "data" decides even when it is no list; the outer one is read only if "data" has none.
    struct Case {
        char const* answer;
        bool active;
        std::optional<std::int64_t> seen;
    } cases[] = {
        { R"({"data":{"devices":[{"status":"active","last_seen_at":7},{"status":"active","last_seen_at":9}]}})", true, 9 },
        { R"({"devices":[{"status":"revoked","last_seen_at":7}]})", false, std::nullopt },
        { R"({"devices":[{"status":"active","last_seen_at":0},{"status":"active","last_seen_at":-4},{"status":"active","last_seen_at":2.5},{"status":"active","last_seen_at":"9"}]})", true, std::nullopt },
        { R"({"data":{"devices":{}},"devices":[{"status":"active","last_seen_at":7}]})", false, std::nullopt },
        { R"({"data":{},"devices":[{"status":"active","last_seen_at":7}]})", true, 7 },
    };
    for (auto const& c : cases) {
        auto got = owner_device_reach(Json::parse(c.answer));
        EXPECT_EQ(got.has_active_device, c.active) << c.answer;
        EXPECT_EQ(got.latest_seen_at, c.seen) << c.answer;
    }
}

TEST(SipHash, MatchesAnIndependentImplementation)
{
    // Values from another SipHash-1-3 implementation with an all-zero key.
    struct Case {
        // The inputs are 6, 8 and 16 bytes long: less than one eight-byte word, exactly one word,
        // and two words with nothing left over.
        char const* bytes;
        std::uint64_t expected;
    } cases[] = {
        { "roster", 0x7360a39a91cbd6ffULL },
        { "abcdefgh", 0x3f7b849c0b8e35eaULL },
        { "hello world, sip", 0x7fc0b9d0d55312c4ULL },
    };
    for (auto const& c : cases)
        EXPECT_EQ(siphash13(c.bytes), c.expected) << c.bytes;
}

// A payload's digest is that of its kind, a 0xFF byte, the payload and
// another 0xFF, whatever the lengths (every split of the eight-byte words),
// asked again unchanged, after another kind, or after a change of one byte.
TEST(SipHash, PayloadDigestsAreOfTheWholeBytesAndFollowEveryChange)
{
    // Hashes the joined bytes in one go, as the plain reference for a digest that may be put
    // together in steps or remembered.
    auto whole = [](std::string const& kind, std::string const& payload) {
        return siphash13(kind + '\xFF' + payload + '\xFF');
    };
    // With the separating byte the kinds take 7, 11 and 2 bytes, so the payload starts at a
    // different place within a word for each of them.
    for (std::string kind : { "roster", "clearances", "k" }) {
        // Lengths 0 to 39 pass through each remainder of eight five times, from an empty payload
        // upwards.
        for (std::size_t length = 0; length < 40; ++length) {
            std::string payload;
            for (std::size_t i = 0; i < length; ++i)
                payload.push_back(static_cast<char>('a' + i % 26));
            auto expected = whole(kind, payload);
            EXPECT_EQ(projection_payload_digest(kind, payload), expected) << kind << length;
            EXPECT_EQ(projection_payload_digest(kind, payload), expected) << kind << length << " again";
            // Asks for a different kind and payload in between, so the next question cannot simply
            // be given the last answer.
            EXPECT_EQ(projection_payload_digest("clearances", "[]"), whole("clearances", "[]"));
            EXPECT_EQ(projection_payload_digest(kind, payload), expected) << kind << length << " after another";
            // An empty payload has no last byte to change, and back() on an empty string is
            // undefined.
            if (length) {
                // The letters run from a to z, so '#' differs from whatever stood there. The
                // length stays the same, which catches a memory that compares only sizes.
                payload.back() = '#';
                EXPECT_EQ(projection_payload_digest(kind, payload), whole(kind, payload)) << kind << length << " changed";
            }
        }
    }
}

TEST(FolderPermissions, RepairsOnlyOrvikFoldersAndTheirLocks)
{
    TempHome home;
    auto bots = orvik_root_dir() / "bots";
    auto open = orvik_folder("open");
    // Already closed to group and others, with the sticky bit set; the repair must leave that
    // extra bit alone.
    auto sticky = orvik_folder("sticky");
    // Has no lock file, so the repair must manage the folder without one.
    auto bare = orvik_folder("bare");
    // Lies outside the bots folder and is reached only through links, one to the folder and one to
    // a file in it. Following either would change permissions that are not the repair's to change.
    auto elsewhere = home.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    write_text(open / "bindings_history.jsonl.lock", "");
    write_text(bots / "plain-file", "");
    write_text(elsewhere / "target", "");
    std::filesystem::create_directory_symlink(elsewhere, bots / "link");
    std::filesystem::create_symlink(elsewhere / "target", sticky / "bindings_history.jsonl.lock");
    ::chmod(open.c_str(), 0755);
    ::chmod((open / "bindings_history.jsonl.lock").c_str(), 0644);
    ::chmod(sticky.c_str(), 01700);
    ::chmod(bare.c_str(), 0750);
    ::chmod((bots / "plain-file").c_str(), 0644);
    ::chmod(elsewhere.c_str(), 0755);
    ::chmod((elsewhere / "target").c_str(), 0644);

    // No value means that there is nothing to report: the links and the plain file are passed over
    // and do not count as failures.
    EXPECT_EQ(normalize_bot_data_permissions_report(), std::nullopt);
    auto mode = [](std::filesystem::path const& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        // The mask keeps the sticky bit along with the permissions, which the check for 01700
        // needs.
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(open), 0700u);
    EXPECT_EQ(mode(open / "bindings_history.jsonl.lock"), 0600u);
    EXPECT_EQ(mode(sticky), 01700u);
    EXPECT_EQ(mode(bare), 0700u);
    EXPECT_EQ(mode(bots / "plain-file"), 0644u);
    EXPECT_EQ(mode(elsewhere), 0755u);
    EXPECT_EQ(mode(elsewhere / "target"), 0644u);
}

TEST(FolderPermissions, NoBotsFolderIsSilent)
{
    TempHome home;
    // The temporary home has no bots folder yet, and that is not a failure to report.
    EXPECT_EQ(normalize_bot_data_permissions_report(), std::nullopt);
}

}
}

namespace quillmere::daemon_link {
namespace {

TEST_F(ProjectionLinkTest, SyncKeepsRunningOrviksAndSparesNewerSubscriptions)
{
    auto a = start_daemon("a");
    auto b = start_daemon("b");
    ASSERT_TRUE(a && b);
    write_orviks(Json::array({ a->registry_record(), b->registry_record() }));
    PauseLog& log = m_log;
    // High enough that the shared log does not end a reader, so a subscription that disappears was
    // ended by the sync.
    log.limit = 1000;
    // Waits up to three seconds for the orvik's stream to be open, since the reader connects on
    // its own thread.
    auto streaming = [&](std::string const& id) {
        for (int i = 0; i < 300; ++i) {
            if (connected_event_ids(m_live).contains(id))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // Before the sync: b has a reader from an earlier pass, its stream open.
    ASSERT_TRUE(ensure_event_subscription(m_sink, m_live, record_of(*b), "b", log.pause()));
    ASSERT_TRUE(streaming("b"));
    // Every orvik is asked, b too though its stream is open, and only a is
    // reported running. While the sync asks, a connect of b confirms its
    // subscription, which is then newer than the sync and survives it.
    RunningProbe probe = [&](auto const& records) {
        std::vector<std::string> asked;
        for (auto const& [id, record] : records)
            asked.push_back(id);
        // The records come in the order of their ids, so the comparison can be exact.
        EXPECT_EQ(asked, (std::vector<std::string> { "a", "b" }));
        // This confirms the subscription from inside the probe, after the sync began and before
        // its answer is used, which is the moment a real connect could slip in.
        EXPECT_TRUE(ensure_event_subscription(m_sink, m_live, record_of(*b), "b", log.pause()));
        // b is reported as not running, so what keeps it is the confirmation just made and nothing
        // else.
        return std::set<std::string> { "a" };
    };
    ASSERT_TRUE(sync_running_event_subscriptions(m_sink, m_live, probe, log.pause()));
    std::set<std::string> kept;
    // The map is read under its lock, as the readers and the sync may use it at the same time.
    m_live.event_subscriptions.with([&](auto& map) {
        for (auto const& [id, subscription] : map)
            kept.insert(id);
    });
    EXPECT_EQ(kept, (std::set<std::string> { "a", "b" }));

    // The next sync, with no connect beside it: the liveness answer alone
    // decides, so b's reader ends though its stream is still open.
    ASSERT_TRUE(streaming("b"));
    std::vector<std::string> probed;
    RunningProbe only_a = [&](auto const& records) {
        for (auto const& [id, record] : records)
            probed.push_back(id);
        return std::set<std::string> { "a" };
    };
    ASSERT_TRUE(sync_running_event_subscriptions(m_sink, m_live, only_a, log.pause()));
    EXPECT_THAT(probed, ::testing::Contains("b"));
    kept.clear();
    m_live.event_subscriptions.with([&](auto& map) {
        for (auto const& [id, subscription] : map)
            kept.insert(id);
    });
    // Here nothing renewed b while the probe ran, so the same answer as before now removes it.
    EXPECT_EQ(kept, (std::set<std::string> { "a" }));
}

TEST_F(ProjectionLinkTest, OneSyncAtATime)
{
    // One orvik with no open stream, so every sync probes.
    write_orviks(Json::parse(R"([{"orvik_id":"a"}])"));
    std::mutex gate;
    // Held from the start, so the first sync stays inside its probe while the second is scheduled.
    std::unique_lock hold(gate);
    std::atomic<int> probes { 0 };
    RunningProbe slow = [&](auto const&) {
        // Counted before the wait, so a second sync that got this far would show even while the
        // gate is closed.
        ++probes;
        std::lock_guard wait(gate);
        return std::set<std::string> {};
    };
    schedule_running_event_subscription_sync(m_sink, m_live, slow);
    schedule_running_event_subscription_sync(m_sink, m_live, slow);
    // The mark is set by the time the call returns, not when the worker starts, so the second call
    // cannot slip in between.
    EXPECT_TRUE(m_live.subscription_sync_in_flight.load());
    hold.unlock();
    for (int i = 0; i < 200 && m_live.subscription_sync_in_flight.load(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(m_live.subscription_sync_in_flight.load());
    // The second request was dropped, not queued: one probe ran although two were asked for.
    EXPECT_EQ(probes.load(), 1);
    // Once the mark is cleared a sync can start again, which brings the count to 2.
    schedule_running_event_subscription_sync(m_sink, m_live, slow);
    for (int i = 0; i < 200 && m_live.subscription_sync_in_flight.load(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(probes.load(), 2);
}

// A snapshot schedules a sync of the event subscriptions on the blocking
// pool with the live state; a state destroyed meanwhile (a test's, as its
// body ends) waits for that sync, which would otherwise go on with freed
// state. The probe holds the sync until the state is gone, or for two
// seconds when the destructor rightly waits for it.
TEST_F(ProjectionLinkTest, AStateGoesOnlyOnceItsSyncHasEnded)
{
    write_orviks(Json::parse(R"([{"orvik_id":"a"}])"));
    // A state of its own, since the fixture's cannot be destroyed in the middle of a test.
    auto live = std::make_unique<ProjectionLive>();
    std::atomic<bool> entered { false };
    std::atomic<bool> gone { false };
    std::atomic<bool> gone_while_syncing { false };
    RunningProbe holding = [&](auto const&) {
        entered = true;
        for (int i = 0; i < 200 && !gone; ++i)
            std::this_thread::sleep_for(10ms);
        // Read while the probe is still inside the sync: true would mean that the state was
        // destroyed under it.
        gone_while_syncing = gone.load();
        return std::set<std::string> {};
    };
    schedule_running_event_subscription_sync(m_sink, *live, holding);
    // The sync starts on a pool worker, so the state may be dropped only after the probe was
    // entered; before that the test would prove nothing.
    for (int i = 0; i < 3000 && !entered; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(entered);
    std::thread ending([&] {
        // Returns only after the sync has ended, so gone is set too late for the probe to see it.
        // A destructor that did not wait would set it within the probe's two seconds.
        live.reset();
        gone = true;
    });
    ending.join();
    EXPECT_FALSE(gone_while_syncing);
}

// The sync a snapshot schedules asks the daemons whether they serve only
// once the snapshot's answer is written, whose build asks the same daemons
// its duty questions (here held for a moment).
TEST_F(ProjectionLinkTest, ASnapshotsSyncAsksOnceItsAnswerIsWritten)
{
    auto a = start_daemon("a");
    ASSERT_TRUE(a);
    write_orviks(Json::array({ a->registry_record() }));
    write_script(script_of({ Json::parse(
        R"({"orvik":"a","method":"POST","path":"/api/v1/owner-line/duty","delay_ms":200,"body":{"duty_sessions":1}})") }));
    auto services = default_projection_services();
    std::atomic<bool> pushed { false };
    // The push is handed over after the answer was built, so this flag marks that moment for the
    // probe.
    services.push_in_background = [&](ProjectionPayloads) { pushed = true; };
    std::atomic<bool> probed { false };
    std::atomic<bool> probed_after_answer { false };
    services.running_probe = [&](auto const&) {
        // Stored before probed, so once the test sees probed the result is there to be read.
        probed_after_answer = pushed.load();
        probed = true;
        return std::set<std::string> {};
    };
    auto answer = projection_snapshot_body(m_sink, m_live, services);
    ASSERT_TRUE(answer) << answer.error();
    for (int i = 0; i < 1000 && !probed; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(probed);
    EXPECT_TRUE(probed_after_answer);
    // Lets the sync finish before the locals that the probe refers to go out of scope.
    for (int i = 0; i < 200 && m_live.subscription_sync_in_flight.load(); ++i)
        std::this_thread::sleep_for(10ms);
}

TEST_F(ProjectionLinkTest, ASyncWhoseProbeCannotRunEndsNoSubscriptionAndSaysWhy)
{
    write_orviks(Json::parse(R"([{"orvik_id":"a"}])"));
    auto failed = sync_running_event_subscriptions(m_sink, m_live, [](auto const&) -> std::set<std::string> {
        // The kind of error the standard library throws when a thread cannot be started.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    });
    // The exception is caught inside the sync and comes back as an error, so a failed probe is not
    // mistaken for an answer that nobody is running.
    ASSERT_FALSE(failed);
    // Compares the beginning only, since the rest is the system's own wording.
    EXPECT_TRUE(failed.error().starts_with("liveness probe failed: ")) << failed.error();
}

TEST_F(ProjectionLinkTest, SnapshotBodyAnswersAndTellsTheKeepalive)
{
    write_orviks(Json::parse(R"([{"orvik_id":"a"}])"));
    auto services = default_projection_services();
    int told = 0;
    services.keepalive_note_first_snapshot = [&] { ++told; };
    // Answers at once that nothing runs, so the sync starts no reader and asks no daemon.
    services.running_probe = [](auto const&) { return std::set<std::string> {}; };
    std::vector<ProjectionPayloads> pushed;
    services.push_in_background = [&](ProjectionPayloads payloads) { pushed.push_back(std::move(payloads)); };
    auto answer = projection_snapshot_body(m_sink, m_live, services);
    ASSERT_TRUE(answer) << answer.error();
    auto text = common::prewritten_json_text(*answer);
    ASSERT_TRUE(text) << "the answer is written once, as text";
    // The answer holds finished text, so it has to be parsed before its members can be looked at.
    auto tree = common::parse_json(*text);
    ASSERT_TRUE(tree);
    EXPECT_EQ((*tree)["roster"][0]["orvik_id"], "a");
    EXPECT_EQ(told, 1);
    // The push is handed the answer's own lists, byte for byte.
    ASSERT_EQ(pushed.size(), 1u);
    // The payloads have a fixed order, the roster first and the clearances second.
    EXPECT_EQ(pushed[0][0].first, "roster");
    EXPECT_EQ(pushed[0][0].second, common::dump_json((*tree)["roster"]));
    EXPECT_EQ(pushed[0][1].first, "clearances");
    EXPECT_EQ(pushed[0][1].second, common::dump_json((*tree)["clearances"]));
    try {
        // Breaks the lock of the connections, which the build needs to list them, so the next
        // snapshot fails.
        m_live.active_connections.with([](auto&) { throw std::runtime_error("holder failed"); });
    } catch (std::runtime_error const&) {
    }
    auto failed = projection_snapshot_body(m_sink, m_live, services);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "projection state is unavailable");
    EXPECT_EQ(told, 1) << "a failed build must not release the keepalive";
    EXPECT_EQ(pushed.size(), 1u) << "a failed build starts no push";
    // The failed snapshot scheduled a sync too, as that happens before the build; it must be over
    // before the test's locals go.
    for (int i = 0; i < 200 && m_live.subscription_sync_in_flight.load(); ++i)
        std::this_thread::sleep_for(10ms);
}

}
}
