/*
 * Starts a real page host on a free loopback port and checks its answers over actual sockets. The
 * fixture runs the host's io context on a thread of its own and wires calls to a bridge over
 * headless facilities, while the test thread acts as the client with blocking calls. Request texts
 * are built by one helper and sent by another, so a test can announce a length it does not send or
 * leave out a header. One table of requests without valid credentials serves two tests: one sends
 * it from this process, the other from a forked child running as a second local user.
 */
#include "tools/page_host/page_host.h"

#include "common/testing/temp_home.h"
#include "tools/page_host/headless_facilities.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::page_host {
namespace {

using asio::ip::tcp;

// The wrong-token rows are cut from this value: one has the same 32 characters but for the last,
// another is its first 16. A comparison that stopped early or accepted a prefix would admit them.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

struct Response {
    int status { 0 };
    // Holds the status line and headers without the blank line after them, so the last header has
    // lost its line ending. Tests that look for a whole header line append one before searching.
    std::string head;
    std::string body;
    // The server ended the connection (as opposed to the read timing out).
    bool ended { false };
};

// One request on a fresh connection: sends `text`, then reads to the end of
// the connection or until `until` has arrived. Plain system calls only, so a
// forked child running as another user can use it too.
Response exchange_on(std::uint16_t port, std::string const& text, std::string_view until = {})
{
    Response response;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return response;
    // A read that waits longer than this ends the exchange instead of hanging the test.
    timeval limit { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string all;
    // MSG_NOSIGNAL turns a send to a connection the server has already closed into an error;
    // otherwise SIGPIPE would kill the test process. A short send counts as a failure too, and
    // nothing is then read.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        char buffer[4096];
        // Without a marker the loop reads until the server closes. An event stream stays open, so
        // its callers pass a marker. The search covers everything received so far, which finds a
        // marker split between two reads.
        while (until.empty() || all.find(until) == std::string::npos) {
            auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                // Zero is an orderly close by the server. A negative result, such as the five
                // second timeout or a reset, leaves the flag false, so tests can tell an ended
                // connection from a silent one.
                response.ended = got == 0;
                break;
            }
            all.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    auto split = all.find("\r\n\r\n");
    // When no blank line has arrived, the split position is npos and the whole text becomes the
    // head, leaving the body empty.
    response.head = all.substr(0, split);
    response.body = split == std::string::npos ? "" : all.substr(split + 4);
    // The prefix is nine characters long, so the status digits sit at positions 9 to 11: "HTTP/1.1
    // 403 Forbidden" gives 403.
    if (all.starts_with("HTTP/1.1 "))
        response.status = std::atoi(all.substr(9, 3).c_str());
    return response;
}

// Builds the raw request, adding Host and Content-Length when the caller gave neither. A header
// passed in wins even if it is untrue, which lets a test announce 8388608 bytes and send none. The
// names are matched with exact case, so "host:" would not count as given.
std::string request_text(std::uint16_t port, std::string const& method, std::string const& target,
                         std::vector<std::string> const& headers, std::string const& body)
{
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    bool has_host = false;
    bool has_length = false;
    for (auto const& header : headers) {
        text += header + "\r\n";
        has_host = has_host || header.starts_with("Host:");
        has_length = has_length || header.starts_with("Content-Length:");
    }
    if (!has_host)
        text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // A POST without a body still announces "Content-Length: 0", while a GET without one announces
    // nothing. A request that must lack the length therefore has to be written out by hand.
    if (!has_length && (!body.empty() || method == "POST"))
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes()
{
    // The first two fields of statm are the total and the resident size, both counted in pages,
    // hence the multiplication by the page size.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A page host on a free port with the real bridge and headless facilities;
// the command handler declines every name, as it does until one is attached.
class PageHostTest : public ::testing::Test {
protected:
    // The order matters: the bridge is built from the running host, and both callbacks are in
    // place before the io thread starts, because the host reads them from that thread without a
    // lock.
    void SetUp() override
    {
        // Port 0 lets the system choose, so tests running at the same time do not compete for one
        // port. Whatever depends on the port, such as the cookie name, has to be asked for
        // afterwards.
        auto started = PageHost::start(io, 0, common::Secret(kToken));
        ASSERT_TRUE(started.has_value()) << started.error();
        host = std::move(*started);
        bridge.emplace(facilities, *host);
        // Joins the two halves: a posted command goes to the bridge, and the reply handed along
        // carries the result back to the waiting HTTP request.
        host->set_dispatch([this](std::string const& key, Json args, platform::Reply reply) {
            bridge->handle(key, std::move(args), "main", true, std::move(reply));
        });
        // A newly served page document has registered no listeners yet, so those of the page
        // before it are dropped here. The event stream test relies on this.
        host->set_on_document([this] { bridge->reset_listeners(); });
        runner = std::thread([this] { io.run(); });
    }

    void TearDown() override
    {
        asio::post(io, [this] { host->stop(); });
        work.reset();
        io.stop();
        // SetUp can end at its assertion before the thread exists, and joining a thread that was
        // not started throws. Where it did start, it must be joined before the members its
        // handlers use are destroyed.
        if (runner.joinable())
            runner.join();
    }

    std::string host_header() const { return "127.0.0.1:" + std::to_string(host->port()); }
    std::string cookie() const { return "Cookie: quillmere_page_host_" + std::to_string(host->port()) + "=" + kToken; }
    static std::string token_header() { return std::string("X-Quillmere-Token: ") + kToken; }

    // A connection that the caller keeps open, for the event stream, where one exchange per
    // connection is not enough.
    tcp::socket connect()
    {
        tcp::socket socket(client_io);
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), host->port()));
        timeval limit { 5, 0 };
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return socket;
    }

    Response exchange(std::string const& text, std::string_view until = {})
    {
        return exchange_on(host->port(), text, until);
    }

    Response request(std::string const& method, std::string const& target, std::vector<std::string> headers = {},
                     std::string const& body = "")
    {
        return exchange(request_text(host->port(), method, target, headers, body));
    }

    // Posts a call with the token header. The command goes into the path as given, so a name with
    // reserved characters must come already escaped: "plugin%3Adialog%7Copen" stands for
    // plugin:dialog|open.
    Response invoke(std::string const& command, std::string const& body = "{}")
    {
        return request("POST", "/__invoke/" + command, { token_header() }, body);
    }

    testing::TempHome home;
    // Declared before the host, which keeps a reference to it: members are destroyed in reverse
    // order, so the context outlives the host.
    asio::io_context io;
    // Keeps run() from returning at a moment when the context has nothing pending.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work { io.get_executor() };
    // Separate from the host's context and run by no thread; the client sockets made on it use
    // blocking calls, which need none.
    asio::io_context client_io;
    std::unique_ptr<PageHost> host;
    HeadlessFacilities facilities;
    // Optional because it can be built only once the host exists. Being declared after the
    // facilities and the host, it is also destroyed before them.
    std::optional<platform::ShellBridge> bridge;
    std::thread runner;
};

// Every kind of request a stranger can make; none is admitted.
struct Stranger {
    char const* what;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    // The rows leave this at its default, so each of them expects a plain refusal.
    int status { 403 };
};

// Takes the port because cookie names contain it. Both users of the table expect the same answers,
// so a row added here is checked from this process and from the other user's.
std::vector<Stranger> stranger_requests(std::uint16_t port)
{
    // Carries the right token under the name that belongs to the next port, which shows that the
    // name must match as well as the value.
    std::string other_cookie = "Cookie: quillmere_page_host_" + std::to_string(port + 1) + "=" + kToken;
    // Has no "=" and no value yet: one row completes it with a wrong value, another sends it bare.
    std::string our_cookie = "Cookie: quillmere_page_host_" + std::to_string(port);
    // Several rows do carry the genuine token, but in a place where it does not count: in the
    // query of a call, of the event stream, of a path other than "/", or of a POST. A token in the
    // query admits a request only when it opens "/".
    return {
        { "the page", "GET", "/", {} },
        { "the page by name", "GET", "/index.html", {} },
        { "the page's head", "HEAD", "/", {} },
        { "a module", "GET", "/src/main.js", {} },
        { "an unknown path", "GET", "/missing.js", {} },
        { "the token script", "GET", "/__page_host.js", {} },
        { "the token script as the page would", "GET", "/__page_host.js", { "Sec-Fetch-Site: same-origin" } },
        { "the shell script API", "GET", "/__shell_api.js", {} },
        { "a call", "POST", "/__invoke/desktop_keepalive_set", {} },
        { "a call with a wrong token", "POST", "/__invoke/desktop_group_list",
          { "X-Quillmere-Token: 0123456789abcdef0123456789abcdeX" } },
        { "a call with a prefix of the token", "POST", "/__invoke/desktop_group_list",
          { "X-Quillmere-Token: 0123456789abcdef" } },
        { "a call with an empty token", "POST", "/__invoke/desktop_group_list", { "X-Quillmere-Token:" } },
        { "a call with the token in the query", "POST", std::string("/__invoke/desktop_group_list?token=") + kToken,
          {} },
        { "the event stream", "GET", "/__events", {} },
        { "the event stream with a wrong token", "GET", "/__events?token=nope", {} },
        { "the event stream with the token in the query", "GET", std::string("/__events?token=") + kToken, {} },
        { "opening with a wrong token", "GET", "/?token=0123456789abcdef0123456789abcdeX", {} },
        { "opening with an empty token", "GET", "/?token=", {} },
        { "opening another path", "GET", std::string("/index.html?token=") + kToken, {} },
        { "opening by POST", "POST", std::string("/?token=") + kToken, {} },
        { "a wrong cookie", "GET", "/", { our_cookie + "=nope" } },
        { "a cookie without value", "GET", "/", { our_cookie } },
        { "another page host's cookie", "GET", "/", { other_cookie } },
        { "an upload announced", "POST", "/__invoke/desktop_group_list", { "Content-Length: 8388608" } },
        { "a chunked upload", "POST", "/__invoke/desktop_group_list", { "Transfer-Encoding: chunked" } },
    };
}

TEST_F(PageHostTest, RefusesEveryRequestWithoutTheTokenOrCookie)
{
    for (auto const& c : stranger_requests(host->port())) {
        SCOPED_TRACE(c.what);
        auto response = exchange(request_text(host->port(), c.method, c.target, c.headers, ""));
        EXPECT_EQ(response.status, c.status);
        EXPECT_TRUE(response.ended);
        // An answer to HEAD carries no body, so only the other methods can show the refusal text.
        EXPECT_EQ(response.body, c.method == "HEAD" ? "" : "forbidden");
        // The body is already compared in full above, so the headers are the remaining place where
        // the token could leak, for instance in a redirect or a cookie.
        EXPECT_EQ(response.head.find(kToken), std::string::npos);
        EXPECT_EQ(response.head.find("Set-Cookie"), std::string::npos);
    }
    // The token twice is malformed, whoever sends it.
    EXPECT_EQ(request("POST", "/__invoke/desktop_group_list", { token_header(), token_header() }, "{}").status, 400);
}

TEST_F(PageHostTest, AdmitsTheTokenHeaderAndTheCookieAlike)
{
    struct Case {
        char const* what;
        std::string method;
        std::string target;
        std::string body;
        std::string expected; // in the body
    };
    // The last row names a command with unusual capitals on purpose. The refusal inside a 200
    // answer proves that the request was admitted and reached the bridge.
    std::vector<Case> const cases {
        { "the page", "GET", "/", "", "<script src=\"/__page_host.js\"></script>" },
        { "a module", "GET", "/src/main.js", "", "" },
        { "the token script", "GET", "/__page_host.js", "", kToken },
        { "the shell script API", "GET", "/__shell_api.js", "", "QuillmereShell" },
        { "a call", "POST", "/__invoke/desktop_Group_List", "{}",
          R"({"ok":false,"error":"Command desktop_Group_List not allowed by ACL"})" },
    };
    // Running one table with each credential alone shows that neither of them depends on the other
    // being present.
    for (auto const& credential : { token_header(), cookie() }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(credential + ": " + c.what);
            auto response = request(c.method, c.target, { credential }, c.body);
            EXPECT_EQ(response.status, 200);
            EXPECT_NE(response.body.find(c.expected), std::string::npos);
        }
        SCOPED_TRACE(credential + ": the event stream");
        // The stream does not end by itself, so the exchange stops at the greeting; without the
        // marker it would wait for the read timeout.
        auto stream = exchange(request_text(host->port(), "GET", "/__events", { credential }, ""), ": connected\n\n");
        EXPECT_EQ(stream.status, 200);
        EXPECT_NE(stream.head.find("Content-Type: text/event-stream"), std::string::npos);
    }
}

