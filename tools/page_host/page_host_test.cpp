#include "tools/page_host/page_host.h"

#include "common/testing/temp_home.h"
#include "tools/page_host/headless_facilities.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <sys/time.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::page_host {
namespace {

using asio::ip::tcp;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

struct Response {
    int status { 0 };
    std::string head;
    std::string body;
};

// A page host on a free port with the real bridge and headless facilities;
// the command handler declines every name, as it does until one is attached.
class PageHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = PageHost::start(io, 0, common::Secret(kToken));
        ASSERT_TRUE(started.has_value()) << started.error();
        host = std::move(*started);
        bridge.emplace(facilities, *host);
        host->set_dispatch([this](std::string const& key, Json args, platform::Reply reply) {
            bridge->handle(key, std::move(args), "main", true, std::move(reply));
        });
        host->set_on_document([this] { bridge->reset_listeners(); });
        runner = std::thread([this] { io.run(); });
    }

    void TearDown() override
    {
        asio::post(io, [this] { host->stop(); });
        work.reset();
        io.stop();
        if (runner.joinable())
            runner.join();
    }

    std::string host_header() const { return "127.0.0.1:" + std::to_string(host->port()); }

    tcp::socket connect()
    {
        tcp::socket socket(client_io);
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), host->port()));
        // A read that waits longer than this fails the test instead of hanging it.
        timeval limit { 5, 0 };
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return socket;
    }

    // Sends raw request text and reads to the end of the connection.
    Response exchange(std::string const& request)
    {
        auto socket = connect();
        asio::write(socket, asio::buffer(request));
        std::string all;
        std::error_code ec;
        char buffer[4096];
        while (!ec) {
            auto got = socket.read_some(asio::buffer(buffer), ec);
            all.append(buffer, got);
        }
        Response response;
        auto split = all.find("\r\n\r\n");
        response.head = all.substr(0, split);
        response.body = split == std::string::npos ? "" : all.substr(split + 4);
        if (all.starts_with("HTTP/1.1 "))
            response.status = std::stoi(all.substr(9, 3));
        return response;
    }

    Response request(std::string const& method, std::string const& target, std::vector<std::string> headers = {},
                     std::string const& body = "")
    {
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        bool has_host = false;
        for (auto const& header : headers) {
            text += header + "\r\n";
            has_host = has_host || header.starts_with("Host:");
        }
        if (!has_host)
            text += "Host: " + host_header() + "\r\n";
        if (!body.empty() || method == "POST")
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        return exchange(text);
    }

    Response invoke(std::string const& command, std::string const& body = "{}")
    {
        return request("POST", "/__invoke/" + command, { std::string("X-Quillmere-Token: ") + kToken }, body);
    }

    testing::TempHome home;
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work { io.get_executor() };
    asio::io_context client_io;
    std::unique_ptr<PageHost> host;
    HeadlessFacilities facilities;
    std::optional<platform::ShellBridge> bridge;
    std::thread runner;
};

TEST_F(PageHostTest, RefusesCallsAndStreamsWithoutTheToken)
{
    struct Case {
        char const* what;
        std::string method;
        std::string target;
        std::vector<std::string> headers;
        int status { 403 };
    };
    std::vector<Case> const cases {
        { "invoke without token", "POST", "/__invoke/desktop_group_list", {} },
        { "invoke with a wrong token", "POST", "/__invoke/desktop_group_list",
          { "X-Quillmere-Token: 0123456789abcdef0123456789abcdeX" } },
        { "invoke with a prefix of the token", "POST", "/__invoke/desktop_group_list",
          { "X-Quillmere-Token: 0123456789abcdef" } },
        { "invoke with an empty token", "POST", "/__invoke/desktop_group_list", { "X-Quillmere-Token:" } },
        { "invoke with the token in the query only", "POST",
          std::string("/__invoke/desktop_group_list?token=") + kToken, {} },
        { "invoke with the token twice", "POST", "/__invoke/desktop_group_list",
          { std::string("X-Quillmere-Token: ") + kToken, std::string("X-Quillmere-Token: ") + kToken }, 400 },
        { "events without token", "GET", "/__events", {} },
        { "events with a wrong token", "GET", "/__events?token=nope", {} },
        { "events with the token as a header only", "GET", "/__events",
          { std::string("X-Quillmere-Token: ") + kToken } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto response = request(c.method, c.target, c.headers, c.method == "POST" ? "{}" : "");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body.find("not found"), std::string::npos);
    }
}

