// The four long list commands end to end through the page host, as the page
// receives them: the real quillmere-page-host with its command handler, an
// invoke posted over loopback and its answer text read to the end. Beside
// each, in the same rounds, its floor: the one daemon exchange the command
// makes, sent straight to the same stand-in daemon: the request's bytes
// written and the answer's bytes read, nothing parsed (for the Chats list
// the one command-line run). Every list holds 2,000 rows; the stand-in answers
// with the daemon's bytes as they stand, so both columns pay the same
// daemon and the ratio is the desktop's. The Chats list is read with one
// record changed between reads, as a new message changes it, and unchanged.
// Rounds take turns at which goes first; medians, and "paired",
// the median of each round's command over that round's floor: on a loaded
// machine an exchange swings between rounds, and the two side by side swing
// together; "p90" is the ninetieth percentile of those. "host CPU" is the
// processor time of the page host's threads over the invoke, "exch. CPU"
// that of the threads here that make the exchange (for the snapshot, the
// one reading the files and the one asking the questions), the parts the
// load inflates least. "relay" is the least any page host could add to the
// exchange: the same invoke answered over loopback, by a thread here, with
// the very bytes the host answered, nothing read, parsed or written;
// "least" is the exchange and the relay together over the exchange alone,
// the ratio no page host can go under; "/ least" the host over those two
// together. For a tool's answer, "reading" is the least the JSON library
// does to read the same bytes (scans, the payload's decoding, every value
// read; nothing written), in this process, and "read floor" the exchange,
// the relay and that reading over the exchange and the relay: the "/ least"
// no page host reading through the library can go under.
// Then the same contact history with 100,000 more keys in its envelope,
// and the Team board's snapshot of 100 orviks beside its floor: the files
// a snapshot reads, their bytes alone, while the duty question goes to
// every orvik's daemon at once. A snapshot is short and swings with the
// load, so it takes three times the rounds; the subscription sync it starts
// beside its answer is let finish before the next is timed, and counted in
// its "host CPU".
// Given a second page host (another build's, before a change), each round
// times it as well, in turn with the others: "before" and its paired ratio
// over the same round's exchange; its histories must be the same bytes.
// QUILLMERE_BENCH_ONLY, when set, keeps only the lists whose name holds it
// (or, after a "=", is it), to profile one command at a time.
//   build/bin/quillmere-page-host-lists-bench [rounds] [other page host]

#include "bench/list_fixtures.h"
#include "bench/snapshot_floor.h"
#include "bench/standin_bench_kit.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/groups/group_history.h"
#include "runtime/agentd_runner.h"
#include "standin/testing/standin_process.h"

#include <simdjson.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using bench_kit::Clock;
using bench_kit::median;
using bench_kit::ms_since;

constexpr int kRows = 2000;
constexpr int kTeam = 100;
constexpr char kOrvik[] = "o1";
constexpr auto kLimit = std::chrono::seconds(20);

// The value nine tenths of the way up the sorted values.
double p90(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(0.9 * static_cast<double>(values.size() - 1) + 0.5)];
}

// The processor time of this process's threads.
double process_cpu_ms()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A contact's history as the daemon writes it: plain messages both ways,
// delivered, each with its read-exact block.
Json contact_history_payload()
{
    Json messages = Json::array();
    for (int i = 0; i < kRows; ++i) {
        bool outgoing = i % 3 == 0;
        messages.push_back(Json { { "message_id", "m" + std::to_string(i) }, { "contact_id", "c1" },
                                  { "direction", outgoing ? "outgoing" : "incoming" },
                                  { "body", "Message " + std::to_string(i) + " about the plan for this week." },
                                  { "content_type", "text" }, { "created_at", 1'700'000'000'000 + i * 1000 },
                                  { "delivery_state", outgoing ? "delivered" : "received" },
                                  { "reconciliation", { { "peer_received", true }, { "read", i % 2 == 0 } } },
                                  { "scan_mark", { { "level", "clear" } } },
                                  { "read_exact", { { "v", 1 }, { "activity_version", std::string(32, 'a') },
                                                    { "seen", i % 2 == 0 } } } });
    }
    return Json { { "contact_id", "c1" }, { "messages", std::move(messages) },
                  { "connection_events", Json::array() }, { "skill_activities", Json::array() },
                  { "file_offer_activities", Json::array() } };
}

