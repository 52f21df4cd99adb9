#include "standin/testing/standin_process.h"
#include "common/process.h"
#include "common/text.h"
#include "common/testing/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillmere::standin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a complete request without a body. "Connection: close" asks the server to hang up after
// its answer, which lets a client read until end of stream. An empty token leaves the
// Authorization header out altogether, which is a different case from sending a wrong one.
std::string get(std::string const& path, std::string const& token)
{
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!token.empty())
        request += "Authorization: Bearer " + token + "\r\n";
    return request + "\r\n";
}

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = StandinDaemon::start({});
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_daemon
        // without a null check.
        ASSERT_TRUE(started) << started.error();
        m_daemon = std::move(*started);
    }
    // Declared before the daemon on purpose of order: members are built top down and destroyed
    // bottom up, so the home exists before SetUp starts the process and outlasts the daemon's
    // handle.
    quillmere::testing::TempHome m_home;
    std::unique_ptr<StandinDaemon> m_daemon;
};

TEST_F(StandinTest, BearerTokenGuardsEveryRouteButHealth)
{
    // The rows separate three things: the bare health path is open, the path below it needs the
    // right token, and with that token an unknown path gets as far as routing and ends in 404
    // rather than 401.
    struct Case {
        char const* path;
        char const* token;
        char const* status_line;
    } cases[] = {
        { "/healthz", "", "HTTP/1.1 200 OK\r\n" },
        { "/healthz/details", "", "HTTP/1.1 401 Unauthorized\r\n" },
        { "/healthz/details", "wrong", "HTTP/1.1 401 Unauthorized\r\n" },
        { "/healthz/details", "test-token", "HTTP/1.1 200 OK\r\n" },
        { "/api/v1/unknown", "test-token", "HTTP/1.1 404 Not Found\r\n" },
    };
    for (auto const& c : cases) {
        EXPECT_THAT(bare_exchange(m_daemon->endpoint(), get(c.path, c.token)), StartsWith(c.status_line)) << c.path << " " << c.token;
    }
    auto details = bare_exchange(m_daemon->endpoint(), get("/healthz/details", "test-token"));
    EXPECT_THAT(details, HasSubstr(R"("stand_in":true)"));
    auto logged = read_log("http");
    // Five cases and the one extra request make six lines. This has to be an ASSERT because the
    // next lines index into the log.
    ASSERT_EQ(logged.size(), std::size(cases) + 1);
    // The requests ran one after another, so log positions follow the table. Entry 0 was answered
    // with 200 yet is logged as not authorized: the field tells whether a good token came, not
    // whether the route was open. Entry 3 is the first with the right token.
    EXPECT_EQ(logged[0]["authorized"], false);
    EXPECT_EQ(logged[3]["authorized"], true);
}

// Rules are tried in order. The first names another orvik, so a 500 here would mean that the name
// was ignored. The second is good for two answers, which leaves the third request to the last
// rule.
TEST_F(StandinTest, RulesMatchPerOrvikAndSpendTheirUses)
{
    write_script({ { "rules",
                     {
                         Json { { "orvik", "other" }, { "path", "/api/v1/x" }, { "status", 500 } },
                         Json { { "path", "/api/v1/x" }, { "times", 2 }, { "status", 503 }, { "body", { { "n", 1 } } } },
                         Json { { "path", "/api/v1/x" }, { "status", 200 }, { "headers", { { "X-Extra", "yes" } } } },
                     } } });
    auto first = bare_exchange(m_daemon->endpoint(), get("/api/v1/x", "test-token"));
    auto second = bare_exchange(m_daemon->endpoint(), get("/api/v1/x", "test-token"));
    auto third = bare_exchange(m_daemon->endpoint(), get("/api/v1/x", "test-token"));
    EXPECT_THAT(first, StartsWith("HTTP/1.1 503 "));
    // Matching the end together with the blank line pins the entire body, so extra bytes on either
    // side of the JSON would fail.
    EXPECT_THAT(first, ::testing::EndsWith("\r\n\r\n{\"n\":1}"));
    EXPECT_THAT(second, StartsWith("HTTP/1.1 503 "));
    EXPECT_THAT(third, StartsWith("HTTP/1.1 200 "));
    EXPECT_THAT(third, HasSubstr("X-Extra: yes\r\n"));
}

