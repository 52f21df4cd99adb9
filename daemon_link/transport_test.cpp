/*
 * Exercises the link to an orvik's daemon from end to end: most tests script a test daemon's
 * answers, send requests through the public functions and check the exact bytes sent, the values
 * returned or the failure texts. Tests built on the fixture share its record, `m_record`, which
 * names the endpoint, the transport and the directory of the token file; changing it redirects the
 * next request. A script must be written before the request it answers, and the request log is
 * read after. The plain tests check the parsers alone, with no daemon. Timing tests choose limits
 * so that only one time rule can decide the outcome.
 */
#include "daemon_link/transport.h"
#include "common/testing/foreign_listener.h"
#include "daemon_link/link_fixture.h"
#include "common/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::daemon_link {
namespace {

using standin::testing::read_log;
using standin::testing::write_script;
using testing::LinkTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Generous on purpose: tests that are not about time use it, so a slow machine does not fail them.
// By the rule of three limits, one such exchange may last up to 15 seconds.
constexpr Duration kLimit { 5000 };

// Writes the text exactly as given, without adding a newline, because the white space around a
// token is part of what the tests check. The record must have a data directory.
void set_token(RegistryRecord const& record, std::string const& text)
{
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before any request can read it. Truncation keeps the tail of a longer earlier token from
    // surviving.
    std::ofstream(*record.data_dir / "ipc-token", std::ios::binary | std::ios::trunc) << text;
}

class TransportTest : public LinkTest { };

// Compares whole requests, so a header added, dropped or moved fails here. The order is Host,
// Connection, Authorization, then the two headers about the body.
TEST_F(TransportTest, ExactRequestBytes)
{
    // The spaces and the newline must be trimmed: a newline kept inside the Authorization value
    // would end that header line early.
    set_token(m_record, "  abc\n");
    (void)request_json(m_record, "POST", "/api/v1/owner-line/duty", "{}", kLimit);
    EXPECT_EQ(last_request(), "POST /api/v1/owner-line/duty HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Authorization: Bearer abc\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");

    (void)request_json(m_record, "GET", "/healthz", std::nullopt, kLimit);
    // With no body given, both Content-Type and Content-Length are left out, unlike the next
    // request, whose body is present but empty and is announced with length 0.
    EXPECT_EQ(last_request(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer abc\r\n\r\n");

    (void)request_json(m_record, "POST", "/api/v1/empty", "", kLimit);
    EXPECT_THAT(last_request(), HasSubstr("Content-Length: 0\r\n\r\n"));
}

// A blank or absent token still lets the request go out, only without an Authorization header; the
// daemon then answers 401.
TEST_F(TransportTest, TokenIsReadAfreshAndBlankTokensSendNothing)
{
    struct Case {
        std::optional<std::string> token; // nullopt: no file
        std::optional<std::string> header;
    } cases[] = {
        { "first\n", "Authorization: Bearer first\r\n" },
        { "second", "Authorization: Bearer second\r\n" },
        { " \t\n ", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    // The same record serves every round, so a token remembered from the round before would show
    // up as "first" where "second" is expected.
    for (auto const& c : cases) {
        // Clears the file of the previous round, so that the case without a token really has none.
        // Removing a file that is not there is no error.
        std::filesystem::remove(*m_record.data_dir / "ipc-token");
        if (c.token)
            set_token(m_record, *c.token);
        auto answer = request_json(m_record, "GET", "/healthz/details", std::nullopt, kLimit);
        auto sent = last_request();
        if (c.header) {
            EXPECT_THAT(sent, HasSubstr(*c.header));
            EXPECT_TRUE(answer) << answer.error();
        } else {
            // Looks for the bare header name, so that a header sent with an empty token would fail
            // too.
            EXPECT_THAT(sent, ::testing::Not(HasSubstr("Authorization")));
            EXPECT_EQ(answer.error(), "daemon returned HTTP 401");
        }
    }
}

TEST_F(TransportTest, StreamModeHeaders)
{
    // Opened and written step by step because the request helpers used elsewhere here send the
    // closing form of the request, and only the last argument of the write asks for stream mode.
    auto stream = open_ipc_stream_typed_with(m_record, kLimit, false);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(write_http_request_typed(*stream, m_record, "GET", "/healthz", std::nullopt, true));
    // The request asks for keep-alive, yet this read returns only once the daemon closes the
    // stream; a daemon that kept it open would run into the read limit.
    auto answer = stream->read_to_end();
    ASSERT_TRUE(answer);
    // Stream mode changes Connection and adds Accept ahead of the token; the request line and Host
    // stay as in the other form.
    EXPECT_EQ(last_request(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                              "Accept: text/event-stream\r\nAuthorization: Bearer test-token\r\n\r\n");
}

// An answer is read to its end whatever length its head gives, or none.
TEST_F(TransportTest, AnswersAreReadToTheirEndWhateverLengthTheySay)
{
    // Comes to 300,011 bytes: 9 before the filler and 2 after it.
    std::string const body = "{\"text\":\"" + std::string(300'000, 'x') + "\"}";
    // Each length would mislead a reader that relied on it. A length of 2 would cut the body to
    // its first two characters, and three times the size, 900,033, would leave it waiting for
    // bytes that never come. 99999999999 is above the answer cap, yet is not refused, because the
    // cap applies to bytes received and not to bytes announced.
    struct Case {
        char const* path;
        std::string length; // the Content-Length line, if any
    } const cases[] = {
        { "/api/v1/told", "Content-Length: " + std::to_string(body.size()) + "\r\n" },
        { "/api/v1/less", "Content-Length: 2\r\n" },
        { "/api/v1/more", "content-length:  " + std::to_string(body.size() * 3) + " \r\n" },
        { "/api/v1/past-the-limit", "Content-Length: 99999999999\r\n" },
        { "/api/v1/no-number", "Content-Length: many\r\n" },
        { "/api/v1/untold", "" },
    };
    Json rules = Json::array();
    // The raw form spells out the head by hand, so the false length reaches the link unchanged.
    for (auto const& c : cases)
        rules.push_back(Json { { "path", c.path }, { "raw", "HTTP/1.1 200 OK\r\n" + c.length + "\r\n" + body } });
    write_script({ { "rules", rules } });
    for (auto const& c : cases) {
        auto answer = request_text_with_status(m_record, "GET", c.path, std::nullopt, kLimit);
        ASSERT_TRUE(answer) << c.path << ": " << answer.error();
        EXPECT_EQ(answer->second.size(), body.size()) << c.path;
        EXPECT_EQ(answer->second, body) << c.path;
    }
}

TEST_F(TransportTest, AnswerShapes)
{
    // The shapes cover bare newlines as line ends, a head with no blank line after it, unreadable
    // status lines, and a status with a plus sign: "+299" reads as 299 and so counts as success.
    write_script({ { "rules",
                     {
                         Json { { "path", "/api/v1/no-content" }, { "status", 204 } },
                         Json { { "path", "/api/v1/bare" }, { "raw", "HTTP/1.1 200 OK\nContent-Type: application/json\n\n{\"a\":1}" } },
                         Json { { "path", "/api/v1/no-blank" }, { "raw", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" } },
                         Json { { "path", "/api/v1/one-word" }, { "raw", "HTTP/1.1\r\n\r\n{}" } },
                         Json { { "path", "/api/v1/letters" }, { "raw", "HTTP/1.1 2x0 OK\r\n\r\n{}" } },
                         Json { { "path", "/api/v1/huge-status" }, { "raw", "HTTP/1.1 70000 Odd\r\n\r\n{}" } },
                         Json { { "path", "/api/v1/odd-status" }, { "raw", "HTTP/1.1 +299 Fine\r\n\r\n{\"ok\":true}" } },
                         Json { { "path", "/api/v1/chunked" },
                                { "raw", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n" } },
                         Json { { "path", "/api/v1/missing" }, { "status", 404 }, { "body", { { "error", { { "message", "  " } } }, { "hint", "look elsewhere" } } } },
                         Json { { "path", "/api/v1/hinted" }, { "status", 409 }, { "body", { { "hint", " try later " } } } },
                         Json { { "path", "/api/v1/slow" }, { "delay_ms", 100 }, { "body", { { "late", true } } } },
                     } } });
    struct Case {
        char const* path;
        // For example, `={"a":1}` expects that tree, while "parse daemon response: " expects a
        // failure starting with those words. The text must not be empty, since its first character
        // is examined.
        std::string json_outcome; // request_json: "=<json>" for a value, else the failure text (prefix)
    } cases[] = {
        { "/api/v1/no-content", "parse daemon response: " },
        { "/api/v1/bare", R"(={"a":1})" },
        { "/api/v1/no-blank", "daemon response had no HTTP body" },
        { "/api/v1/one-word", "invalid HTTP status line: \"HTTP/1.1\"" },
        { "/api/v1/letters", "invalid HTTP status: invalid digit found in string" },
        { "/api/v1/huge-status", "invalid HTTP status: number too large to fit in target type" },
        { "/api/v1/odd-status", R"(={"ok":true})" },
        { "/api/v1/chunked", "parse daemon response: " },
        { "/api/v1/missing", "daemon returned HTTP 404" },
        { "/api/v1/slow", R"(={"late":true})" },
    };
    // An empty 204 body fails here because empty text is not JSON. The chunked answer fails
    // because its framing is not decoded, so the reader meets the chunk size 7 and more text after
    // it. The 404 gives only its status, whatever its body says.
    for (auto const& c : cases) {
        auto answer = request_json(m_record, "GET", c.path, std::nullopt, kLimit);
        if (c.json_outcome.front() == '=') {
            ASSERT_TRUE(answer) << c.path << ": " << answer.error();
            // Compares parsed trees, so spacing and key order in the text do not matter.
            EXPECT_EQ(*answer, Json::parse(c.json_outcome.substr(1))) << c.path;
        } else {
            ASSERT_FALSE(answer) << c.path;
            // Only the start is compared, since the JSON reader's own description follows the
            // prefix.
            EXPECT_THAT(answer.error(), StartsWith(c.json_outcome)) << c.path;
        }
    }

    // The form that also returns the status turns the same empty 204 body into a JSON null instead
    // of a failure, so callers must expect null beside a good status.
    auto no_content = request_json_with_status(m_record, "GET", "/api/v1/no-content", std::nullopt, kLimit);
    ASSERT_TRUE(no_content);
    EXPECT_EQ(no_content->first, 204);
    EXPECT_TRUE(no_content->second.is_null());

    // The text form hands over the body as it came, chunk sizes included, which shows why the JSON
    // form above could not parse it.
    auto chunked = request_text_with_status(m_record, "GET", "/api/v1/chunked", std::nullopt, kLimit);
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->second, "7\r\n{\"a\":1}\r\n0\r\n\r\n");

    // The message of two spaces is still the one chosen, and trims to nothing; the hint beside it
    // is not tried, and the text falls back to the status.
    EXPECT_EQ(request_json_with_daemon_message(m_record, "GET", "/api/v1/missing", std::nullopt, kLimit).error(),
              "daemon returned HTTP 404");
    // With no error object the hint is used, trimmed at both ends.
    EXPECT_EQ(request_json_with_daemon_message(m_record, "GET", "/api/v1/hinted", std::nullopt, kLimit).error(), "try later");
}

// Checks how each way of failing maps to a category and a sentence for the user. Only the busy
// answer brings its own sentence; the others get fixed ones.
TEST_F(TransportTest, TypedSystemRequestCategories)
{
    write_script({ { "rules",
                     {
                         Json { { "path", "/api/v1/crash-text" }, { "status", 500 }, { "body_text", "<html>oops</html>" } },
                         Json { { "path", "/api/v1/busy" }, { "status", 503 }, { "body", { { "error", { { "message", "Indexing." }, { "retryable", true } } } } } },
                         Json { { "path", "/api/v1/stall" }, { "stall", true } },
                         Json { { "path", "/api/v1/hang-up" }, { "close", true } },
                         // Past one read's limit yet within the exchange's
                         // bound: each read keeps its own limit.
                         Json { { "path", "/api/v1/late" }, { "delay_ms", 600 }, { "body", Json::object() } },
                     } } });
    // A clock that stands still lets the time stamped on each error be compared exactly.
    common::ManualClock clock(5000);
    struct Case {
        char const* path;
        RuntimeFailureCategory category;
        char const* message;
    } cases[] = {
        { "/api/v1/crash-text", RuntimeFailureCategory::RuntimeCrash, "The local service stopped while handling this request." },
        { "/api/v1/busy", RuntimeFailureCategory::ServiceBusy, "Indexing." },
        { "/api/v1/stall", RuntimeFailureCategory::TransportTimeout, "The local service is taking longer than usual to answer." },
        { "/api/v1/hang-up", RuntimeFailureCategory::RuntimeCrash, "The local service stopped while handling this request." },
        { "/api/v1/late", RuntimeFailureCategory::TransportTimeout, "The local service is taking longer than usual to answer." },
    };
    for (auto const& c : cases) {
        // With a limit of 300 ms the whole exchange may take 900 ms. The answer delayed by 600 ms
        // lies between the two, so only the limit of a single read can make it time out.
        auto answer = request_system_json_typed_with(m_record, "GET", c.path, std::nullopt, Duration(300), false, clock);
        ASSERT_FALSE(answer) << c.path;
        EXPECT_EQ(answer.error().category, c.category) << c.path;
        EXPECT_EQ(answer.error().message, c.message) << c.path;
        EXPECT_EQ(answer.error().checked_at_ms, 5000u);
    }
    // Leaves the clock argument out, so the default system clock serves, and a ready daemon's
    // answer comes back as a tree.
    auto details = request_system_json_typed_with(m_record, "GET", "/healthz/details", std::nullopt, kLimit, false);
    ASSERT_TRUE(details);
    EXPECT_EQ((*details)["status"], "ready");
    // The untyped form keeps only the message of the typed error; the category is lost.
    EXPECT_EQ(request_system_json(m_record, "GET", "/api/v1/busy", std::nullopt, kLimit).error(), "Indexing.");
}

TEST_F(TransportTest, OpenFailures)
{
    auto gone = m_record;
    // The daemon is still running, but no socket exists at this path. That is reported as not
    // running, since the address is well formed and nothing is there.
    gone.ipc_endpoint = (*m_record.data_dir / "nothing.sock").string();
    auto missing_socket = request_system_json_typed_with(gone, "GET", "/healthz", std::nullopt, kLimit, false);
    ASSERT_FALSE(missing_socket);
    EXPECT_EQ(missing_socket.error().category, RuntimeFailureCategory::NotRunning);
    EXPECT_THAT(request_json(gone, "GET", "/healthz", std::nullopt, kLimit).error(),
                StartsWith("connect failed (NotFound): local endpoint " + *gone.ipc_endpoint + ": "));

    auto no_endpoint = m_record;
    // Having no address at all is invalid input, not a stopped service: no connection can even be
    // tried.
    no_endpoint.ipc_endpoint.reset();
    EXPECT_EQ(request_json(no_endpoint, "GET", "/healthz", std::nullopt, kLimit).error(), "ORvik has no local endpoint");
    auto typed = request_system_json_typed_with(no_endpoint, "GET", "/healthz", std::nullopt, kLimit, false);
    EXPECT_EQ(typed.error().category, RuntimeFailureCategory::InvalidInput);
    EXPECT_EQ(typed.error().message, "Quillmere could not read the local service address.");
    // The transport is matched without regard to case, and it picks the word in the message: "TCP"
    // here, "local" before.
    no_endpoint.ipc_transport = "TCP";
    EXPECT_EQ(request_json(no_endpoint, "GET", "/healthz", std::nullopt, kLimit).error(), "ORvik has no TCP endpoint");

    auto named_host = m_record;
    named_host.ipc_transport = "tcp";
    // A host name is refused before any connection, even one that usually means this computer,
    // since only literal loopback addresses are accepted.
    named_host.ipc_endpoint = "localhost:7400";
    EXPECT_EQ(request_json(named_host, "GET", "/healthz", std::nullopt, kLimit).error(),
              "invalid local TCP endpoint \"localhost:7400\"");
}

TEST(LoopbackEndpoint, OnlyAddressesOnThisComputer)
{
    struct Case {
        char const* text;
        bool accepted;
    } cases[] = {
        { " 127.0.0.1:7400 ", true }, { "127.9.8.7:1", true }, { "[::1]:7400", true }, { "[::ffff:127.0.0.1]:7400", true },
        { "localhost:7400", false }, { "192.168.1.5:7400", false }, { "[::2]:7400", false }, { "[::ffff:10.0.0.1]:7400", false },
        { "127.0.0.1", false }, { "127.0.0.1:70000", false }, { "::1:7400", false }, { "0.0.0.0:7400", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(loopback_ipc_endpoint(c.text).has_value(), c.accepted) << c.text;
}

TEST_F(TransportTest, TcpTransportInCapitals)
{
    m_daemon->stop();
    start({ .orvik_id = "t", .tcp = true });
    // Set after the start, which fills the record with the new daemon's endpoint.
    m_record.ipc_transport = "TCP";
    auto answer = request_json(m_record, "GET", "/healthz/details", std::nullopt, kLimit);
    ASSERT_TRUE(answer) << answer.error();
    // The id proves that the new TCP daemon answered, not the one stopped above.
    EXPECT_EQ((*answer)["orvik_id"], "t");
    EXPECT_EQ(read_log("http").back()["orvik"], "t");

    // Any spelling other than TCP is not taken as TCP: the endpoint, still a host and port, is
    // then tried as a local socket, and connecting fails.
    m_record.ipc_transport = "Uds";
    EXPECT_THAT(request_json(m_record, "GET", "/healthz", std::nullopt, kLimit).error(), StartsWith("connect failed"));
}

// A port whose listener is too busy to take the connection: the connect
// times out, and the vacancy probe tells that the port is held.
TEST_F(TransportTest, TimedOutConnectToAHeldPort)
{
    // A listener of the test's own, which never accepts, takes the daemon's place.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    // The port stays zero, so the system picks a free one, which is read back below to build the
    // endpoint.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of zero keeps the accept queue as short as it gets, so a few connections fill it.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    auto endpoint = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // Fill the accept queue; nobody accepts.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because the connects that no longer fit the queue would otherwise hang the
        // test here.
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    ::usleep(50'000);
    auto busy = m_record;
    busy.ipc_transport = "tcp";
    busy.ipc_endpoint = endpoint;
    // 200 ms is enough, as the connect is meant to run out of time. This form makes the vacancy
    // probe, which adds the words in brackets to the failure text.
    auto probed = request_json(busy, "GET", "/healthz", std::nullopt, Duration(200));
    // The last argument turns the probe off; the timed-out connect then counts as unreachable, not
    // as a stopped service.
    auto typed = request_system_json_typed_with(busy, "GET", "/healthz", std::nullopt, Duration(200), true);
    // The sockets are closed before the first assertion below, since a failed one returns at once
    // and would leave them open.
    for (int filler : fillers)
        ::close(filler);
    ::close(listener);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error(), "connect failed (TimedOut): TCP " + endpoint + ": connection timed out (port held by another socket)");
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().category, RuntimeFailureCategory::Unreachable);
    EXPECT_EQ(typed.error().message, "The local service is not reachable yet.");
}

TEST_F(TransportTest, AnswersOverTheCapAreRefused)
{
    // The body alone equals the cap of 67,108,864 bytes, so the head is what takes the answer over
    // it: the cap counts the whole answer.
    write_script({ { "rules", { Json { { "path", "/api/v1/flood" }, { "body_fill", kMaxAnswerBytes } } } } });
    // The limit bounds the whole exchange: room for 64 MiB on a busy machine.
    auto answer = request_text_with_status(m_record, "GET", "/api/v1/flood", std::nullopt, std::chrono::seconds(60));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "read IPC response: the daemon's answer is larger than 67108864 bytes");
}

// The limit holds for each read: an answer that arrives piece by piece,
// each piece well within the limit, is read whole although the whole answer
// takes longer than the limit (yet well within the exchange's bound), on
// either transport.
TEST_F(TransportTest, ASlowlyStreamingAnswerWithinEachReadLimitSucceeds)
{
    // The bound is then 3000 ms. Six pauses of 250 ms make 1500 ms, past one limit but at half the
    // bound, which leaves room for a slow machine.
    constexpr Duration kLimitEach { 1000 };
    constexpr auto kPace = std::chrono::milliseconds(250);
    // 123 bytes with the header block: seven pieces of 20, six pauses.
    Json const body { { "late", true }, { "pad", std::string(10, 'p') } };
    write_script({ { "rules", { Json { { "path", "/api/v1/slow" }, { "drip_ms", kPace.count() }, { "drip_bytes", 20 },
                                      { "body", body } } } } });
    // Both transports are tried because each must apply its time limits to every read. The script
    // written above serves both daemons.
    for (bool tcp : { false, true }) {
        // Each transport its own daemon: a stopped one removes its socket.
        start(standin::testing::StandinOptions { .orvik_id = tcp ? "tcp" : "uds", .tcp = tcp });
        auto plain = request_json(m_record, "GET", "/api/v1/slow", std::nullopt, kLimitEach);
        ASSERT_TRUE(plain) << tcp << ": " << plain.error();
        EXPECT_EQ(*plain, body) << tcp;
        // The steady clock is not moved by changes to the system time, so the measured span is
        // real.
        auto started = std::chrono::steady_clock::now();
        auto typed = request_system_json_typed_with(m_record, "GET", "/api/v1/slow", std::nullopt, kLimitEach, false);
        auto spent = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(typed) << tcp << ": " << typed.error().to_json().dump();
        EXPECT_EQ(*typed, body) << tcp;
        // The answer's pieces were paced: it cannot have come sooner than
        // their pauses, which add up past the limit.
        EXPECT_GT(spent, kLimitEach) << tcp;
    }
}

// A daemon that trickles its answer, each byte well within the read limit,
// holds no request past the exchange's bound: the request fails as a passed
// time limit does, long before the answer's last byte would have come.
TEST_F(TransportTest, ATricklingAnswerEndsAtTheExchangeBound)
{
    // Each byte comes after about 10 ms, far inside 200 ms, so the read limit never fires and only
    // the bound of the exchange can end the request.
    constexpr Duration kLimitEach { 200 };
    // Eight seconds of answer at this pace, far past the bound of 600 ms.
    constexpr auto kPace = std::chrono::milliseconds(10);
    write_script({ { "rules", { Json { { "path", "/api/v1/trickle" }, { "drip_ms", kPace.count() }, { "body_fill", 800 } } } } });
    // Built from the error number instead of spelled out, because the wording is the system's. A
    // passed deadline must read just as a passed read limit does.
    auto const passed = "read IPC response: " + IoError::from_errno(EAGAIN).message;
    for (bool tcp : { false, true }) {
        start(standin::testing::StandinOptions { .orvik_id = tcp ? "tcp" : "uds", .tcp = tcp });
        auto plain = request_text_with_status(m_record, "GET", "/api/v1/trickle", std::nullopt, kLimitEach);
        ASSERT_FALSE(plain) << tcp << ": the whole answer was waited for";
        EXPECT_EQ(plain.error(), passed) << tcp;
        ::testing::internal::CaptureStderr();
        auto typed = request_system_json_typed_with(m_record, "GET", "/api/v1/trickle", std::nullopt, kLimitEach, false);
        // Taken before the assertions, so that an early return cannot leave the capture open.
        auto trace = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(typed) << tcp;
        EXPECT_EQ(typed.error().category, RuntimeFailureCategory::TransportTimeout) << tcp;
        EXPECT_EQ(typed.error().message, "The local service is taking longer than usual to answer.") << tcp;
        EXPECT_THAT(trace, HasSubstr("[desktop] runtime-acquisition: read response timed out (WouldBlock): ")) << tcp;
    }
}

// The token must never reach another account: not its Unix socket planted
// where the daemon's socket is expected, nor a loopback port it holds where
// a TCP daemon's port was (one that moved or stopped leaves its port free).
TEST_F(TransportTest, ListenersOfAnotherUserGetNoRequest)
{
    // Listening under another account means changing user, which takes root; without it the test
    // is skipped and shows nothing about this rule.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    using quillmere::testing::ForeignListener;
    struct Case {
        char const* name;
        bool tcp;
        char const* error;
    } const cases[] = {
        { "unix socket", false, "write IPC request: the daemon socket belongs to another user" },
        { "loopback port", true, "write IPC request: the daemon port belongs to another user" },
    };
    for (auto const& c : cases) {
        // A listener takes one connection: each form of the request meets its own.
        auto plant = [&](auto& foreign) {
            // The listener goes into the caller's pointer, so it outlives this lambda and can
            // still be asked how many bytes it received.
            foreign = c.tcp ? std::make_unique<ForeignListener>(ForeignListener::LoopbackTcp {})
                            : std::make_unique<ForeignListener>();
            // Works on a copy of the record, which keeps the data directory and its token: there
            // is a token to leak if the check fails.
            auto planted = m_record;
            if (c.tcp)
                planted.ipc_transport = "tcp";
            planted.ipc_endpoint = c.tcp ? foreign->tcp_endpoint() : foreign->socket_path();
            return planted;
        };
        std::unique_ptr<ForeignListener> plain_listener;
        std::unique_ptr<ForeignListener> typed_listener;
        auto answer = request_json(plant(plain_listener), "POST", "/api/v1/owner-line/duty", "{}", kLimit);
        // The typed form calls a refused write a crash, as every failed write.
        auto typed = request_system_json_typed_with(plant(typed_listener), "POST", "/api/v1/owner-line/duty", "{}", kLimit,
                                                    false);
        ASSERT_FALSE(answer) << c.name;
        // The text names the write stage: the connection itself succeeded, and the refusal came
        // when the request was about to be sent.
        EXPECT_EQ(answer.error(), c.error) << c.name;
        ASSERT_FALSE(typed) << c.name;
        EXPECT_EQ(typed.error().category, RuntimeFailureCategory::RuntimeCrash) << c.name;
        EXPECT_EQ(typed.error().message, kServiceStoppedMidRequest) << c.name;
        // Zero means that not even the request line went out, as the owner check comes before the
        // first byte.
        EXPECT_EQ(plain_listener->bytes_received(), 0) << c.name;
        EXPECT_EQ(typed_listener->bytes_received(), 0) << c.name;
    }
}

// Our own daemon is ours whichever address family holds its end: one that
// listens on both families ([::]) reached at 127.0.0.1, and one that listens
// on 127.0.0.1 reached at its IPv6-mapped address, get the request.
TEST_F(TransportTest, OwnDaemonIsRecognisedAcrossAddressFamilies)
{
    // In both cases one end is an IPv4 socket and the other an IPv6 one. The kernel lists them in
    // separate tables and writes their addresses differently, so the lookup of the daemon's end
    // must allow for both.
    struct Case {
        char const* name;
        char const* listen; // the stand-in's address
        char const* reach; // the host the desktop connects to
    } const cases[] = {
        { "dual-stack listener reached over IPv4", "[::]:0", "127.0.0.1" },
        { "IPv4 listener reached at its mapped address", "127.0.0.1:0", "[::ffff:127.0.0.1]" },
    };
    for (auto const& c : cases) {
        m_daemon->stop();
        start({ .orvik_id = "six", .tcp = true, .env = { { "QUILLMERE_IPC_ADDR", c.listen } } });
        // The stand-in listens where it was told to.
        ASSERT_THAT(*m_record.ipc_endpoint, StartsWith(std::string(c.listen).substr(0, std::strlen(c.listen) - 1)))
            << c.name;
        // Cut at the last colon, because an IPv6 address has colons of its own: "[::]:41000" gives
        // "41000".
        auto port = m_record.ipc_endpoint->substr(m_record.ipc_endpoint->rfind(':') + 1);
        m_record.ipc_endpoint = std::string(c.reach) + ":" + port;
        auto answer = request_json(m_record, "GET", "/healthz/details", std::nullopt, kLimit);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ((*answer)["orvik_id"], "six") << c.name;
        // The token is written only after the owner check, so its presence shows that the daemon
        // was recognised as ours.
        EXPECT_THAT(last_request(), HasSubstr("Authorization: Bearer test-token\r\n")) << c.name;
    }
}

TEST(StatusLine, Parsing)
{
    // The first word is not checked, repeated spaces are skipped, and one leading plus is allowed
    // but no minus. The status must fit 16 bits: 65535 passes and 65536 is too large. A lone plus
    // has no digits and fails like a letter would.
    struct Case {
        char const* line;
        std::optional<std::uint16_t> status;
        char const* failure;
    } cases[] = {
        { "HTTP/1.1 200 OK", 200, "" },
        { "HTTP/1.0   0", 0, "" },
        { "X +65535", 65535, "" },
        { "HTTP/1.1", std::nullopt, "invalid HTTP status line: \"HTTP/1.1\"" },
        { "", std::nullopt, "invalid HTTP status line: \"\"" },
        { "HTTP/1.1 +", std::nullopt, "invalid HTTP status: invalid digit found in string" },
        { "HTTP/1.1 -1", std::nullopt, "invalid HTTP status: invalid digit found in string" },
        { "HTTP/1.1 65536", std::nullopt, "invalid HTTP status: number too large to fit in target type" },
    };
    for (auto const& c : cases) {
        auto status = parse_status_line(c.line);
        if (c.status)
            EXPECT_EQ(status.value(), *c.status) << c.line;
        else
            EXPECT_EQ(status.error(), c.failure) << c.line;
    }
}

TEST(DaemonMessages, ErrorMessageAndStringField)
{
    // An error object's message comes first, then an error that is itself a string, then the
    // top-level texts. A value that is not a string is passed over, but an empty message is still
    // chosen and ends in the status text, so the hint beside it is ignored.
    struct Case {
        char const* body;
        char const* message;
    } cases[] = {
        { R"({"error":{"message":" Name taken "}})", "Name taken" },
        { R"({"error":"plain refusal"})", "plain refusal" },
        { R"({"error":{"code":7},"hint":"use another"})", "use another" },
        { R"({"message":"top level"})", "top level" },
        { R"({"error":{"message":""},"hint":"ignored"})", "daemon returned HTTP 418" },
        { R"({"hint":5,"message":"after a number"})", "after a number" },
        { "not json", "daemon returned HTTP 418" },
        { "", "daemon returned HTTP 418" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(daemon_response_error_message(418, c.body), c.message) << c.body;

    // The number under "a" is skipped and the search goes on to "b". The next two checks show that
    // an array yields nothing and that nested objects are not searched.
    EXPECT_EQ(string_field(Json::parse(R"({"a":1,"b":"two"})"), { "a", "b" }), "two");
    EXPECT_EQ(string_field(Json::parse(R"(["a"])"), { "a" }), "");
    EXPECT_EQ(string_field(Json::parse(R"({"a":{"b":"deep"}})"), { "b" }), "");
}


// A loopback port can be held by another local account: the owner of the
// far end's row in the kernel's socket table decides.
TEST(TcpPeerOwner, TheRowWithBothEndsGivesItsUid)
{
    std::string const table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1B58 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 11 1\n"
        "   1: 0100007F:1B58 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1001        0 12 1\n"
        "   2: 0100007F:C350 0100007F:1B58 01 00000000:00000000 00:00000000 00000000     0        0 13 1\n";
    // Both ends must match: the listener's row has the same local end, but its remote end is all
    // zeros.
    EXPECT_EQ(proc_net_tcp_owner(table, "0100007F:1B58", "0100007F:C350"), 1001u);
    // Swapping the ends finds the client's row instead, so a caller must pass the far end as the
    // local one. Uid 0 is a real answer, distinct from finding no row.
    EXPECT_EQ(proc_net_tcp_owner(table, "0100007F:C350", "0100007F:1B58"), 0u);
    EXPECT_FALSE(proc_net_tcp_owner(table, "0100007F:1B59", "0100007F:C350"));
    EXPECT_FALSE(proc_net_tcp_owner("garbage\n", "0100007F:1B58", "0100007F:C350"));
}

}
}
