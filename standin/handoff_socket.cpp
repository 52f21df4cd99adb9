/*
 * Plays the daemon's end of two JSON conversations, one line per message, over Unix sockets. For
 * the handoff, start_handoff_socket binds the listener on the caller's thread; a detached thread
 * then accepts and gives each connection its own thread in serve_handoff, which answers line by
 * line. Those threads share the stop flag, one boot id and a file in the control folder that
 * records which script offers are used up. For confirmations the roles turn round:
 * native_confirmation_route connects out to the desktop, blocks its calling thread through the
 * exchange and reports what came back. Both directions read through read_line.
 */
#include "standin/handoff_socket.h"

#include "common/env.h"
#include "common/files.h"
#include "common/text.h"
#include "notify/wire/confirmation_wire.h"
#include "notify/wire/endpoint.h"
#include "standin/control.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quillmere::standin {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path handoff_endpoint(fs::path const& data_dir) { return notify::notification_endpoint(data_dir); }

// The static is initialised once even when several connection threads get here together, so the
// scopes built in this process carry the same boot id.
std::string const& daemon_boot()
{
    static std::string const boot = "standin-" + common::random_hex(8);
    return boot;
}

// Reads one line (without its line feed) within `limit`; nothing on a
// time-out or a hang-up.
std::optional<std::string> read_line(int fd, std::string& buffer, std::chrono::milliseconds limit)
{
    // One deadline covers the whole line, so a peer that drips single bytes cannot stretch the
    // wait past the limit.
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is looked at before the socket, because one recv may bring several lines. A
        // caller must keep one buffer for the life of a connection. With "a\nb\n" in it, this call
        // returns "a" and leaves "b\n", which the next call returns without polling.
        if (auto end = buffer.find('\n'); end != std::string::npos) {
            auto line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd pfd { fd, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[4096];
        auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(got));
        // Once more than 1,048,576 bytes are buffered the read ends like a hang-up, which bounds
        // the memory a line without an end can take.
        if (buffer.size() > (1u << 20))
            return std::nullopt;
    }
}

void send_line(int fd, Json const& value) { send_all(fd, common::dump_json(value) + "\n"); }

notify::handoff::RuntimeScope own_scope(fs::path const& data_dir, std::string const& orvik)
{
    return { daemon_boot(), data_dir.string(), orvik };
}

// The next script offer this orvik has not handed out yet, marked taken.
std::optional<Json> take_offer(std::string const& orvik)
{
    auto script = read_script();
    if (!script.is_object() || !script["handoff_offers"].is_array())
        return std::nullopt;
    // Held from reading the taken list until it is written back, so two connections asking at once
    // cannot both find the same offer free.
    ControlLock lock("handoff.lock");
    auto taken_path = control_dir() / "handoff_taken.json";
    // A file that is not there yet or does not parse counts as an empty list, so every offer is
    // free again.
    auto taken = common::parse_json(common::read_file(taken_path).value_or("[]")).value_or(Json::array());
    if (!taken.is_array())
        taken = Json::array();
    for (auto const& offer : script["handoff_offers"]) {
        if (!offer.is_object())
            continue;
        if (auto wanted = common::string_at(offer, "orvik"); wanted && *wanted != orvik)
            continue;
        // The key joins orvik and delivery id, so an offer that names no orvik goes once to each:
        // with "ov1|d7" taken, "ov2|d7" is still free. Offers without a delivery_id share the key
        // "ov1|", so ov1 gets only the first of them.
        auto key = orvik + "|" + common::string_at(offer, "delivery_id").value_or("");
        if (std::ranges::find(taken, Json(key)) != taken.end())
            continue;
        // Recorded before the caller sends the offer, so a connection lost in between does not
        // bring it back.
        taken.push_back(key);
        (void)common::write_file_atomically(taken_path, common::dump_json(taken));
        return offer;
    }
    return std::nullopt;
}

// A script with "handoff_register": "reject" refuses every registration, as
// a daemon that hands nothing over does: the desktop then covers nothing.
bool register_refused()
{
    auto script = read_script();
    return script.is_object() && script.value("handoff_register", Json()) == Json("reject");
}