TEST_F(StandinTest, EventStream)
{
    // The two events cover both forms: an object is sent as compact JSON and a string as it
    // stands. Closing after the events gives the stream an end, so the whole exchange can be
    // compared as one string.
    write_script({ { "rules", { Json { { "path", "/api/v1/events" }, { "events", { Json { { "kind", "message" } }, "plain" } },
                                       { "close_after_events", true } } } } });
    auto stream = bare_exchange(m_daemon->endpoint(), get("/api/v1/events", "test-token"));
    EXPECT_EQ(stream, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n\r\n"
                      "data: {\"kind\":\"message\"}\n\ndata: plain\n\n");
}

// The data folder's event stream: an event written the moment the headers
// arrive is streamed, and only events written after the connection are.
TEST_F(StandinTest, DataEventStreamSendsAnEventWrittenRightAfterTheHeaders)
{
    auto events_file = m_daemon->data_dir() / "events.jsonl";
    // The folder may not be there yet, and the append below would silently write nothing without
    // it.
    std::filesystem::create_directories(m_daemon->data_dir());
    // Repeating gives the narrow gap between headers and event several chances to show a lost
    // event. It also makes the file grow, so later rounds would reveal old events being sent
    // again.
    for (int round = 0; round < 8; ++round) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays terminated even when
        // it fills the field.
        std::strncpy(address.sun_path, m_daemon->endpoint().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A receive gives up after three seconds. A lost event then shows up as a failed
        // comparison instead of a test that hangs, since read_more reports a timeout and a closed
        // connection alike as false.
        timeval limit { 3, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // No "Connection: close" here: the stream has to stay open while the test writes the
        // event, which is also why the socket is driven by hand.
        std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer test-token\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string stream;
        char buffer[4096];
        auto read_more = [&] {
            auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0)
                stream.append(buffer, static_cast<std::size_t>(got));
            return got > 0;
        };
        // Reads no further than needed to see the end of the headers, so that the event is written
        // while the connection is fresh.
        while (stream.find("\r\n\r\n") == std::string::npos && read_more()) { }
        ASSERT_THAT(stream, StartsWith("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n")) << round;
        auto id = "round-" + std::to_string(round);
        {
            // The inner block closes the file, which flushes the line before the test starts
            // waiting for it. Round 3 appends
            // {"event":"new_message","id":"round-3","data":{"n":3}}.
            std::ofstream out(events_file, std::ios::app);
            out << R"({"event":"new_message","id":")" << id << R"(","data":{"n":)" << round << "}}\n";
        }
        auto body_start = stream.find("\r\n\r\n") + 4;
        // A blank line ends an event, so this stops after the first one. An older event sent by
        // mistake would come first and fail the comparison.
        while (stream.find("\n\n", body_start) == std::string::npos && read_more()) { }
        ::close(fd);
        // Earlier rounds' events stand in the file already and are not sent again.
        EXPECT_EQ(stream.substr(body_start), "event: new_message\nid: " + id + "\ndata: {\"n\":" + std::to_string(round) + "}\n\n")
            << round;
    }
}