namespace ondemand = simdjson::ondemand;

// Every value in `value` read as a reader must to know the text is JSON:
// a number parsed, a literal checked; a key or a text is left as it stands
// (the scan has checked its bytes; an escape in it would need decoding).
bool read_every_value(ondemand::value value)
{
    ondemand::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS)
        return false;
    switch (type) {
    case ondemand::json_type::object: {
        ondemand::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS)
            return false;
        for (auto found : object) {
            ondemand::field field;
            if (std::move(found).get(field) != simdjson::SUCCESS || !read_every_value(field.value()))
                return false;
        }
        return true;
    }
    case ondemand::json_type::array: {
        ondemand::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS)
            return false;
        for (auto found : array) {
            ondemand::value element;
            if (std::move(found).get(element) != simdjson::SUCCESS || !read_every_value(element))
                return false;
        }
        return true;
    }
    case ondemand::json_type::string:
        return value.get_raw_json_string().error() == simdjson::SUCCESS;
    case ondemand::json_type::number: {
        ondemand::number number;
        return value.get_number().get(number) == simdjson::SUCCESS;
    }
    case ondemand::json_type::boolean: {
        bool truth;
        return value.get_bool().get(truth) == simdjson::SUCCESS;
    }
    case ondemand::json_type::null: {
        bool null = false;
        return value.is_null().get(null) == simdjson::SUCCESS && null;
    }
    }
    return false;
}

// The least the library does to read a tool's answer as the page host must:
// the envelope scanned, its first item's text decoded into room of its own,
// that text scanned and every value in it read; nothing written. The
// fastest of three readings of the same bytes with one parser kept warm
// (the page host's reader is never warmer), in ms; nothing (NaN) when the
// answer does not read.
double library_reading_ms(std::string const& body)
{
    static ondemand::parser parser;
    simdjson::padded_string envelope(body);
    std::string room;
    double fastest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        ondemand::document document;
        ondemand::value text;
        std::string_view token;
        ondemand::raw_json_string raw;
        if (parser.iterate(envelope).get(document) != simdjson::SUCCESS
            || document["result"]["content"].at(0)["text"].get(text) != simdjson::SUCCESS)
            return std::numeric_limits<double>::quiet_NaN();
        token = text.raw_json_token();
        if (text.get_raw_json_string().get(raw) != simdjson::SUCCESS)
            return std::numeric_limits<double>::quiet_NaN();
        room.resize(token.size() + simdjson::SIMDJSON_PADDING);
        auto* end = reinterpret_cast<std::uint8_t*>(room.data());
        std::string_view payload;
        if (parser.unescape(raw, end).get(payload) != simdjson::SUCCESS)
            return std::numeric_limits<double>::quiet_NaN();
        std::memset(room.data() + payload.size(), 0, simdjson::SIMDJSON_PADDING);
        ondemand::document inner;
        ondemand::value root;
        if (parser.iterate(room.data(), payload.size(), room.size()).get(inner) != simdjson::SUCCESS
            || inner.get_value().get(root) != simdjson::SUCCESS || !read_every_value(root))
            return std::numeric_limits<double>::quiet_NaN();
        fastest = std::min(fastest, ms_since(start));
    }
    return fastest;
}

// One invoke posted over loopback as the page posts it, its answer read to
// the end; the answer's body, or nothing when the exchange failed or the
// status was not 200.
std::optional<std::string> post_invoke(std::uint16_t port, std::string const& token, std::string const& command,
                                       std::string const& args)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = "POST /__invoke/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nX-Quillmere-Token: " + token + "\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(args.size()) + "\r\n\r\n" + args;
    std::string all;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[1 << 16];
        for (;;) {
            auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            all.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    auto split = all.find("\r\n\r\n");
    if (!all.starts_with("HTTP/1.1 200 ") || split == std::string::npos)
        return std::nullopt;
    return all.substr(split + 4);
}

