/*
 * Answers projection requests straight on a socket: a rule with "sse_lines" is replayed as an
 * event stream, and two POST routes get fixed JSON, the device-sync one after its body is logged.
 * Both entry points return false with nothing sent when they don't apply.
 */
#include "standin/projection_routes.h"
#include "standin/control.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace quillmere::standin {

namespace {

void answer_json(int fd, std::string const& body)
{
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body);
}

// Holds the stream until the peer hangs up (at most two minutes).
void hold_open(int fd)
{
    char sink[256];
    // Up to 600 polls of 200 ms; bytes from the peer are dropped, and each early wake-up shortens
    // the total.
    for (int waited = 0; waited < 120'000; waited += 200) {
        pollfd pfd { fd, POLLIN, 0 };
        if (::poll(&pfd, 1, 200) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0)
            return;
    }
}

}

bool projection_rule_action(int fd, common::Json const& rule)
{
    auto lines = rule.find("sse_lines");
    if (lines == rule.end() || !lines->is_array())
        return false;
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                      "Connection: keep-alive\r\n\r\n";
    // Each string gets one newline, so a rule needs an empty string to end an event. Other values
    // are skipped.
    for (auto const& line : *lines)
        if (line.is_string())
            out += line.get<std::string>() + "\n";
    send_all(fd, out);
    if (!common::bool_at(rule, "close_after_events").value_or(false))
        hold_open(fd);
    return true;
}

bool projection_default_route(int fd, std::string_view orvik, std::string_view method, std::string_view path,
                              std::string const& body)
{
    if (method == "POST" && path == "/api/v1/owner-line/duty") {
        answer_json(fd, R"({"duty_sessions":0})");
        return true;
    }
    if (method == "POST" && path == "/api/v1/device-sync/project") {
        common::Json entry = common::Json::object();
        entry["kind"] = "device_sync_project";
        entry["orvik"] = orvik;
        auto parsed = common::parse_json(body);
        // A body that isn't JSON is logged as a plain string.
        entry["body"] = parsed ? *parsed : common::Json(body);
        append_log(std::move(entry));
        answer_json(fd, R"({"data":{"queued":true}})");
        return true;
    }
    return false;
}

}