TEST_F(StandinTest, CrashEndsTheProcess)
{
    write_script({ { "rules", { Json { { "path", "/api/v1/die" }, { "crash", true } } } } });
    // An empty string means that the connection ended without a single byte, not even a status
    // line.
    EXPECT_EQ(bare_exchange(m_daemon->endpoint(), get("/api/v1/die", "test-token")), "");
    // Signal 0 only asks whether the process exists. A dead child that has not been reaped still
    // counts as existing, so waitpid has to collect it before the check can fail. The loop allows
    // 200 waits of 10 ms, about two seconds.
    for (int i = 0; i < 200 && ::kill(m_daemon->pid(), 0) == 0; ++i) {
        int status = 0;
        if (::waitpid(m_daemon->pid(), &status, WNOHANG) == m_daemon->pid())
            break;
        ::usleep(10'000);
    }
    EXPECT_NE(::kill(m_daemon->pid(), 0), 0);
}

TEST_F(StandinTest, DripSendsTheRoutesOwnAnswerOneByteAtATime)
{
    // Taken before the rule is written, as the undisturbed answer that the slow one must equal.
    auto plain = bare_exchange(m_daemon->endpoint(), get("/healthz", ""));
    ASSERT_THAT(plain, StartsWith("HTTP/1.1 200 OK\r\n"));
    // The rule sets a delay and neither status nor body, so the content still has to come from the
    // route.
    write_script({ { "rules", { Json { { "path", "/healthz" }, { "drip_ms", 10 } } } } });

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_daemon->endpoint().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto request = get("/healthz", "");
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string dripped;
    // Counted because the joined text alone cannot show how it was delivered. For an answer of 200
    // bytes the check below wants more than 50 reads.
    std::size_t reads = 0;
    char buffer[4096];
    for (;;) {
        auto got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the server closing the connection, which marks the end of the answer; a negative
        // result is an error and ends the loop as well.
        if (got <= 0)
            break;
        ++reads;
        dripped.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    EXPECT_EQ(dripped, plain);
    // Bytes 10 ms apart arrive in many small reads, not in one piece (a
    // loaded machine may let a few gather between two reads).
    EXPECT_GT(reads, plain.size() / 4);
}

TEST_F(StandinTest, CountedRulesAndTheLogHoldUnderConcurrentRequests)
{
    constexpr int kRequests = 40;
    write_script({ { "rules", { Json { { "path", "/api/v1/x" }, { "times", 5 }, { "status", 503 } },
                                Json { { "path", "/api/v1/x" }, { "status", 200 } } } } });
    // Sized up front, with one slot for each thread. The threads write to different elements and
    // the vector does not grow, so no lock is needed.
    std::vector<std::string> answers(kRequests);
    {
        // The jthreads join when this block ends, so all answers are in place before they are
        // counted.
        std::vector<std::jthread> clients;
        for (int i = 0; i < kRequests; ++i)
            clients.emplace_back([&, i] { answers[i] = bare_exchange(m_daemon->endpoint(), get("/api/v1/x", "test-token")); });
    }
    // Both counts are checked, 5 and 35. Together they make up all 40, so an empty or garbled
    // answer would leave one of them short.
    int refused = 0;
    int answered = 0;
    for (auto const& answer : answers) {
        refused += answer.starts_with("HTTP/1.1 503 ");
        answered += answer.starts_with("HTTP/1.1 200 ");
    }
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(answered, kRequests - 5);
    // Every request logged as one whole line.
    EXPECT_EQ(read_log("http").size(), std::size_t(kRequests));
}

// The pairing check lists the requests still waiting in the pairing store,
// each time, while other tool calls are answered beside it.
TEST_F(StandinTest, PairingCheckListsTheWaitingRequestsUnderConcurrentToolCalls)
{
    constexpr int kClients = 12;
    constexpr int kCallsEach = 10;
    std::string const name_tail(200, 'g');
    // r2 is already approved and must be left out. r3 has no state at all and must still be
    // listed, so a missing state counts as waiting.
    Json store { { "incoming_requests",
                   { Json { { "request_id", "r1" }, { "state", "pending" }, { "name", "Ana " + name_tail } },
                     Json { { "request_id", "r2" }, { "state", "approved" }, { "name", "Ben " + name_tail } },
                     Json { { "request_id", "r3" }, { "name", "Cy " + name_tail } } } } };
    std::filesystem::create_directories(m_daemon->data_dir());
    // The temporary stream closes at the end of the statement, so the store is complete on disk
    // before the first call.
    std::ofstream(m_daemon->data_dir() / "pairing.json") << store.dump();

    // Sends one tool call as JSON-RPC and returns the raw HTTP answer. Both tools get the same
    // arguments.
    auto call = [&](char const* tool) {
        auto body = Json { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "tools/call" },
                           { "params", { { "name", tool }, { "arguments", { { "query", "garden" } } } } } }
                        .dump();
        return bare_exchange(m_daemon->endpoint(), "POST /api/v1/mcp/rpc HTTP/1.1\r\nAuthorization: Bearer test-token\r\n"
                                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    // Only the pairing answers are kept, 12 times 10 of them. The searches run just to load the
    // daemon in between.
    std::vector<std::string> checks(kClients * kCallsEach);
    {
        std::vector<std::jthread> clients;
        for (int client = 0; client < kClients; ++client)
            clients.emplace_back([&, client] {
                for (int i = 0; i < kCallsEach; ++i) {
                    // Each thread has its own stretch of ten slots: client 3 on its call 4 writes
                    // slot 34, so no two threads share one.
                    checks[client * kCallsEach + i] = call("pairing_check");
                    (void)call("message_search");
                }
            });
    }
    for (auto const& answer : checks) {
        auto at = answer.find("\r\n\r\n");
        ASSERT_NE(at, std::string::npos) << answer;
        auto rpc = common::parse_json(answer.substr(at + 4));
        ASSERT_TRUE(rpc && (*rpc)["result"]["content"].is_array()) << answer;
        // The tool's payload is JSON carried as a string inside the JSON-RPC answer, so it has to
        // be parsed a second time.
        auto payload = common::parse_json((*rpc)["result"]["content"][0]["text"].get<std::string>());
        ASSERT_TRUE(payload) << answer;
        std::vector<std::string> ids;
        for (auto const& row : (*payload)["incoming_requests"])
            ids.push_back(common::string_at(row, "request_id").value_or("?"));
        // ElementsAre asks for exactly these ids in stored order, so a row that is missing,
        // repeated or out of place fails.
        EXPECT_THAT(ids, ::testing::ElementsAre("r1", "r3")) << answer;
    }
    // A last plain request shows that the daemon is still answering after the load.
    EXPECT_THAT(bare_exchange(m_daemon->endpoint(), get("/healthz", "")), StartsWith("HTTP/1.1 200 OK\r\n"));
}

// Owner-line reads over notes that lack the members a read looks at (no
// owner state, no files, no candidates on the line) answer those as absent.
TEST_F(StandinTest, OwnerLineReadsTakeMissingMembersAsAbsent)
{
    std::filesystem::create_directories(m_daemon->data_dir());
    std::ofstream(m_daemon->data_dir() / "owner-line.json")
        << Json { { "notes", { Json { { "note_id", "n1" }, { "created_at", 1 }, { "direction", "order" }, { "body", "Plan the garden" } },
                               Json { { "note_id", "n2" }, { "created_at", 2 }, { "direction", "report" }, { "body", "Done" } } } } }
               .dump();
    // Posts to an owner-line route and returns the parsed body. When that fails it returns the raw
    // answer as a JSON string, which is not an object, so the assertion in the loop below fails
    // and prints what came back.
    auto post = [&](char const* route, Json const& body) {
        auto text = body.dump();
        auto answer = bare_exchange(m_daemon->endpoint(), std::string("POST /api/v1/owner-line/") + route
                + " HTTP/1.1\r\nAuthorization: Bearer test-token\r\nContent-Length: " + std::to_string(text.size())
                + "\r\n\r\n" + text);
        auto at = answer.find("\r\n\r\n");
        // There are two layers: the outer is empty when the answer has no end of headers, the
        // inner one when the body is not JSON.
        auto parsed = at == std::string::npos ? std::nullopt : std::optional(common::parse_json(answer.substr(at + 4)));
        return parsed && *parsed ? **parsed : Json(answer);
    };
    // Each row checks one place in one answer. "gone" names no note, yet it still has to get its
    // own row at index 1, after n1 at index 0.
    struct Case {
        char const* route;
        Json body;
        char const* pointer;
        Json expected;
    } const cases[] = {
        { "task-projection", Json { { "task_ids", { "n1", "gone" } } }, "/candidates", Json::array() },
        { "task-projection", Json { { "task_ids", { "n1", "gone" } } }, "/tasks/0/owner_state", nullptr },
        { "task-projection", Json { { "task_ids", { "n1", "gone" } } }, "/tasks/1/delivery/still_needs_delivery", nullptr },
        { "task-projection", Json::object(), "/tasks", Json::array() },
        { "task-file/resolve", Json { { "task_id", "n1" }, { "ref_id", "f1" } }, "/data/status", "unavailable" },
    };
    for (auto const& c : cases) {
        auto answer = post(c.route, c.body);
        auto pointer = Json::json_pointer(c.pointer);
        // Presence is checked apart from the value. Indexing a missing member would create a null,
        // and the rows that expect null would then pass although the answer lacks the field.
        ASSERT_TRUE(answer.is_object() && answer.contains(pointer)) << c.route << " " << c.pointer << ": " << answer.dump();
        EXPECT_EQ(answer[pointer], c.expected) << c.route << " " << c.pointer;
    }
    EXPECT_THAT(bare_exchange(m_daemon->endpoint(), get("/healthz", "")), StartsWith("HTTP/1.1 200 OK\r\n"));
}

// The binding history is the daemon's own record: a chat binds when it uses
// a connect code, leaves when its session is released, is swept when it goes
// quiet, and the owner's sends as the orvik are kept beside them. A refused
// release and a replayed send add nothing.
TEST_F(StandinTest, BindingHistoryKeepsBindsReleasesSweepsAndTheOwnersSends)
{
    // Like a plain POST of JSON to any route, with the raw answer as a JSON string when there is
    // no body to parse. Indexing results by name therefore relies on the call having answered with
    // an object.
    auto exchange = [&](std::string const& route, Json const& body) {
        auto text = body.dump();
        auto answer = bare_exchange(m_daemon->endpoint(), "POST " + route
                + " HTTP/1.1\r\nAuthorization: Bearer test-token\r\nContent-Length: " + std::to_string(text.size())
                + "\r\n\r\n" + text);
        auto at = answer.find("\r\n\r\n");
        auto parsed = at == std::string::npos ? std::nullopt : std::optional(common::parse_json(answer.substr(at + 4)));
        return parsed && *parsed ? **parsed : Json(answer);
    };
    auto send_as = [&](char const* key) {
        // The blanks around the contact id are deliberate input: the history row is later expected
        // to hold "c1" without them.
        Json arguments { { "contact_id", " c1 " }, { "text", "See you at noon" }, { "idempotency_key", key } };
        return exchange("/api/v1/mcp/rpc", Json { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "tools/call" },
                                                  { "params", { { "name", "message_send" }, { "arguments", arguments } } } });
    };
    // Reads the history afresh at each call. A file that does not exist yet gives no rows, and a
    // line that cannot be parsed is dropped, which would show up in the row count.
    auto history = [&] {
        std::vector<Json> rows;
        std::ifstream in(m_daemon->data_dir() / "bindings_history.jsonl");
        for (std::string line; std::getline(in, line);)
            if (auto row = common::parse_json(line))
                rows.push_back(*row);
        return rows;
    };

    auto code = exchange("/api/v1/orvik/connect-code/create", Json::object());
    auto code_id = common::string_at(code, "connect_code_id");
    ASSERT_TRUE(code_id) << code.dump();
    EXPECT_TRUE(history().empty()) << "a code only minted binds nothing";
    // Using the code is what creates the binding. Its reference is needed by the release below and
    // by the first two expected rows.
    auto used = exchange("/api/v1/standin/connect-code/settle",
                         Json { { "connect_code_id", *code_id }, { "action", "use" }, { "program", "Codex" }, { "host", "codex" } });
    auto binding = common::string_at(used, "binding_reference");
    ASSERT_TRUE(binding) << used.dump();

    // The release looks for a session with this reference, so the record is written once the
    // binding is known and before the release is asked for.
    std::ofstream(m_daemon->data_dir() / "session-records.json")
        << Json { { "readiness_sessions", { Json { { "connection_reference", *binding } } } } }.dump();
    // This reference is in no record. The refusal must leave no row behind, which the count of
    // four checks later.
    auto stale = exchange("/api/v1/session-release/exact", Json { { "connection_ref", "SESS-GONE" }, { "request_id", "r0" } });
    EXPECT_EQ(stale["data"]["status"], "stale_target") << stale.dump();
    auto released = exchange("/api/v1/session-release/exact", Json { { "connection_ref", *binding }, { "request_id", "r1" } });
    EXPECT_EQ(released["data"]["status"], "released") << released.dump();

    // An id made of blanks is refused and adds no row either; the next call, with a real id, adds
    // the sweep.
    EXPECT_EQ(exchange("/api/v1/standin/binding/expire", Json { { "binding_id", "  " } })["error"]["code"], "invalid_binding_id");
    EXPECT_EQ(exchange("/api/v1/standin/binding/expire", Json { { "binding_id", "SESS-QUIET" } })["expired"], "SESS-QUIET");

    auto first = send_as("k1");
    auto replay = send_as("k1");
    // The same key must give back the same answer, message id included. A second send would have
    // made another message and a fifth row.
    ASSERT_EQ(first, replay) << first.dump();
    auto message_id = common::parse_json(first["result"]["content"][0]["text"].get<std::string>())->at("message_id");

    auto rows = history();
    // Four rows from eight calls: the use, the release, the sweep and the first send. Minting the
    // code, the stale release, the blank id and the replayed send add none.
    ASSERT_EQ(rows.size(), 4u);
    struct Expected {
        char const* event;
        Json binding_id;
    } const expected[] = {
        { "bind", *binding }, { "unbind", *binding }, { "ttl_expire", "SESS-QUIET" }, { "owner_direct_send", nullptr },
    };
    std::int64_t last_ms = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["event"], expected[i].event) << rows[i].dump();
        // The owner's send belongs to no binding. Reading an absent member as null lets one
        // comparison serve that row and the three that carry an id.
        EXPECT_EQ(rows[i].contains("binding_id") ? rows[i]["binding_id"] : Json(nullptr), expected[i].binding_id) << rows[i].dump();
        auto at = common::integer_at(rows[i], "at_ms");
        ASSERT_TRUE(at) << rows[i].dump();
        // Equal times are allowed, since two events can fall within the same millisecond; going
        // backwards is not.
        EXPECT_GE(*at, last_ms);
        last_ms = *at;
    }
    EXPECT_EQ(rows[0]["host_id"], "codex");
    EXPECT_EQ(rows[3]["contact_id"], "c1");
    EXPECT_EQ(rows[3]["message_id"], message_id);
    auto lock = std::filesystem::status(m_daemon->data_dir() / "bindings_history.jsonl.lock");
    // Masking with all permission bits and comparing for equality means that any bit for group or
    // others fails, not just a missing owner bit.
    EXPECT_EQ(lock.permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(StandinCommandLine, VersionAndRefusals)
{
    // Made before any run, so the spawned commands and the log read at the end work in a fresh
    // home.
    quillmere::testing::TempHome home;
    common::ProcessSpec spec;
    spec.program = standin_binary().string();
    spec.args = { "--version" };
    auto version = common::run_process(spec);
    ASSERT_TRUE(version);
    EXPECT_THAT(version->out, ::testing::MatchesRegex("quillmere-agentd [0-9]+\\.[0-9]+\\.[0-9]+ \\(.*stand-in for tests\\)\n"));

    // The two refusals differ in the word they blame: an unknown first word is named itself, while
    // after a known first word the second one is named.
    spec.args = { "roster", "rename", "--json" };
    auto refused = common::run_process(spec);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exit_code, 2);
    EXPECT_THAT(refused->err, HasSubstr("unrecognized subcommand 'roster'"));
    spec.args = { "orvik", "rename", "--json" };
    auto unknown = common::run_process(spec);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->exit_code, 2);
    EXPECT_THAT(unknown->err, HasSubstr("unrecognized subcommand 'rename'"));

    // The arguments are still those just refused with exit code 2. The rule alone turns the same
    // command into a success with scripted output.
    write_script({ { "rules", { Json { { "cli", { "orvik", "rename" } }, { "stdout", "{\"ok\":true}" }, { "exit_code", 0 } } } } });
    auto scripted = common::run_process(spec);
    ASSERT_TRUE(scripted);
    EXPECT_EQ(scripted->exit_code, 0);
    EXPECT_EQ(scripted->out, "{\"ok\":true}");
    // One line for each of the four runs, so refused commands and the version query are logged
    // too.
    EXPECT_EQ(read_log("cli").size(), 4u);
}

