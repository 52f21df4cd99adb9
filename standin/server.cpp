/*
 * Serves HTTP over a Unix socket or TCP, one request per connection. serve_options settles the
 * data folder, the orvik and the endpoint; serve binds it, logs it and gives each accepted
 * connection to handle on a detached thread. handle reads and logs the request, checks its bearer
 * token, lets a matching rule act and otherwise tries the routes in turn. The control log is also
 * an input: requests held by a rule read it to count arrivals, which is why logging comes before
 * the rules.
 */
#include "standin/server.h"
#include "standin/binding_history.h"
#include "standin/file_send.h"
#include "standin/group_files.h"
#include "standin/handoff_socket.h"
#include "standin/local_resources.h"

#include <chrono>
#include "standin/control.h"
#include "standin/contacts.h"
#include "standin/conversations.h"
#include "standin/messages.h"
#include "standin/pairing.h"
#include "standin/groups.h"
#include "standin/orvik_sessions.h"
#include "standin/session_records.h"
#include "standin/owner_devices.h"
#include "standin/projection_routes.h"
#include "standin/reads.h"
#include "standin/owner_line.h"
#include "standin/focus.h"
#include "standin/host_approvals.h"
#include "standin/orvik_cli.h"
#include "standin/sharing.h"
#include "standin/system_routes.h"
#include "standin/skill_updates.h"
#include "standin/templates.h"
#include "standin/collaboration.h"
#include "standin/tools.h"
#include "common/env.h"
#include "common/files.h"
#include "common/text.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#ifndef QUILLMERE_STANDIN_VERSION
// Used when the build defines no version of its own; /healthz/details reports it.
#define QUILLMERE_STANDIN_VERSION "0.0.0"
#endif