// The least a page host can do with a command: take the page's invoke and
// answer it with bytes it already holds, nothing read, parsed or written.
// Timed after the command's own exchange, it is the two exchanges no host
// can do without: the daemon's and the page's.
class Relay {
public:
    Relay()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Relay()
    {
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // The body the next invokes are answered with.
    void answer_with(std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
    }
    std::optional<std::string> invoke(std::string const& command, std::string const& args) const
    {
        return post_invoke(m_port, "relay", command, args);
    }

private:
    void serve()
    {
        for (;;) {
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // The whole request first, as a host reads it before answering.
            std::string request;
            char buffer[1 << 12];
            std::size_t wanted = std::string::npos;
            while (request.size() < wanted) {
                auto got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
                auto split = request.find("\r\n\r\n");
                auto length = request.find("Content-Length: ");
                if (split != std::string::npos && length != std::string::npos && length < split)
                    wanted = split + 4 + std::strtoul(request.c_str() + length + 16, nullptr, 10);
            }
            std::string answer;
            {
                std::lock_guard lock(m_mutex);
                answer = m_answer;
            }
            std::size_t sent = 0;
            while (sent < answer.size()) {
                auto put = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (put <= 0)
                    break;
                sent += static_cast<std::size_t>(put);
            }
            ::close(fd);
        }
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_answer;
};

// The page host as the page tests start it, announcing its port and token
// on its first line; ended with SIGTERM.
class HostProcess {
public:
    static std::optional<HostProcess> start(std::string const& program)
    {
        int out[2];
        if (::pipe(out) != 0)
            return std::nullopt;
        pid_t pid = ::fork();
        if (pid < 0)
            return std::nullopt;
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            char const* argv[] = { program.c_str(), "--port", "0", nullptr };
            ::execv(program.c_str(), const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(out[0]);
        HostProcess host;
        host.m_pid = pid;
        unsigned port = 0;
        char token[65] = {};
        if (std::sscanf(line.c_str(), "listening http://127.0.0.1:%u token %64s", &port, token) != 2)
            return std::nullopt;
        host.m_port = static_cast<std::uint16_t>(port);
        host.m_token = token;
        return host;
    }

    HostProcess() = default;
    HostProcess(HostProcess&& other) noexcept { *this = std::move(other); }
    HostProcess& operator=(HostProcess&& other) noexcept
    {
        std::swap(m_pid, other.m_pid);
        m_port = other.m_port;
        m_token = std::move(other.m_token);
        return *this;
    }
    ~HostProcess()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

    // The processor time of every thread of the page host so far, those
    // that have ended included (a thread started and ended within an invoke
    // counts).
    double cpu_ms() const
    {
        clockid_t clock {};
        timespec spent {};
        if (::clock_getcpuclockid(m_pid, &clock) != 0 || ::clock_gettime(clock, &spent) != 0)
            return 0;
        return spent.tv_sec * 1e3 + spent.tv_nsec / 1e6;
    }

    // Waits until the page host's threads have gone quiet (less than 0.05 ms
    // of processor time in 5 ms), for at most half a second.
    void settle() const
    {
        auto last = cpu_ms();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            auto now = cpu_ms();
            if (now - last < 0.05)
                return;
            last = now;
        }
    }

    // One invoke as the page posts it; the answer's body, or nothing when
    // the exchange failed or the status was not 200.
    std::optional<std::string> invoke(std::string const& command, std::string const& args) const
    {
        return post_invoke(m_port, m_token, command, args);
    }

private:
    pid_t m_pid { -1 };
    std::uint16_t m_port { 0 };
    std::string m_token;
};

struct Case {
    std::string name;
    std::string command;
    std::string args;                       // the invoke's arguments, as the page posts them
    std::function<void(int round)> prepare; // writes the stand-in's script for a round
    std::function<bool()> floor;            // the command's exchanges, their bytes alone
    char const* list;                       // the answer's list that must hold every row
    std::size_t rows = kRows;
    // Whether the command leaves work running beside its answer: then each
    // page host is let go quiet before anything else is timed, and its
    // processor time is counted until then.
    bool settles = false;
    // The library's reading alone of the last exchange's answer, in ms (a
    // tool's answer only).
    std::function<double()> reading;
};

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    testing::TempHome home;
    testing::ScopedEnv diagnostics("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string());
    testing::ScopedEnv agentd("QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string());
    // The page host's keepalive checks once an hour, never within the rounds.
    testing::ScopedEnv keepalive("QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS", "3600");
    auto standins = bench_kit::serve_standins({ kOrvik });
    if (!standins) {
        std::fprintf(stderr, "%s\n", standins.error().c_str());
        return 1;
    }
    // The registry as an owner's computer holds it between changes: its
    // parsed copy is kept once the file is older than the timestamp grain.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    auto host = HostProcess::start((testing::bin_dir() / "quillmere-page-host").string());
    auto before = argc > 2 ? HostProcess::start(argv[2]) : std::nullopt;
    if (!host || (argc > 2 && !before)) {
        std::fprintf(stderr, "the page host did not start\n");
        return 1;
    }
    Relay relay;
    daemon_link::ProjectionLive live;
    auto bot = daemon_link::projection_bot_for(live, kOrvik);
    if (!bot) {
        std::fprintf(stderr, "no orvik: %s\n", bot.error().c_str());
        return 1;
    }
    auto record = daemon_link::registry_record_for_projection_bot(*bot);

    auto tool_case = [&](std::string name, std::string command, Json args, char const* tool, Json tool_args,
                         Json const& payload, char const* list, int envelope_keys = 0) {
        auto script = bench_kit::raw_tool_script(tool, common::dump_json(payload), envelope_keys);
        auto body = std::make_shared<std::string>();
        return Case { std::move(name), std::move(command), common::dump_json(args),
                      [script](int) { standin::testing::write_script(script); },
                      [&record, tool, tool_args, body] {
                          auto answer = daemon_link::request_text_with_status(
                              record, "POST", "/api/v1/mcp/rpc", daemon_link::daemon_tool_call_body(tool, tool_args),
                              kLimit);
                          if (answer)
                              *body = std::move(answer->second);
                          return answer && answer->first == 200;
                      },
                      list, kRows, false, [body] { return library_reading_ms(*body); } };
    };
    std::string const listings[2] = { common::dump_json(bench_kit::chats_listing(0)),
                                      common::dump_json(bench_kit::chats_listing(1)) };
    auto chats_case = [&](std::string name, bool changing) {
        return Case { std::move(name), "desktop_conversation_summaries", R"({"force":true})",
                      [&listings, changing](int round) {
                          auto const& text = listings[changing ? (round + 2) % 2 : 0];
                          standin::testing::write_script(Json { { "rules",
                                                                  { Json { { "cli", { "orvik", "conversations" } },
                                                                           { "stdout", text } } } } });
                      },
                      [] {
                          return runtime::run_agentd_json_text({ "orvik", "conversations", "--json" }, std::nullopt,
                                                               "conversation summaries")
                              .has_value();
                      },
                      "conversations" };
    };
    std::vector<Case> cases;
    cases.push_back(chats_case("Chats, one record changed", true));
    cases.push_back(chats_case("Chats, unchanged", false));
    cases.push_back(tool_case("contact history", "desktop_contact_history",
                              Json { { "orvikId", kOrvik }, { "contactId", "c1" } }, "message_history",
                              Json { { "contact_id", "c1" } }, contact_history_payload(), "messages"));
    cases.push_back(tool_case("group history", "desktop_group_history",
                              Json { { "orvikId", kOrvik }, { "groupId", "g" } }, "group_history",
                              *features::groups::group_history_args("g", std::nullopt, std::nullopt),
                              Json { { "entries", bench_kit::group_history_entries(kRows) }, { "next_cursor", nullptr } },
                              "entries"));
    cases.push_back(tool_case("transfer history", "desktop_transfer_history",
                              Json { { "orvikId", kOrvik }, { "contactId", "c1" } }, "transfer_list",
                              Json { { "contact_id", "c1" } },
                              Json { { "contact_id", "c1" }, { "transfers", bench_kit::transfer_records(kRows) } },
                              "transfers"));
    cases.push_back(tool_case("contact history, 100,000 more envelope keys", "desktop_contact_history",
                              Json { { "orvikId", kOrvik }, { "contactId", "c1" } }, "message_history",
                              Json { { "contact_id", "c1" } }, contact_history_payload(), "messages", 100000));

    std::printf("%d-row lists through the page host beside their bare exchange, median of %d interleaved rounds (ms)\n",
                kRows, rounds);
    std::printf("%-44s %9s %9s %8s %8s %8s %10s %10s %10s %9s %8s %10s %8s %10s\n", "list", "host", "exchange", "ratio",
                "paired", "p90", "host CPU", "exch. CPU", "answer KiB", "relay", "least", "/ least", "reading",
                "read floor");
    if (before)
        std::printf("%-44s %9s %9s\n", "", "before", "paired");
    auto measure = [&](Case const& one) {
        std::vector<double> hosted, floors, pairs, host_cpu, floor_cpu, earlier, earlier_pairs, relays, leasts, reads,
            read_floors, over_least;
        std::size_t answer_bytes = 0;
        for (int round = -1; round < rounds; ++round) { // round -1 warms up
            one.prepare(round);
            std::optional<std::string> answer, earlier_answer;
            bool exchanged = false;
            double through = 0, floor = 0, through_cpu = 0, exchange_cpu = 0, through_before = 0, relayed = 0;
            auto time_host = [&] {
                auto cpu = host->cpu_ms();
                auto start = Clock::now();
                answer = host->invoke(one.command, one.args);
                through = ms_since(start);
                if (one.settles)
                    host->settle();
                through_cpu = host->cpu_ms() - cpu;
            };
            auto time_before = [&] {
                if (!before)
                    return;
                auto start = Clock::now();
                earlier_answer = before->invoke(one.command, one.args);
                through_before = ms_since(start);
                if (one.settles)
                    before->settle();
            };
            auto time_floor = [&] {
                auto cpu = process_cpu_ms();
                auto start = Clock::now();
                exchanged = one.floor();
                floor = ms_since(start);
                exchange_cpu = process_cpu_ms() - cpu;
            };
            bool relay_answered = false;
            auto time_relay = [&] {
                auto start = Clock::now();
                relay_answered = relay.invoke(one.command, one.args).has_value();
                relayed = ms_since(start);
            };
            // The stand-in reads a long script once after it is written: an
            // exchange left untimed pays for it, not whichever timed one
            // comes first in the round.
            if (!one.floor()) {
                std::fprintf(stderr, "%s failed: the exchange\n", one.name.c_str());
                return false;
            }
            // Each goes first, last and between in turn.
            std::function<void()> const timed[] = { time_host, time_before, time_floor, time_relay };
            static constexpr int kOrders[4][4] = { { 0, 1, 2, 3 }, { 3, 2, 1, 0 }, { 1, 3, 0, 2 }, { 2, 0, 3, 1 } };
            for (int at : kOrders[(round + 4) % 4])
                timed[at]();
            // The answer must be what the page would get, or nothing is measured.
            auto parsed = answer ? common::parse_json(*answer) : std::unexpected(std::string("no answer"));
            bool whole = parsed && (*parsed)["ok"] == true && (*parsed)["value"][one.list].size() == one.rows;
            // (In the warm-up the relay has nothing to answer with yet.)
            if (!exchanged || !whole || (round >= 0 && !relay_answered)) {
                std::fprintf(stderr, "%s failed: %s\n", one.name.c_str(),
                             !exchanged ? "the exchange" : !relay_answered ? "the relay" : answer ? answer->substr(0, 300).c_str() : "no answer");
                return false;
            }
            // A history answers with what the daemon holds: the other page
            // host must answer the same bytes.
            if (before && one.list != std::string_view("conversations") && one.list != std::string_view("roster")
                && earlier_answer != answer) {
                std::fprintf(stderr, "%s: the other page host answered otherwise: %s\n", one.name.c_str(),
                             earlier_answer ? earlier_answer->substr(0, 300).c_str() : "no answer");
                return false;
            }
            // The relay answers the next round with this one's answer.
            relay.answer_with(*answer);
            if (round < 0)
                continue;
            answer_bytes = answer->size();
            hosted.push_back(through);
            floors.push_back(floor);
            pairs.push_back(through / floor);
            host_cpu.push_back(through_cpu);
            floor_cpu.push_back(exchange_cpu);
            relays.push_back(relayed);
            leasts.push_back((floor + relayed) / floor);
            over_least.push_back(through / (floor + relayed));
            if (one.reading) {
                auto read = one.reading();
                reads.push_back(read);
                read_floors.push_back((floor + relayed + read) / (floor + relayed));
            }
            if (before) {
                earlier.push_back(through_before);
                earlier_pairs.push_back(through_before / floor);
            }
        }
        std::printf("%-44s %9.2f %9.2f %7.2fx %7.2fx %7.2fx %10.2f %10.2f %10zu %9.2f %7.2fx %9.2fx", one.name.c_str(),
                    median(hosted), median(floors), median(hosted) / median(floors), median(pairs), p90(pairs),
                    median(host_cpu), median(floor_cpu), answer_bytes / 1024, median(relays), median(leasts),
                    median(over_least));
        if (one.reading)
            std::printf(" %8.2f %9.2fx", median(reads), median(read_floors));
        std::printf("\n");
        if (before)
            std::printf("%-44s %9.2f %8.2fx\n", "", median(earlier), median(earlier_pairs));
        return true;
    };
    char const* only = std::getenv("QUILLMERE_BENCH_ONLY");
    auto chosen = [only](std::string const& name) {
        if (only && only[0] == '=')
            return name == only + 1;
        return !only || name.find(only) != std::string::npos;
    };
    for (auto const& one : cases)
        if (chosen(one.name) && !measure(one))
            return 1;
    if (!chosen("Team board's snapshot"))
        return 0;

    // The Team board's snapshot: 99 more orviks join the first, all serving.
    auto more = bench_kit::serve_standins(bench_kit::numbered_ids("orvik-", kTeam - 1));
    if (!more) {
        std::fprintf(stderr, "%s\n", more.error().c_str());
        return 1;
    }
    auto team_records = standins->records;
    team_records.insert(team_records.end(), more->records.begin(), more->records.end());
    standin::testing::write_registry(team_records);
    std::vector<bench_kit::Orvik> team;
    for (auto const* daemons : { &standins->daemons, &more->daemons })
        for (auto const& daemon : *daemons)
            team.push_back({ daemon->endpoint(), daemon->data_dir() });
    // Read afresh once older than the timestamp grain, as above.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    auto root = daemon_link::orvik_root_dir();
    Case snapshot { "Team board's snapshot, " + std::to_string(kTeam) + " orviks", "desktop_projection_snapshot", "{}",
                    [](int) {
                        standin::testing::write_script(Json { { "rules",
                                                                { Json { { "method", "POST" }, { "path", bench_kit::kDutyPath },
                                                                         { "body", { { "duty_sessions", 1 } } } } } } });
                    },
                    [&] {
                        bench_kit::snapshot_floor(root, team);
                        return true;
                    },
                    "roster", kTeam, true };
    rounds *= 3;
    std::printf("%s, %d rounds\n", snapshot.name.c_str(), rounds);
    if (!measure(snapshot))
        return 1;
    return 0;
}