TEST(StandinCommandLine, RemovalWorkerAndSetupHelperSubcommands)
{
    quillmere::testing::TempHome home;
    // The desktop's launcher entry, its icon and its autostart entry, each
    // a file the removal plan names when it is there.
    auto entry = home.data_home() / "applications" / "app.quillmere.desktop.desktop";
    auto icon = home.data_home() / "icons" / "hicolor" / "32x32" / "apps" / "app.quillmere.desktop.png";
    auto large_icon = home.data_home() / "icons" / "hicolor" / "256x256" / "apps" / "app.quillmere.desktop.png";
    auto autostart = home.path() / ".config" / "autostart" / "app.quillmere.desktop.desktop";
    for (auto const& file : { entry, icon, large_icon, autostart }) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    common::ProcessSpec spec;
    spec.program = standin_binary().string();
    // A dry run hands out the plan and its digest while the files stay, so the probe that follows
    // can still name them.
    spec.args = { "uninstall", "--mode", "erase", "--json", "--dry-run" };
    auto preview = common::run_process(spec);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->exit_code, 0) << preview->err;
    auto plan = common::parse_json(common::trim(preview->out));
    ASSERT_TRUE(plan) << preview->out;
    // A missing digest becomes an empty string, which the check for 64 hex digits then rejects.
    auto digest = common::string_at(*plan, "plan_digest").value_or("");
    EXPECT_TRUE(common::is_hex(digest, 64));
    EXPECT_FALSE(plan->contains("copy"));
    ASSERT_TRUE((*plan)["before_you_remove"].is_array());

    // The probe is answered by the removal worker itself, with the plan of
    // the files there; every target is a regular file inside the home.
    spec.args = { "uninstall-worker-probe", "--mode", "erase", "--plan-digest", digest };
    auto probe = common::run_process(spec);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->exit_code, 0) << probe->err;
    auto answer = common::parse_json(common::trim(probe->out));
    ASSERT_TRUE(answer) << probe->out;
    EXPECT_EQ(common::string_at(*answer, "status"), "ready");
    EXPECT_EQ(common::string_at(*answer, "mode"), "erase");
    // The digest from the preview comes back unchanged, which ties the worker's answer to the plan
    // shown earlier.
    EXPECT_EQ(common::string_at(*answer, "plan_digest"), digest);
    std::vector<std::string> targets;
    for (auto const& action : (*answer)["actions"]) {
        EXPECT_EQ(action["kind"], "remove_file");
        targets.push_back(action["target"].get<std::string>());
    }
    // A superset is enough because the plan may name further files; the loop below still holds
    // each of those to the home.
    EXPECT_THAT(targets, ::testing::IsSupersetOf({ entry.string(), icon.string(), large_icon.string(), autostart.string() }));
    for (auto const& target : targets) {
        // The added slash matters: with a home of /tmp/h, the path /tmp/h2/x would pass a plain
        // prefix test.
        EXPECT_TRUE(target.starts_with(home.path().string() + "/")) << target;
    }

    spec.args = { "uninstall-worker", "--bogus" };
    auto refused = common::run_process(spec);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exit_code, 2);

    spec.args = { "setup-helper", R"({"op":"probe"})" };
    auto helper = common::run_process(spec);
    ASSERT_TRUE(helper);
    // The runtime starter reads these two fields of the probe's answer.
    auto verdict = common::parse_json(common::trim(helper->out));
    ASSERT_TRUE(verdict) << helper->out;
    EXPECT_EQ(common::string_at(*verdict, "state"), "ready");
    EXPECT_EQ(common::string_at(*verdict, "reason_code"), "NONE");
}