TEST_F(PageHostTest, AnswersCallsWithTheTokenInTheEnvelope)
{
    struct Case {
        std::string command;
        std::string body;
        std::string expected;
    };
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
        EXPECT_EQ(response.status, 200);
        EXPECT_NE(response.head.find("Content-Type: application/json"), std::string::npos);
        EXPECT_EQ(response.body, c.expected);
    }
}

TEST_F(PageHostTest, RefusesMalformedCalls)
{
    EXPECT_EQ(invoke("desktop_group_list", "{not json").status, 400);
    EXPECT_EQ(invoke("desktop%2", "{}").status, 400);
    EXPECT_EQ(invoke("", "{}").status, 400);
    EXPECT_EQ(request("GET", "/__invoke/desktop_group_list", { std::string("X-Quillmere-Token: ") + kToken }).status,
              405);
    EXPECT_EQ(exchange("POST /__invoke/desktop_group_list HTTP/1.1\r\nHost: " + host_header()
                       + "\r\nX-Quillmere-Token: " + kToken + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                  .status,
              411);
    EXPECT_EQ(exchange("NONSENSE\r\n\r\n").status, 400);
}

TEST_F(PageHostTest, ServesThePageWithItsPolicyAndTheHostScripts)
{
    auto page = request("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'; "), std::string::npos);
    auto token_script = page.body.find("<script src=\"/__page_host.js\"></script>");
    auto bridge_script = page.body.find("<script src=\"/__shell_api.js\"></script>");
    auto main_script = page.body.find("./src/main.js");
    ASSERT_NE(token_script, std::string::npos);
    ASSERT_NE(bridge_script, std::string::npos);
    EXPECT_LT(token_script, bridge_script);
    EXPECT_LT(bridge_script, main_script);
    // The token never appears in the document itself.
    EXPECT_EQ(page.body.find(kToken), std::string::npos);

    auto missing = request("GET", "/missing.js");
    EXPECT_EQ(missing.status, 200);
    EXPECT_NE(missing.head.find("Content-Type: text/html"), std::string::npos);

    auto module = request("GET", "/src/main.js");
    EXPECT_EQ(module.status, 200);
    EXPECT_NE(module.head.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_EQ(module.head.find("Content-Security-Policy"), std::string::npos);

    auto shell_api = request("GET", "/__shell_api.js");
    EXPECT_EQ(shell_api.status, 200);
    EXPECT_NE(shell_api.body.find("QuillmereShell"), std::string::npos);

    auto head_only = request("HEAD", "/index.html");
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
    std::vector<Case> const cases {
        { "own page", { "Sec-Fetch-Site: same-origin" }, 200 },
        { "no fetch metadata", {}, 200 },
        { "another site", { "Sec-Fetch-Site: cross-site" }, 403 },
        { "same site, other origin", { "Sec-Fetch-Site: same-site" }, 403 },
        { "another host name", { "Host: rebound.example:80" }, 403 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto response = request("GET", "/__page_host.js", c.headers);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body.find(kToken) != std::string::npos, c.status == 200);
    }
    // A page under another name is refused everything, the page included.
    EXPECT_EQ(request("GET", "/", { "Host: rebound.example:" + std::to_string(host->port()) }).status, 403);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n").status, 403);
}

TEST_F(PageHostTest, StreamsEventsThePageListensTo)
{
    auto stream = connect();
    std::string open = std::string("GET /__events?token=") + kToken + " HTTP/1.1\r\nHost: " + host_header() + "\r\n\r\n";
    asio::write(stream, asio::buffer(open));
    std::string received;
    char buffer[4096];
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

    std::string const expected = R"(data: {"event":"desktop-keepalive://changed","payload":{"pass":2}})"
                                 "\n\n";
    received.clear();
    while (received.find("\n\n") == std::string::npos)
        received.append(buffer, stream.read_some(asio::buffer(buffer)));
    EXPECT_EQ(received, expected);
}

}
}