namespace quillmere::standin {

namespace {

// Shared by all threads: the signal handler only sets it, while the accept loop, stall and
// hold_until_arrivals look at it between short waits and end on their own.
std::atomic<bool> g_stop { false };

void on_stop_signal(int) { g_stop = true; }

// An empty id stands for the registry's default_orvik. The first record with a matching orvik_id
// decides: if it has no ipc_endpoint the result is empty, and serve_options falls back to a socket
// in the data folder.
std::optional<std::string> registry_endpoint(std::string const& orvik)
{
    auto text = common::read_file(orvik_root() / "orviks.json");
    if (!text)
        return std::nullopt;
    auto registry = common::parse_json(*text);
    if (!registry || !registry->is_object() || !(*registry)["orviks"].is_array())
        return std::nullopt;
    auto wanted = orvik.empty() ? common::string_at(*registry, "default_orvik").value_or("") : orvik;
    for (auto const& record : (*registry)["orviks"])
        if (common::string_at(record, "orvik_id") == wanted)
            return common::string_at(record, "ipc_endpoint");
    return std::nullopt;
}

struct Request {
    // Everything received, headers and body, as it goes into the log entry.
    std::string raw;
    std::string method;
    std::string target;
    // The trimmed header value with its scheme word, empty when the header was not sent.
    std::string authorization;
    std::string body;
};

// Reads one request: the header block, then Content-Length bytes of body.
std::optional<Request> read_request(int fd)
{
    Request request;
    char buffer[16384];
    // Stays npos until the blank line has arrived. The headers are then parsed once, and later
    // rounds only compare the size received with wanted.
    std::size_t header_end = std::string::npos;
    std::size_t separator = 0;
    std::size_t wanted = 0;
    for (;;) {
        if (header_end == std::string::npos) {
            // The CRLF form is looked for first, then bare line feeds, so either line ending
            // works; separator keeps the length of the blank line found, to be skipped before the
            // body.
            if (auto at = request.raw.find("\r\n\r\n"); at != std::string::npos) {
                header_end = at;
                separator = 4;
            } else if (auto lf = request.raw.find("\n\n"); lf != std::string::npos) {
                header_end = lf;
                separator = 2;
            }
            if (header_end != std::string::npos) {
                std::string_view head(request.raw.data(), header_end);
                auto line_end = head.find('\n');
                // Lines are split at the line feed, so trimming also takes off the carriage return
                // left at the end.
                auto line = common::trim(head.substr(0, line_end));
                auto first = line.find(' ');
                auto second = line.find(' ', first == std::string_view::npos ? 0 : first + 1);
                if (first == std::string_view::npos)
                    return std::nullopt;
                request.method = std::string(line.substr(0, first));
                // For "GET /healthz HTTP/1.1" the spaces are at 3 and 12, so the target is the 8
                // characters from index 4. Without a second space it runs to the end of the line.
                request.target = std::string(line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
                std::size_t content_length = 0;
                std::size_t start = line_end == std::string_view::npos ? head.size() : line_end + 1;
                while (start < head.size()) {
                    auto end = head.find('\n', start);
                    auto header = common::trim(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
                    start = end == std::string_view::npos ? head.size() : end + 1;
                    auto colon = header.find(':');
                    if (colon == std::string_view::npos)
                        continue;
                    // Names are compared in lower case, as HTTP header names ignore case. When a
                    // header is repeated, the last one counts.
                    auto name = common::to_lower_ascii(header.substr(0, colon));
                    auto value = std::string(common::trim(header.substr(colon + 1)));
                    if (name == "content-length")
                        content_length = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
                    else if (name == "authorization")
                        request.authorization = value;
                }
                // A body announced above 16 MiB is refused before it is read. The 17 MiB limit on
                // raw below leaves room for the headers and also bounds a peer that never sends a
                // blank line.
                if (content_length > (16u << 20))
                    return std::nullopt;
                // With the blank line at byte 100, a 4-byte separator and a Content-Length of 20,
                // the request is complete at 124 bytes. No Content-Length means no body to wait
                // for.
                wanted = header_end + separator + content_length;
            }
        }
        // Tested before the next recv because one read can bring headers and body together;
        // another recv would then wait for bytes the peer has no reason to send.
        if (header_end != std::string::npos && request.raw.size() >= wanted)
            break;
        auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // End of stream, an error and the receive timeout set by handle all end here. Without
        // complete headers there is no request; with them the request goes on, its partial body in
        // raw only and the body field empty.
        if (got <= 0)
            return header_end == std::string::npos ? std::nullopt : std::optional<Request>(request);
        request.raw.append(buffer, static_cast<std::size_t>(got));
        if (request.raw.size() > (17u << 20))
            return std::nullopt;
    }
    request.body = request.raw.substr(header_end + separator);
    return request;
}

char const* reason_phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Sends one complete response; Connection: close fits handle, which closes after one request.
// Extra headers are added after the fixed ones rather than replacing them, and those whose value
// is not a string are left out.
void answer(int fd, int status, std::string const& body, Json const& headers = Json::object())
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n";
    if (headers.is_object())
        for (auto const& [name, value] : headers.items())
            if (value.is_string())
                out += name + ": " + value.get<std::string>() + "\r\n";
    out += "\r\n";
    out += body;
    send_all(fd, out);
}

// Gives the shape {"error":{"code":...,"message":...}}.
Json error_body(char const* code, std::string message)
{
    Json body = Json::object();
    body["error"] = Json::object();
    body["error"]["code"] = code;
    body["error"]["message"] = std::move(message);
    return body;
}

// The token file is read again for each request, so a replaced token counts from the next request
// on. White space around the stored token is ignored, and a missing or blank file authorizes
// nobody.
bool authorized(ServeOptions const& options, Request const& request)
{
    auto token = common::read_file(options.data_dir / "ipc-token");
    if (!token)
        return false;
    auto trimmed = common::trim(*token);
    return !trimmed.empty() && request.authorization == "Bearer " + std::string(trimmed);
}

// Holds the connection open, answering nothing, until the peer hangs up;
// true then, false when the stand-in gave up first (two minutes, or told
// to stop).
bool stall(int fd)
{
    char sink[256];
    // The limit is counted in rounds, 600 of at most 200 ms. A round ends early when bytes arrive
    // but still counts in full, so a peer that keeps sending reaches it sooner.
    for (int waited = 0; waited < 120'000 && !g_stop; waited += 200) {
        pollfd pfd { fd, POLLIN, 0 };
        int ready = ::poll(&pfd, 1, 200);
        if (ready > 0) {
            // Bytes are read only to be dropped: left in the socket they would make each poll
            // return at once and hide the end of the stream behind them. A receive error counts as
            // a hang-up too.
            auto got = ::recv(fd, sink, sizeof sink, 0);
            if (got <= 0)
                return true;
        }
    }
    return false;
}

// Holds a request until the log shows `count` requests whose `key` ("target",
// or "tool" for a tool call) is `value` (this one included, from any daemon
// sharing the control folder), so a test can
// see how many of them were in flight at once without timing anything. True
// when the count is reached; false when the peer hung up first. Each look
// reads only what was appended since the last: a hundred held requests
// re-reading the whole log starved a busy machine.
bool hold_until_arrivals(int fd, char const* key, std::string const& value, std::int64_t count)
{
    std::int64_t seen = 0;
    // Offset of the first log byte not yet read. It outlives each look, as does pending, so the
    // file can be closed and reopened without losing its place or half a line.
    off_t read_to = 0;
    std::string pending;
    auto const path = control_dir() / "log.jsonl";
    for (int waited = 0; waited < 120'000 && !g_stop; waited += 20) {
        // A log that cannot be opened counts as having no new entries; the next look tries again.
        if (int log = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); log >= 0) {
            char buffer[65536];
            for (;;) {
                auto got = ::pread(log, buffer, sizeof buffer, read_to);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                read_to += got;
                pending.append(buffer, static_cast<std::size_t>(got));
            }
            ::close(log);
        }
        // Only whole lines count; the rest waits for its line feed.
        std::size_t start = 0;
        // For pending "a\nb\nc" the loop handles "a" and "b" and leaves start at 4, so the erase
        // below keeps just "c" for the next look.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            // Only "http" entries count. The "released" and "stall_ended" entries carry a target
            // as well and would otherwise raise the number.
            if (auto line = common::parse_json(std::string_view(pending).substr(start, end - start));
                line && common::string_at(*line, "kind") == "http" && common::string_at(*line, key) == value)
                ++seen;
            start = end + 1;
        }
        pending.erase(0, start);
        if (seen >= count)
            return true;
        // This poll is also the pause between looks. Asking for POLLRDHUP instead of POLLIN lets
        // it notice a peer that closed its sending side without being woken by unread bytes.
        pollfd pfd { fd, POLLRDHUP, 0 };
        if (::poll(&pfd, 1, 20) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return false;
    }
    // Also reached after 6000 looks or on a stop. act_on_rule treats that like a hang-up and sends
    // no answer.
    return false;
}

// A server-sent event stream: the header block, each event as one "data:"
// line (JSON values written compactly, texts as they are), then the stream
// stays open until the peer hangs up unless told to close.
void stream_events(int fd, Json const& events, bool close_after)
{
    // There is no Content-Length, since the length is not settled up front; a client takes each
    // event at its blank line.
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n\r\n");
    if (events.is_array())
        for (auto const& event : events)
            send_all(fd, "data: " + (event.is_string() ? event.get<std::string>() : common::dump_json(event)) + "\n\n");
    if (!close_after)
        stall(fd);
}

// Acts on the HTTP side of a rule. False when the rule leaves the answer
// to someone else (a tool rule with only tool actions).
bool act_on_rule(int fd, Json const& rule, std::optional<std::string> const& tool, std::string const& orvik,
                 std::string const& target)
{
    // The waits come first, then the drip pace, then the endings: crash, close, stall, raw, the
    // projection action, events and last a plain answer. The first ending that applies wins, so a
    // rule with both close and status sends nothing.
    bool const tool_rule = tool.has_value();
    // Tool calls are counted by tool name because they all share the one RPC target. Other
    // requests are counted by full target, query included, just as handle logs it.
    auto held = common::integer_at(rule, "hold_until_arrivals").value_or(0);
    if (held > 0
        && !(tool ? hold_until_arrivals(fd, "tool", *tool, held) : hold_until_arrivals(fd, "target", target, held)))
        return true;
    if (auto delay = common::integer_at(rule, "delay_ms"); delay && *delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
    // Logged after the delay as well as the hold, so this entry marks when the request really
    // moved on.
    if (held > 0) {
        Json released { { "kind", "released" }, { "orvik", orvik }, { "target", target } };
        if (tool)
            released["tool"] = *tool;
        append_log(std::move(released));
    }
    // Set before any ending can send. drip_bytes is raised to at least 1 before the cast, because
    // -1 would become a huge unsigned size.
    if (auto drip = common::integer_at(rule, "drip_ms"); drip && *drip > 0)
        set_drip_pace(std::chrono::milliseconds(*drip),
                      static_cast<std::size_t>(std::max<std::int64_t>(common::integer_at(rule, "drip_bytes").value_or(1), 1)));
    // SIGKILL cannot be caught, so no answer goes out and no cleanup runs. A Unix socket file left
    // behind is removed by the next serve on the same path.
    if (common::bool_at(rule, "crash").value_or(false))
        ::kill(::getpid(), SIGKILL);
    // True with nothing sent makes handle close the connection, so the caller sees it end without
    // a status line.
    if (common::bool_at(rule, "close").value_or(false))
        return true;
    if (common::bool_at(rule, "stall").value_or(false)) {
        // Who ended the stall, so a test can tell a caller that gave up at
        // its own limit from one that waited for the daemon.
        bool hung_up = stall(fd);
        append_log(Json { { "kind", "stall_ended" }, { "orvik", orvik }, { "target", target },
                          { "by", hung_up ? "peer" : "daemon" } });
        return true;
    }
    if (auto raw = common::string_at(rule, "raw")) {
        send_all(fd, *raw);
        return true;
    }
    if (projection_rule_action(fd, rule))
        return true;
    if (rule.contains("events")) {
        stream_events(fd, rule["events"], common::bool_at(rule, "close_after_events").value_or(false));
        return true;
    }
    // For a tool rule only a status makes this an HTTP answer. Without one the call goes on to
    // tool_answer, which is given the same rule, and any delay or drip pace set above has already
    // been applied.
    bool has_status = rule.contains("status");
    if (tool_rule && !has_status)
        return false;
    // A drip alone slows the route's own answer instead of replacing it.
    bool answers = has_status || rule.contains("body") || rule.contains("body_text") || rule.contains("body_fill")
        || rule.contains("headers");
    // {"drip_ms":5} returns false here and the route answers, while {"delay_ms":500} alone goes on
    // and answers 200 with an empty body.
    if (!answers && rule.contains("drip_ms"))
        return false;
    int status = static_cast<int>(common::integer_at(rule, "status").value_or(200));
    std::string body;
    // body_text wins over body_fill, and body_fill over body. A body_fill of 1000 sends 1000 "x"
    // characters; zero or less falls through to body.
    if (auto text = common::string_at(rule, "body_text"))
        body = *text;
    else if (auto fill = common::integer_at(rule, "body_fill"); fill && *fill > 0)
        body.assign(static_cast<std::size_t>(*fill), 'x');
    else if (rule.contains("body"))
        body = common::dump_json(rule["body"]);
    answer(fd, status, body, rule.contains("headers") ? rule["headers"] : Json::object());
    return true;
}

// Owns fd: each way out closes it, so the functions called from here must leave it open.
void handle(ServeOptions const& options, int fd)
{
    // Ten seconds for each receive or send, so a silent peer cannot keep the thread in
    // read_request. Longer holds are still possible because stall and hold_until_arrivals wait in
    // poll, which these limits do not touch.
    timeval limit { 10, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto request = read_request(fd);
    if (!request) {
        ::close(fd);
        return;
    }
    // Without a "?" find gives npos and the whole target is the path. Rules match on the path;
    // routes that are passed request->target instead see the query too.
    auto path = request->target.substr(0, request->target.find('?'));
    bool is_authorized = authorized(options, *request);
    std::optional<Json> rpc;
    std::optional<std::string> tool;
    if (request->method == "POST" && path == "/api/v1/mcp/rpc") {
        // A body that is not a JSON object leaves rpc empty. That is answered with 400 further
        // down, after the request has been logged and a rule has had its turn.
        if (auto parsed = common::parse_json(request->body); parsed && parsed->is_object()) {
            rpc = *parsed;
            if ((*rpc)["params"].is_object())
                tool = common::string_at((*rpc)["params"], "name");
        }
    }
    // Logged before the token check and before any rule acts. Refused requests therefore show up
    // too, and a held request finds its own entry, so a hold for 1 arrival is met by the request
    // itself.
    Json entry = Json::object();
    entry["kind"] = "http";
    entry["orvik"] = options.orvik;
    entry["method"] = request->method;
    entry["target"] = request->target;
    entry["authorized"] = is_authorized;
    if (tool)
        entry["tool"] = *tool;
    if (rpc && (*rpc)["params"].is_object() && (*rpc)["params"].contains("arguments"))
        entry["arguments"] = (*rpc)["params"]["arguments"];
    put_bytes(entry, "request", request->raw);
    append_log(entry);

    // Only the bare /healthz is open; /healthz/details needs the token. Rules are looked up after
    // this check, so a request without the token gets 401 whatever the rules say.
    if (path != "/healthz" && !is_authorized) {
        answer(fd, 401, common::dump_json(error_body("unauthorized", "A valid bearer token is required.")));
    } else {
        std::optional<Json> rule;
        bool tool_rule = false;
        if (tool) {
            // A rule for the named tool is tried first. tool_rule remembers that it was found this
            // way, since a rule matched by path alone must act as a plain HTTP rule even on a tool
            // call.
            rule = take_rule(Probe { options.orvik, request->method, path, tool, std::nullopt });
            tool_rule = rule.has_value();
        }
        if (!rule)
            rule = take_rule(Probe { options.orvik, request->method, path, std::nullopt, std::nullopt });
        bool done = rule && act_on_rule(fd, *rule, tool_rule ? tool : std::nullopt, options.orvik, request->target);
        // The first branch that fits takes the request. A route function returning true has dealt
        // with it on fd, which is why those branches are empty; one returning false must not have
        // sent anything, or the next branch would send a second answer.
        if (!done) {
            if (path == "/healthz" && request->method == "GET") {
                answer(fd, 200, R"({"status":"ok"})");
            } else if (path == "/healthz/details" && request->method == "GET") {
                Json details = Json::object();
                details["status"] = "ready";
                details["orvik_id"] = options.orvik;
                details["pid"] = static_cast<std::int64_t>(::getpid());
                details["version"] = QUILLMERE_STANDIN_VERSION;
                details["stand_in"] = true;
                details["identity"] = true;
                if (auto block = owner_device_reconciliation())
                    details["owner_device_reconciliation"] = std::move(*block);
                answer(fd, 200, common::dump_json(details));
            } else if (path == "/api/v1/tool/identity_info" && request->method == "POST") {
                answer(fd, 200, common::dump_json(Json { { "data", Json { { "quillmere_id", orvik_quillmere_id(options.data_dir) } } } }));
            } else if (path == "/api/v1/events" && request->method == "GET") {
                stream_data_events(fd, options.data_dir);
            } else if (path == "/api/v1/mcp/rpc" && request->method == "POST") {
                // Contact tools are asked first, but a tool rule skips them and goes straight to
                // tool_answer, the only one of the two that receives the rule.
                if (!rpc)
                    answer(fd, 400, common::dump_json(error_body("invalid_json", "The request body is not a JSON-RPC object.")));
                else if (auto contact = tool_rule ? std::nullopt : contact_tool_answer(options.data_dir, *rpc))
                    answer(fd, 200, common::dump_json(*contact));
                else
                    answer(fd, 200, common::dump_json(tool_answer(ToolContext { options.data_dir, options.orvik }, *rpc, tool_rule ? rule : std::nullopt)));
            } else if (native_confirmation_route(fd, request->method, path, request->body, options.data_dir, options.orvik)) {
            } else if (group_file_route(fd, options.orvik, request->method, path, request->body)) {
            } else if (local_resource_route(fd, options.data_dir, options.orvik, request->method, path, request->body)) {
            } else if (conversation_route(fd, options.data_dir, request->method, path)) {
            } else if (read_route(fd, options.data_dir, request->method, path, request->body)) {
            } else if (owner_line_route(fd, options.data_dir, options.orvik, request->method, path, request->body)) {
            } else if (host_approval_route(fd, options.data_dir, request->method, path, request->body)) {
            } else if (focus_route(fd, options.data_dir, options.orvik, request->method, path, request->body)) {
            } else if (file_send_route(fd, options.data_dir, request->method, path, request->body)) {
            } else if (operation_quota_route(fd, options.data_dir, request->method, request->target)) {
            } else if (pairing_route(fd, options.data_dir, options.orvik, request->method, path, request->body)) {
            } else if (orvik_session_route(fd, options.data_dir, options.orvik, request->method, request->target, request->body)) {
            } else if (session_record_route(fd, options.data_dir, options.orvik, request->method, request->target, request->body)) {
            } else if (binding_history_route(fd, options.data_dir, request->method, request->target, request->body)) {
            } else if (contact_route(fd, options.data_dir, request->method, path, request->body)) {
            } else if (skill_update_route(fd, options.data_dir, request->method, path, request->body)) {
            } else if (template_route(fd, options.data_dir, request->method, path, request->body)) {
            } else if (group_tool_route(fd, options.orvik, request->method, path, request->body)) {
            } else if (owner_device_route(fd, options.data_dir, options.orvik, request->method, path, request->body)) {
            } else if (projection_default_route(fd, options.orvik, request->method, path, request->body)) {
            } else if (system_default_route(fd, request->method, path, request->body)) {
            } else if (collaboration_route(fd, options.orvik, request->method, path, request->body)) {
            } else if (sharing_route(fd, options.data_dir, options.orvik, request->method, path, request->body)) {
            } else {
                answer(fd, 404, common::dump_json(error_body("not_found", "The stand-in daemon has no route " + request->method + " " + path + ".")));
            }
        }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// A leading "[" chooses IPv6, anything else IPv4. The host must be numeric, as inet_pton looks up
// no names. length is set only on success and must go to bind with the address, since the two
// families differ in size.
std::optional<sockaddr_storage> tcp_address(std::string const& text, socklen_t& length)
{
    // sockaddr_storage is large and aligned enough for either family, which is what allows the
    // casts below.
    sockaddr_storage address {};
    auto trimmed = std::string(common::trim(text));
    std::string host, port;
    if (!trimmed.empty() && trimmed.front() == '[') {
        auto close = trimmed.find("]:");
        if (close == std::string::npos)
            return std::nullopt;
        // In "[h]:80" the "]:" is at 2, so the host is the 1 character from index 1 and the port
        // starts at index 4.
        host = trimmed.substr(1, close - 1);
        port = trimmed.substr(close + 2);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1)
            return std::nullopt;
        v6->sin6_port = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
        length = sizeof(sockaddr_in6);
    } else {
        auto colon = trimmed.rfind(':');
        if (colon == std::string::npos)
            return std::nullopt;
        host = trimmed.substr(0, colon);
        port = trimmed.substr(colon + 1);
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1)
            return std::nullopt;
        v4->sin_port = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
        length = sizeof(sockaddr_in);
    }
    return address;
}

}

// Takes the endpoint from QUILLMERE_IPC_ADDR, then the registry, then agentd.sock in the data
// folder. The last two serve Unix sockets only; a TCP listener must be given its address. The
// error text is complete, line feed included.
std::expected<ServeOptions, std::string> serve_options(std::vector<std::string> const& args)
{
    ServeOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A --log-file at the very end has no value to take and ends up as an unexpected argument.
        if (args[i] == "--log-file" && i + 1 < args.size())
            options.log_file = args[++i];
        else if (args[i] == "--watchdog")
            continue;
        else
            return std::unexpected("error: unexpected argument '" + args[i] + "' found\n\nUsage: quillmere-agentd serve [--watchdog] [--log-file <PATH>]\n");
    }
    options.data_dir = common::env_nonempty("QUILLMERE_DATA_DIR").value_or(std::filesystem::current_path().string());
    options.orvik = common::env_var("QUILLMERE_ORVIK_ID").value_or("");
    // Any value other than "tcp", in any letter case, means a Unix socket.
    options.tcp = common::to_lower_ascii(common::env_var("QUILLMERE_IPC_TRANSPORT").value_or("uds")) == "tcp";
    auto address = common::env_nonempty("QUILLMERE_IPC_ADDR");
    if (options.tcp) {
        if (!address)
            return std::unexpected(std::string("error: QUILLMERE_IPC_ADDR is required for a TCP listener\n"));
        options.endpoint = *address;
    } else if (address) {
        options.endpoint = *address;
    } else if (auto recorded = registry_endpoint(options.orvik)) {
        options.endpoint = *recorded;
    } else {
        options.endpoint = (options.data_dir / "agentd.sock").string();
    }
    return options;
}

// Returns 2 for an endpoint that cannot be used as written, 1 when bind or listen fails, exit_code
// when the time limit ends the run and 0 after a stop signal.
int serve(ServeOptions const& options)
{
    // Writing to a peer that has hung up would otherwise kill the whole process; ignored, it
    // becomes an ordinary send error on that one connection.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);

    std::error_code ignored;
    std::filesystem::create_directories(options.data_dir, ignored);
    // The daemon side writes the token; a stand-in started on a fresh folder
    // makes one so the desktop has something to send.
    auto token_path = options.data_dir / "ipc-token";
    // An existing token is kept, so a desktop that has already read it can go on using it after a
    // restart.
    if (!std::filesystem::exists(token_path, ignored))
        (void)common::write_file_atomically(token_path, common::random_hex(16) + "\n");

    int listener = -1;
    std::string endpoint = options.endpoint;
    if (options.tcp) {
        socklen_t length = 0;
        auto address = tcp_address(options.endpoint, length);
        if (!address) {
            std::fprintf(stderr, "error: invalid TCP address %s\n", options.endpoint.c_str());
            return 2;
        }
        listener = ::socket(address->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&*address), length) != 0) {
            std::fprintf(stderr, "error: bind %s: %s\n", options.endpoint.c_str(), std::strerror(errno));
            return 1;
        }
        // With port 0 the system chooses the port, so the address is read back from the socket.
        // The log then carries an endpoint a client can really connect to.
        sockaddr_storage bound {};
        socklen_t bound_length = sizeof bound;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_length);
        char host[INET6_ADDRSTRLEN] = {};
        if (bound.ss_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
            endpoint = "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&bound);
            ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
            endpoint = std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
        }
    } else {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // sun_path must also hold the terminating zero, so a path of exactly its size is already
        // too long. The copy below takes size + 1 bytes for that zero.
        if (options.endpoint.size() >= sizeof address.sun_path) {
            std::fprintf(stderr, "error: socket path too long: %s\n", options.endpoint.c_str());
            return 2;
        }
        std::memcpy(address.sun_path, options.endpoint.c_str(), options.endpoint.size() + 1);
        // bind creates the socket file itself: it needs the parent folder to exist and fails if
        // the name is taken, so a file left by an earlier run is unlinked first.
        std::filesystem::create_directories(std::filesystem::path(options.endpoint).parent_path(), ignored);
        ::unlink(options.endpoint.c_str());
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "error: bind %s: %s\n", options.endpoint.c_str(), std::strerror(errno));
            return 1;
        }
        ::chmod(options.endpoint.c_str(), 0600);
    }
    // Clients can connect only from here on, when a Unix socket file has already been given mode
    // 0600.
    if (::listen(listener, 64) != 0) {
        std::fprintf(stderr, "error: listen: %s\n", std::strerror(errno));
        return 1;
    }
    if (!options.log_file.empty()) {
        std::filesystem::create_directories(options.log_file.parent_path(), ignored);
        if (FILE* log = std::fopen(options.log_file.c_str(), "a")) {
            std::fprintf(log, "stand-in daemon (not the real daemon) listening on %s\n", endpoint.c_str());
            std::fclose(log);
        }
    }
    // Written once the socket listens, so whoever sees this entry can connect at once; connections
    // wait in the backlog until the loop accepts them.
    Json entry = Json::object();
    entry["kind"] = "listening";
    entry["orvik"] = options.orvik;
    entry["transport"] = options.tcp ? "tcp" : "uds";
    entry["endpoint"] = endpoint;
    entry["data_dir"] = options.data_dir.string();
    append_log(entry);

    start_handoff_socket(options.data_dir, options.orvik, g_stop);
    // A steady clock keeps the exit limit unaffected by changes to the system time.
    auto listening_since = std::chrono::steady_clock::now();
    while (!g_stop) {
        // Zero or less means no limit. The check runs once per round, so with 1000 ms the exit
        // comes up to about 200 ms late.
        if (options.exit_after_ms > 0
            && std::chrono::steady_clock::now() - listening_since >= std::chrono::milliseconds(options.exit_after_ms)) {
            ::close(listener);
            if (!options.tcp)
                ::unlink(options.endpoint.c_str());
            remove_handoff_socket(options.data_dir);
            return options.exit_code;
        }
        pollfd pfd { listener, POLLIN, 0 };
        // A timeout and a poll interrupted by a signal both go back to the loop head, which is
        // where g_stop and the exit limit are checked.
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // options is copied because a detached thread can outlive the caller's object. The thread
        // takes over the connection, and handle closes it.
        std::thread([options, connection] { handle(options, connection); }).detach();
    }
    ::close(listener);
    // A TCP endpoint is not a file, so only a Unix socket leaves something to remove.
    if (!options.tcp)
        ::unlink(options.endpoint.c_str());
    remove_handoff_socket(options.data_dir);
    return 0;
}

}