// A log line's pid is signalled only while it is the process that wrote the
// line; a process begun after the line is someone else's.
TEST(KillLoggedProcess, SignalsOnlyTheProcessThatWroteTheLine)
{
    auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    struct Case {
        char const* what;
        std::int64_t line_age_ms; // how long before the process began the line was written
        bool signalled;
    };
    // If the process began at 100000, the first line is stamped 102000, after the start, and may
    // be signalled. The second is stamped 40000, before the process existed, so its pid must
    // belong to some earlier process.
    for (auto [what, line_age_ms, signalled] : { Case { "written by the running process", -2000, true },
                                                 Case { "written a minute before it began", 60000, false } }) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child moves to a process group of its own, so a signal sent to its group cannot
        // reach the test. It then sleeps until a signal ends it, and _exit keeps it from running
        // the test program's exit handlers.
        if (child == 0) {
            ::setpgid(0, 0);
            ::pause();
            ::_exit(0);
        }
        // Read after the fork, so it can lie slightly later than the true start. The two offsets
        // are far larger than that gap.
        auto began = now_ms();
        Json line { { "pid", child }, { "at_ms", began - line_age_ms } };
        EXPECT_EQ(kill_logged_process(line), signalled) << what;
        if (!signalled) {
            EXPECT_EQ(::kill(child, 0), 0) << what << ": left running";
        }
        ::kill(child, SIGKILL);
        // The kill above ends a child that was spared, so this wait returns in both cases and
        // leaves no zombie for the next round.
        int status = 0;
        ::waitpid(child, &status, 0);
        if (signalled) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
        }
    }
    // A pid of 0 has to be refused before any signal is sent, because kill would take it to mean
    // the caller's own process group, the test included. A line without a pid names no process at
    // all.
    EXPECT_FALSE(kill_logged_process(Json { { "pid", 0 }, { "at_ms", now_ms() } }));
    EXPECT_FALSE(kill_logged_process(Json { { "at_ms", now_ms() } }));
}

}
}