TEST_F(PageHostTest, OpeningThePageSetsItsCookieAndDropsTheTokenFromTheAddress)
{
    // Spelled out up to the line ending, so a missing, added or reordered attribute fails the
    // match.
    std::string const set_cookie = "Set-Cookie: quillmere_page_host_" + std::to_string(host->port()) + "=" + kToken
        + "; Path=/; HttpOnly; SameSite=Strict\r\n";
    struct Case {
        std::string method;
        std::string target;
        std::string location;
    };
    // Only the token leaves the address. In the last row the parameters on both sides of it
    // survive in their order, giving "/?invite=abc&x=1".
    std::vector<Case> const cases {
        { "GET", std::string("/?token=") + kToken, "/" },
        { "HEAD", std::string("/?token=") + kToken, "/" },
        { "GET", std::string("/?invite=abc&token=") + kToken + "&x=1", "/?invite=abc&x=1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto opened = request(c.method, c.target);
        EXPECT_EQ(opened.status, 303);
        // The line ending is added back because the head was cut just before the blank line, and
        // this header may be the last one.
        EXPECT_NE((opened.head + "\r\n").find(set_cookie), std::string::npos) << opened.head;
        EXPECT_NE((opened.head + "\r\n").find("\r\nLocation: " + c.location + "\r\n"), std::string::npos);
        // Tells the browser not to pass on the address, which still held the token, as the
        // referrer.
        EXPECT_NE(opened.head.find("\r\nReferrer-Policy: no-referrer"), std::string::npos);
        EXPECT_TRUE(opened.body.empty());
    }
    // The cookie as a browser sends it back, beside others of its own.
    auto page = request("GET", "/", { cookie() + "; theme=dark" });
    EXPECT_EQ(page.status, 200);
    // Dropping the first 8 characters removes "Cookie: ", so that the page host's cookie comes
    // second in a single header. It must be found wherever it stands among the others.
    EXPECT_EQ(request("GET", "/", { "Cookie: theme=dark; " + cookie().substr(8) }).status, 200);
}

TEST_F(PageHostTest, DecidesOnAnAnnouncedBodyBeforeReadingIt)
{
    // Twenty strangers each announce 8 MiB and send none of it: each is
    // answered and the connection ended while the body is still unsent, and
    // the page host has set nothing aside for them.
    auto before = resident_bytes();
    // All the connections are opened before the first answer is read and closed only after the
    // memory is measured, so their cost would add up.
    std::vector<int> held;
    for (int i = 0; i < 20; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(host->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        held.push_back(fd);
        std::string head = request_text(host->port(), "POST", "/__invoke/desktop_keepalive_set",
                                        { "Content-Length: 8388608" }, "");
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    }
    for (int fd : held) {
        timeval limit { 5, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string all;
        char buffer[1024];
        ssize_t got = 0;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            all.append(buffer, static_cast<std::size_t>(got));
        // Zero means that the server closed the connection. A timeout gives -1, which would mean
        // it was still waiting for the announced body.
        EXPECT_EQ(got, 0) << "the connection was not ended";
        EXPECT_TRUE(all.starts_with("HTTP/1.1 403 ")) << all;
    }
    // Setting aside 8 MiB for each of the 20 connections would come to 160 MiB. The 16 MiB allowed
    // leaves room for ordinary growth of the process while still catching that.
    EXPECT_LT(resident_bytes(), before + 16 * 1024 * 1024);
    for (int fd : held)
        ::close(fd);

    // With the token: one byte over 16 MiB is refused unread, 16 MiB is read.
    auto over = exchange(request_text(host->port(), "POST", "/__invoke/desktop_Group_List",
                                      { token_header(), "Content-Length: 16777217" }, ""));
    // The limit is 16 * 1024 * 1024 = 16777216 bytes and the announced length is one more. None of
    // it is sent, so the answer must rest on the header alone.
    EXPECT_EQ(over.status, 413);
    EXPECT_TRUE(over.ended);
    // Exactly 16777216 bytes, really sent. The bridge's refusal of the command name shows that the
    // body passed the size check and the call was dispatched.
    auto at_limit = invoke("desktop_Group_List", std::string(16 * 1024 * 1024, ' '));
    EXPECT_EQ(at_limit.status, 200);
    EXPECT_EQ(at_limit.body, R"({"ok":false,"error":"Command desktop_Group_List not allowed by ACL"})");

    struct Case {
        char const* length;
        int status;
    };
    // 18446744073709551616 is 2 to the 64th, one past the largest unsigned 64-bit value. It has to
    // count as too large, since wrapping round would turn it into 0 and let it through. Text that
    // is no plain decimal number is malformed instead and gets 400.
    for (auto const& c : std::vector<Case> { { "18446744073709551616", 413 }, { "999999999999999999999999", 413 },
                                             { "-1", 400 }, { "12abc", 400 }, { "", 400 } }) {
        SCOPED_TRACE(c.length);
        auto response = exchange(request_text(host->port(), "POST", "/__invoke/desktop_Group_List",
                                              { token_header(), std::string("Content-Length: ") + c.length }, ""));
        EXPECT_EQ(response.status, c.status);
        EXPECT_TRUE(response.ended);
    }
}

// A user of this machine other than the page host's: created for the test,
// removed after it.
class OtherUser {
public:
    // Gives the user, or nullopt with the reason in `why_not`, which lets the test be skipped
    // where a second user cannot be made.
    static std::optional<OtherUser> create(std::string& why_not)
    {
        if (::geteuid() != 0) {
            why_not = "creating a second local user needs root";
            return std::nullopt;
        }
        // The process id keeps test processes that run at the same time from asking for the same
        // account name.
        std::string name = "qmpagehost" + std::to_string(::getpid());
        std::string command = "useradd --no-create-home --no-user-group --shell /usr/sbin/nologin " + name
            + " >/dev/null 2>&1";
        // Another test creating a user at the same moment holds the account
        // files' lock for an instant; useradd then fails and is asked again.
        for (int attempt = 0; attempt < 10 && std::system(command.c_str()) != 0; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The account's presence decides, not the exit status of the last attempt. getpwnam
        // returns storage that later lookups may overwrite, so the ids are copied out at once.
        passwd const* entry = ::getpwnam(name.c_str());
        if (!entry) {
            why_not = "useradd could not create a second local user";
            return std::nullopt;
        }
        return OtherUser(name, entry->pw_uid, entry->pw_gid);
    }

    // Empties the source's name, which its destructor takes as a sign to do nothing. Without that,
    // moving the object out of create would delete the account while the test still needs it.
    OtherUser(OtherUser&& other) noexcept
        : m_name(std::exchange(other.m_name, {}))
        , m_uid(other.m_uid)
        , m_gid(other.m_gid)
    {
    }
    OtherUser& operator=(OtherUser&&) = delete;
    // Deletes the account if this object still owns it, trying up to ten times with 100 ms between
    // attempts, because the account files may be locked by another process for a moment.
    ~OtherUser()
    {
        if (m_name.empty())
            return;
        std::string command = "userdel " + m_name + " >/dev/null 2>&1";
        for (int attempt = 0; attempt < 10 && std::system(command.c_str()) != 0; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    std::string const& name() const { return m_name; }

private:
    OtherUser(std::string name, uid_t uid, gid_t gid) : m_name(std::move(name)), m_uid(uid), m_gid(gid) {}
    std::string m_name;
    uid_t m_uid;
    gid_t m_gid;
};

TEST_F(PageHostTest, AnotherLocalUserGetsNoTokenAndNothingElse)
{
    std::string why_not;
    auto other = OtherUser::create(why_not);
    if (!other)
        GTEST_SKIP() << why_not;

    // The child drops to the other user for good, then asks what a stranger
    // can ask; it never presents the token. One line per request goes back:
    // status, whether the connection ended, whether the token was seen.
    int report[2];
    // The pipe is the child's way to report: assertions made in a forked process would not reach
    // the parent's test result.
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    auto port = host->port();
    // Built before the fork, so parent and child hold the same rows in the same order and the
    // report needs no names.
    auto requests = stranger_requests(port);
    // Only the calling thread lives on in the child. The io thread keeps running in the parent, so
    // the child's requests are answered by the parent's page host.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path. That skips destructors and exit handlers, so it
    // neither deletes the account nor tears down its copy of the fixture.
    if (child == 0) {
        ::close(report[0]);
        // Groups go first and the user id last, because after setuid the process may no longer
        // change the others. The final setuid(0) must fail; if it succeeded, root could be
        // regained and the child would not be a real stranger.
        if (::setgroups(0, nullptr) != 0 || ::setgid(other->gid()) != 0 || ::setuid(other->uid()) != 0
            || ::getuid() != other->uid() || ::setuid(0) == 0)
            ::_exit(3);
        std::string lines;
        for (auto const& c : requests) {
            auto response = exchange_on(port, request_text(port, c.method, c.target, c.headers, ""));
            // Looks through headers and body alike, since the report passes on this one word in
            // place of the answer itself.
            bool seen = (response.head + response.body).find(kToken) != std::string::npos;
            lines += std::to_string(response.status) + " " + (response.ended ? "ended" : "open") + " "
                + (seen ? "token" : "-") + "\n";
        }
        // The report is a few short lines, small enough for the pipe to hold, so the child can
        // finish before the parent reads.
        auto written = ::write(report[1], lines.data(), lines.size());
        ::_exit(written == static_cast<ssize_t>(lines.size()) ? 0 : 4);
    }
    ::close(report[1]);
    std::string lines;
    char buffer[4096];
    ssize_t got = 0;
    // The end of the report is seen only when no process holds the write end any more, which is
    // why the parent closes its own copy first.
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0)
        lines.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 3 means that the change of user failed and 4 that the report was not written
    // whole. Either way the lines below would prove nothing, so the test stops here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client could not run as " << other->name();

    std::size_t at = 0;
    for (auto const& c : requests) {
        SCOPED_TRACE(c.what);
        auto end = lines.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        // One line is expected to read "403 ended -": refused, connection closed, token not seen.
        EXPECT_EQ(lines.substr(at, end - at), std::to_string(c.status) + " ended -");
        at = end + 1;
    }
}

TEST_F(PageHostTest, AnswersCallsWithTheTokenInTheEnvelope)
{
    struct Case {
        std::string command;
        std::string body;
        std::string expected;
    };
    // The escaped names are decoded before dispatch, as the second row's error text shows with
    // plugin:window|show. "not allowed by ACL" is the answer to a name that is not permitted, "not
    // found" to one that is permitted but that the handler declines.
    std::vector<Case> const cases {
        { "desktop_Group_List", "{}", R"({"ok":false,"error":"Command desktop_Group_List not allowed by ACL"})" },
        { "plugin%3Awindow%7Cshow", "{}", R"({"ok":false,"error":"Command plugin:window|show not allowed by ACL"})" },
        { "desktop_projection_snapshot", "{}", R"({"ok":false,"error":"Command desktop_projection_snapshot not found"})" },
        { "desktop_projection_snapshot", "", R"({"ok":false,"error":"Command desktop_projection_snapshot not found"})" },
        { "plugin%3Adialog%7Copen", "{}", R"({"ok":true,"value":null})" },
        { "plugin%3Anotification%7Cis_permission_granted", "{}", R"({"ok":true,"value":false})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto response = invoke(c.command, c.body);
        // A failed command is still a 200: the outcome is in the envelope's "ok", and other
        // statuses are left for requests that are themselves at fault.
        EXPECT_EQ(response.status, 200);
        EXPECT_NE(response.head.find("Content-Type: application/json"), std::string::npos);
        EXPECT_EQ(response.body, c.expected);
    }
}

// A key given twice anywhere in a call's arguments is that command's
// argument error, answered before anything is dispatched; the same key in two
// different objects is no repeat.
TEST_F(PageHostTest, ACallWhoseArgumentsRepeatAKeyIsAnArgumentError)
{
    struct Case {
        char const* body;
        char const* expected;
    } const cases[] = {
        { R"({"orvikId":"a","body":"b","files":[{"path":"/tmp/one","path":"/tmp/two"}]})",
          R"({"ok":false,"error":"invalid args for command `desktop_owner_line_tell`: duplicate field `path`"})" },
        { R"({"orvikId":"a","orvikId":"b"})",
          R"({"ok":false,"error":"invalid args for command `desktop_owner_line_tell`: duplicate field `orvikId`"})" },
        { R"({"orvikId":"a","files":[{"path":"/tmp/one"},{"path":"/tmp/two"}]})",
          R"({"ok":false,"error":"Command desktop_owner_line_tell not found"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        auto response = invoke("desktop_owner_line_tell", c.body);
        // Unlike text that does not parse as JSON, which is answered 400, a repeated key comes
        // back inside the envelope as the command's own error.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.expected);
    }
}

TEST_F(PageHostTest, RefusesMalformedCalls)
{
    EXPECT_EQ(invoke("desktop_group_list", "{not json").status, 400);
    // The escape at the end has one hex digit where two are needed, so the name cannot be decoded
    // and the call is refused before dispatch.
    EXPECT_EQ(invoke("desktop%2", "{}").status, 400);
    EXPECT_EQ(invoke("", "{}").status, 400);
    EXPECT_EQ(request("GET", "/__invoke/desktop_group_list", { std::string("X-Quillmere-Token: ") + kToken }).status,
              405);
    // Written out by hand because the helper would add a Content-Length to a POST, and this case
    // needs a body whose length is not announced.
    EXPECT_EQ(exchange("POST /__invoke/desktop_group_list HTTP/1.1\r\nHost: " + host_header()
                       + "\r\nX-Quillmere-Token: " + kToken + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                  .status,
              411);
    // Answered 400 rather than 403 although no credential is sent: a request line that cannot be
    // parsed is refused before the question of admission arises.
    EXPECT_EQ(exchange("NONSENSE\r\n\r\n").status, 400);
}

TEST_F(PageHostTest, TakesADragOnlyWithTheTokenAndAsTheWindowWouldReportIt)
{
    std::vector<platform::WindowEvent> seen;
    // The io thread is already running, so the callback is set from that thread instead of from
    // here. It is queued before the first request is sent and is therefore in place when a drag
    // arrives.
    asio::post(io, [this, &seen] { host->set_on_drag([&seen](platform::WindowEvent const& event) { seen.push_back(event); }); });
    std::string const drop = R"({"kind":"drop","paths":["/a b/c.txt","/d"],"x":12.5,"y":40})";
    EXPECT_EQ(request("POST", "/__drag", {}, drop).status, 403);
    EXPECT_EQ(request("GET", "/__drag", { token_header() }).status, 405);
    // Each body breaks a different rule: not an object, an unknown kind, paths that are no list, a
    // path that is no text, a coordinate given as text, and text that is not JSON.
    for (std::string bad : { "[]", R"({"kind":"hover"})", R"({"kind":"drop","paths":"/a"})", R"({"kind":"drop","paths":[1]})",
                             R"({"kind":"over","x":"1"})", "{not json" })
        EXPECT_EQ(request("POST", "/__drag", { token_header() }, bad).status, 400) << bad;
    EXPECT_EQ(request("POST", "/__drag", { token_header() }, drop).status, 204);
    EXPECT_EQ(request("POST", "/__drag", { cookie() }, R"({"kind":"leave"})").status, 204);
    // Exactly the two accepted drags: the refused ones must not have reached the callback either.
    // Reading the list here relies on the callback having run before the 204 was sent.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, platform::WindowEventKind::DragDrop);
    EXPECT_EQ(seen[0].paths, (std::vector<std::string> { "/a b/c.txt", "/d" }));
    EXPECT_EQ(seen[0].x, 12.5);
    EXPECT_EQ(seen[0].y, 40);
    EXPECT_EQ(seen[1].kind, platform::WindowEventKind::DragLeave);
    EXPECT_TRUE(seen[1].paths.empty());
}

TEST_F(PageHostTest, TakesAWindowStateOnlyWithTheTokenAndWhole)
{
    std::vector<WindowState> seen;
    asio::post(io, [this, &seen] { host->set_on_window([&seen](WindowState state) { seen.push_back(state); }); });
    std::string const focused = R"({"visible":true,"focused":true})";
    EXPECT_EQ(request("POST", "/__window", {}, focused).status, 403);
    EXPECT_EQ(request("GET", "/__window", { token_header() }).status, 405);
    // A missing field is refused rather than filled with a default, and 1 does not pass for true.
    // The fourth body has well-typed fields that contradict each other, since a hidden window
    // cannot hold the focus.
    for (std::string bad : { "[]", R"({"visible":true})", R"({"visible":1,"focused":false})",
                             R"({"visible":false,"focused":true})", "{not json" })
        EXPECT_EQ(request("POST", "/__window", { token_header() }, bad).status, 400) << bad;
    EXPECT_EQ(request("POST", "/__window", { token_header() }, focused).status, 204);
    EXPECT_EQ(request("POST", "/__window", { cookie() }, R"({"visible":false,"focused":false})").status, 204);
    // Compares the whole list, so a refused state that still reached the callback would fail here,
    // as would a wrong order.
    EXPECT_EQ(seen, (std::vector<WindowState> { { true, true }, { false, false } }));
}

TEST_F(PageHostTest, ServesThePageWithItsPolicyAndTheHostScripts)
{
    auto page = request("GET", "/", { cookie() });
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'; "), std::string::npos);
    auto token_script = page.body.find("<script src=\"/__page_host.js\"></script>");
    auto bridge_script = page.body.find("<script src=\"/__shell_api.js\"></script>");
    auto main_script = page.body.find("./src/main.js");
    ASSERT_NE(token_script, std::string::npos);
    ASSERT_NE(bridge_script, std::string::npos);
    // The scripts run in document order: the token must be defined before the shell script API,
    // and both before the page's own module.
    EXPECT_LT(token_script, bridge_script);
    EXPECT_LT(bridge_script, main_script);
    // The token never appears in the document itself.
    EXPECT_EQ(page.body.find(kToken), std::string::npos);

    // An unknown path gets the page document with 200, not a 404, so the content type is what
    // tells this answer from a real script.
    auto missing = request("GET", "/missing.js", { cookie() });
    EXPECT_EQ(missing.status, 200);
    EXPECT_NE(missing.head.find("Content-Type: text/html"), std::string::npos);

    auto module = request("GET", "/src/main.js", { cookie() });
    EXPECT_EQ(module.status, 200);
    EXPECT_NE(module.head.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_EQ(module.head.find("Content-Security-Policy"), std::string::npos);

    auto shell_api = request("GET", "/__shell_api.js", { cookie() });
    EXPECT_EQ(shell_api.status, 200);
    EXPECT_NE(shell_api.body.find("QuillmereShell"), std::string::npos);

    auto head_only = request("HEAD", "/index.html", { cookie() });
    EXPECT_EQ(head_only.status, 200);
    EXPECT_TRUE(head_only.body.empty());
}

TEST_F(PageHostTest, GivesTheTokenScriptOnlyToItsOwnPage)
{
    struct Case {
        char const* what;
        std::vector<std::string> headers;
        int status;
    };
    // Absent fetch metadata is accepted, since not every client sends it. "same-site" is refused
    // like "cross-site": a page on another port of this machine counts as the same site but is not
    // this page.
    std::vector<Case> const cases {
        { "own page", { "Sec-Fetch-Site: same-origin" }, 200 },
        { "no fetch metadata", {}, 200 },
        { "another site", { "Sec-Fetch-Site: cross-site" }, 403 },
        { "same site, other origin", { "Sec-Fetch-Site: same-site" }, 403 },
        { "another host name", { "Host: rebound.example:80" }, 403 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto headers = c.headers;
        // Each row carries the valid cookie, so a refusal can only come from the header under
        // test.
        headers.push_back(cookie());
        auto response = request("GET", "/__page_host.js", headers);
        EXPECT_EQ(response.status, c.status);
        // Checks both directions at once: the token is in the answer exactly when the status is
        // 200.
        EXPECT_EQ(response.body.find(kToken) != std::string::npos, c.status == 200);
    }
    // A page under another name is refused everything, the page included,
    // even were the cookie sent along.
    EXPECT_EQ(request("GET", "/", { "Host: rebound.example:" + std::to_string(host->port()), cookie() }).status, 403);
    // Sent by hand because the helper would fill in a Host. A request without one is refused as
    // well, even with the right cookie.
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n" + cookie() + "\r\n\r\n").status, 403);
}

TEST_F(PageHostTest, StreamsEventsThePageListensTo)
{
    auto stream = connect();
    // As the page opens it: the shell script API names the token in the
    // address, the browser sends the cookie that admits it.
    std::string open = std::string("GET /__events?token=") + kToken + " HTTP/1.1\r\nHost: " + host_header() + "\r\n"
        + cookie() + "\r\n\r\n";
    asio::write(stream, asio::buffer(open));
    std::string received;
    char buffer[4096];
    // A read may return any part of the answer, so the pieces are gathered until the greeting is
    // complete. Waiting for it also makes sure that the stream is open before events are emitted.
    while (received.find(": connected\n\n") == std::string::npos)
        received.append(buffer, stream.read_some(asio::buffer(buffer)));
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(received.find("Content-Type: text/event-stream"), std::string::npos);

    // Not listened to yet: nothing is sent.
    bridge->emit("desktop-keepalive://changed", Json { { "pass", 1 } });
    auto listened = invoke("plugin%3Aevent%7Clisten", R"({"event":"desktop-keepalive://changed"})");
    ASSERT_EQ(listened.status, 200);
    EXPECT_TRUE(listened.body.starts_with(R"({"ok":true,"value":)"));
    bridge->emit("desktop-keepalive://changed", Json { { "pass", 2 } });

    // The comparison is exact, so it also shows that the event emitted before listening, with pass
    // 1, was not held back and sent later.
    std::string const expected = R"(data: {"event":"desktop-keepalive://changed","payload":{"pass":2}})"
                                 "\n\n";
    received.clear();
    while (received.find("\n\n") == std::string::npos)
        received.append(buffer, stream.read_some(asio::buffer(buffer)));
    EXPECT_EQ(received, expected);

    // The browser's own fetch of its icon is answered with the page document
    // but loads no new page: the listener stays. A navigation starts afresh.
    ASSERT_EQ(request("GET", "/favicon.ico", { cookie(), "Sec-Fetch-Dest: image" }).status, 200);
    bridge->emit("desktop-keepalive://changed", Json { { "pass", 3 } });
    received.clear();
    while (received.find("\n\n") == std::string::npos)
        received.append(buffer, stream.read_some(asio::buffer(buffer)));
    EXPECT_NE(received.find(R"("pass":3)"), std::string::npos) << received;

    ASSERT_EQ(request("GET", "/index.html", { cookie(), "Sec-Fetch-Dest: document" }).status, 200);
    // Serving the document has cleared the listeners, so this event and the next have nobody to go
    // to and are dropped.
    bridge->emit("desktop-keepalive://changed", Json { { "pass", 4 } });
    bridge->emit("desktop-keepalive://other", Json::object());
    auto after = invoke("plugin%3Aevent%7Clisten", R"({"event":"desktop-keepalive://other"})");
    ASSERT_EQ(after.status, 200);
    // Serves as the end mark: events arrive in the order they were emitted, so if pass 4 had been
    // sent it would be read first. The absence is proved without waiting for a timeout.
    bridge->emit("desktop-keepalive://other", Json { { "pass", 5 } });
    received.clear();
    while (received.find("\n\n") == std::string::npos)
        received.append(buffer, stream.read_some(asio::buffer(buffer)));
    EXPECT_EQ(received.find(R"("pass":4)"), std::string::npos) << received;
    EXPECT_NE(received.find(R"("pass":5)"), std::string::npos) << received;
}

}
}