// Takes over fd and closes it on each way out of the loop. The loop tests stop between lines, so a
// quiet peer can keep this thread for up to 30 s after stop is set.
void serve_handoff(int fd, fs::path const& data_dir, std::string const& orvik, std::atomic<bool> const& stop)
{
    namespace handoff = notify::handoff;
    auto const runtime = own_scope(data_dir, orvik);
    Json const scope = handoff::to_json(runtime);
    std::string buffer;
    bool greeted = false;
    std::string generation;
    while (!stop) {
        auto line = read_line(fd, buffer, 30s);
        if (!line)
            break;
        auto parsed = common::parse_json(*line);
        Json entry { { "kind", "handoff" }, { "orvik", orvik } };
        if (parsed)
            entry["line"] = *parsed;
        else
            put_bytes(entry, "raw", *line);
        // Logged before the line is checked, so one that ends the connection leaves its trace too,
        // as raw bytes when it is not JSON.
        append_log(entry);
        if (!parsed || !parsed->is_object())
            break;
        // The first line only has to be a JSON object. An "op" in it is not carried out, so a
        // client that skips the hello loses its first request to the ready answer.
        if (!greeted) {
            greeted = true;
            send_line(fd, handoff::ready_response(runtime));
            continue;
        }
        auto op = common::string_at(*parsed, "op").value_or("");
        if (op == "register" && register_refused()) {
            send_line(fd, handoff::bare_response("rejected"));
        } else if (op == "register") {
            // Kept for the connection because later offers repeat it. A "next" before any accepted
            // "register" is still served, with an empty generation.
            generation = common::string_at(*parsed, "generation").value_or("");
            Json lease { { "scope", scope },
                         { "generation", generation },
                         { "classes", (*parsed)["classes"] },
                         { "remaining_ms", 15'000 } };
            send_line(fd, Json { { "status", "registered" }, { "lease", std::move(lease) } });
        } else if (op == "renew" || op == "complete") {
            send_line(fd, handoff::bare_response("accepted"));
        } else if (op == "next") {
            if (auto offer = take_offer(orvik)) {
                Json out { { "scope", scope },
                           { "generation", generation },
                           { "delivery_id", common::string_at(*offer, "delivery_id").value_or("") },
                           { "remaining_ms", (*offer).value("remaining_ms", Json(2'000)) },
                           { "origin", (*offer).value("origin", Json { { "kind", "unknown" } }) },
                           { "push", (*offer).value("push", Json()) } };
                send_line(fd, Json { { "status", "offer" }, { "offer", std::move(out) } });
            } else {
                // Twenty steps of 50 ms make up the second, so a set stop is noticed within one
                // step, and a peer that asks again at once is slowed to about one request a
                // second.
                for (int waited = 0; waited < 1000 && !stop; waited += 50)
                    std::this_thread::sleep_for(50ms);
                send_line(fd, handoff::bare_response("idle"));
            }
        } else if (op == "release") {
            break;
        } else {
            send_line(fd, handoff::bare_response("rejected"));
        }
    }
    ::close(fd);
}

int listen_at(fs::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The ending NUL needs a byte as well, so a path exactly as long as sun_path is refused. Where
    // sun_path has 108 bytes, as on Linux, 107 is the longest path that fits.
    if (path.native().size() >= sizeof address.sun_path)
        return -1;
    // The + 1 copies the NUL. The unlink that follows clears a socket file left by an earlier run,
    // since bind fails on a path that already exists.
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    ::unlink(path.c_str());
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    // The order matters: nothing can connect before listen, so the mode is already 0600 when the
    // first connection becomes possible.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path.c_str(), 0600) != 0
        || ::listen(listener, 16) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// The desktop's confirmation endpoint: that of the default data folder.
fs::path confirmation_endpoint()
{
    auto home = common::env_nonempty("HOME").value_or(".");
    return notify::confirmation_endpoint(fs::path(home) / ".quillmere");
}

}

void start_handoff_socket(fs::path const& data_dir, std::string const& orvik, std::atomic<bool> const& stop)
{
    auto path = handoff_endpoint(data_dir);
    auto folder = path.parent_path();
    // The error can be dropped because the chmod below fails when the folder is not there, and
    // that ends the start.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    if (::chmod(folder.c_str(), 0700) != 0)
        return;
    // Bound and listening before the thread starts, so a client can connect as soon as this
    // function returns and waits in the backlog until it is accepted.
    int listener = listen_at(path);
    if (listener < 0)
        return;
    // The threads are detached and hold stop by reference, so the flag must outlive them. The path
    // and the orvik are copied, so the caller's own may go away.
    std::thread([listener, data_dir, orvik, &stop] {
        while (!stop) {
            pollfd pfd { listener, POLLIN, 0 };
            // The 200 ms limit lets the loop look at stop again even when nobody connects.
            if (::poll(&pfd, 1, 200) <= 0)
                continue;
            int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
                std::thread(serve_handoff, connection, data_dir, orvik, std::cref(stop)).detach();
        }
        ::close(listener);
    }).detach();
}

void remove_handoff_socket(fs::path const& data_dir) { ::unlink(handoff_endpoint(data_dir).c_str()); }

bool native_confirmation_route(int fd, std::string_view method, std::string_view path, std::string const& body,
                               fs::path const& data_dir, std::string const& orvik)
{
    if (path != "/__standin/native-confirmation" || method != "POST")
        return false;
    auto request = common::parse_json(body).value_or(Json::object());
    std::string line;
    if (auto raw = common::string_at(request, "line")) {
        line = *raw;
    } else {
        // A present request from the given fields; the scope is this
        // daemon's own unless the test names another.
        Json fields = request.value("request", Json::object());
        Json scope = fields.contains("scope") ? fields["scope"] : notify::handoff::to_json(own_scope(data_dir, orvik));
        line = common::dump_json(notify::native_confirmation::present_request(
            common::string_at(fields, "request_id").value_or("r1"),
            common::string_at(fields, "operation").value_or("purge"), std::move(scope),
            fields.value("expires_at_unix", Json(std::time(nullptr) + 120)),
            common::string_at(fields, "code").value_or("QM-7K3M9P")));
    }
    auto then = common::string_at(request, "then").value_or("wait");
    // Used only when "then" is "wait"; after a byte or a hang-up the next line gets a fixed 3 s.
    auto wait = std::chrono::milliseconds(common::integer_at(request, "wait_ms").value_or(3'000));
    Json lines = Json::array();
    Json answer_fields = Json::object();
    std::optional<double> then_to_next_ms;
    int desktop = -1;
    // When no desktop can be reached the route still answers 200, with an empty "lines" and no
    // "then_to_next_ms".
    if (auto connected = notify::connect_unix(confirmation_endpoint(), 3s))
        desktop = *connected;
    if (desktop >= 0) {
        std::string buffer;
        auto take = [&](std::chrono::milliseconds limit) {
            auto got = read_line(desktop, buffer, limit);
            if (got)
                lines.push_back(*got);
            return got.has_value();
        };
        if (take(3s)) {
            // Logged before the holds below, so the log shows that the desktop has greeted while
            // this request is still blocked.
            append_log(Json { { "kind", "confirmation_ready" }, { "orvik", orvik } });
            if (auto hold = common::integer_at(request, "hold_ms"); hold && *hold > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(*hold));
            // Held past "ready" until the test makes the named file in the
            // control folder, so it can act while every held line is open.
            if (auto until = common::string_at(request, "hold_until_file"))
                for (int waited = 0; waited < 60'000 && !fs::exists(control_dir() / *until); waited += 10)
                    std::this_thread::sleep_for(10ms);
            bool silent = request.value("silent", false);
            // A line cut short: the stream ends before its line feed.
            bool cut = request.value("no_newline", false);
            if (!silent)
                send_all(desktop, cut ? line : line + "\n");
            // Only the writing side is closed: the desktop sees the stream end, while its answer
            // can still be read.
            if (cut)
                ::shutdown(desktop, SHUT_WR);
            // Silent: how long the desktop keeps the line open. Else the
            // answer to the request; once it is "presented", act.
            if (silent) {
                pollfd pfd { desktop, POLLIN, 0 };
                char byte = 0;
                bool readable = ::poll(&pfd, 1, 30'000) > 0;
                auto got = readable ? ::recv(desktop, &byte, 1, 0) : -1;
                answer_fields["after_ready"] = !readable ? "still open" : got == 0 ? "closed" : "wrote";
            } else if (take(3s) && lines.back().get<std::string>().starts_with(R"({"status":"presented")")) {
                // The test above compares raw text, so an answer counts as presented only when
                // "status" is its first member and no spaces are written. The clock starts before
                // the act, so sending is part of the measured time.
                auto acted = std::chrono::steady_clock::now();
                if (then == "byte")
                    send_all(desktop, "x");
                else if (then == "hangup")
                    ::shutdown(desktop, SHUT_WR);
                if (take(then == "wait" ? wait : 3s))
                    then_to_next_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - acted)
                                          .count();
            }
        }
        ::close(desktop);
    }
    Json answer { { "lines", std::move(lines) } };
    answer.update(answer_fields);
    // Left out when no further line came in time or the act was never reached, so a test can tell
    // silence from a quick answer.
    if (then_to_next_ms)
        answer["then_to_next_ms"] = *then_to_next_ms;
    send_json_answer(fd, 200, answer);
    return true;
}

}
