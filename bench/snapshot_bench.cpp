// The projection snapshot over 100 orviks whose stand-in daemons answer the
// duty question after 0, 5 and 20 ms, each beside its concurrent floor: the
// same files read on one thread while the same exchanges all go out at once
// from another, by a minimal loop in this file (and, for reference, sixteen
// at a time, as the build once asked them). Then the snapshot command as
// the page polls it, beside the same floor. Then 100 exchanges at once to
// the stand-ins against 100 to a trivial server in this process. Rounds are
// interleaved so a busy machine tilts no side; medians are the figures to
// quote. Run by hand:
//   build/bin/quillmere-snapshot-bench [rounds] [exchanges]
// ("exchanges" runs the last part only).
// With QUILLMERE_BIN_DIR=<another build>/bin the stand-ins are that build's.

#include "daemon_link/projection_commands.h"
#include "daemon_link/projection_snapshot.h"
#include "common/files.h"
#include "common/json_text.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"
#include "tests/projection/fixtures.h"
#include "bench/standin_bench_kit.h"
#include "bench/snapshot_floor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using bench_kit::Clock;
using bench_kit::median;
using bench_kit::ms_since;
using bench_kit::burst;
using bench_kit::duty_request;
using bench_kit::Orvik;
using bench_kit::read_the_files;
using bench_kit::snapshot_floor;

constexpr int kOrviks = 100;
constexpr std::size_t kSixteen = 16; // the build's former bound, for reference
using bench_kit::kDutyPath;

// One request on a Unix socket: connect, write, read until the peer closes.
// Runs `work(i)` for i in [0, count) on `threads` threads taking turns in order.
void in_turns(int count, std::size_t threads, std::function<void(int)> const& work)
{
    std::atomic<int> next { 0 };
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                work(i);
        });
}

// The floor of one build: the files read on this thread while the
// exchanges go out `in_flight` at a time, or (0) all at once from one thread.
double floor_build(std::filesystem::path const& root, std::vector<Orvik> const& orviks, std::size_t in_flight)
{
    auto start = Clock::now();
    if (in_flight == 0)
        return snapshot_floor(root, orviks);
    std::jthread asking([&] {
        in_turns(kOrviks, in_flight, [&](int i) { (void)standin::testing::bare_exchange(orviks[i].socket, duty_request(orviks[i])); });
    });
    read_the_files(root, orviks);
    asking.join();
    return ms_since(start);
}

// The answer's text as the page receives it: written once by the body, or
// written from the tree.
std::string answer_text(Json const& answer)
{
    if (auto text = common::prewritten_json_text(answer))
        return std::string(*text);
    return common::dump_json(answer);
}

class NoEvents final : public platform::EventSink {
public:
    void emit(std::string const&, Json) override { }
};

// A server that answers every request at once with a fixed duty answer,
// one thread per connection like the stand-in, in a process of its own
// (forked before any thread starts) so it shares nothing with the clients.
pid_t start_trivial_server(std::filesystem::path const& path)
{
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 256) != 0) {
        std::perror("trivial server");
        std::exit(1);
    }
    pid_t pid = ::fork();
    if (pid != 0) {
        ::close(listener);
        return pid;
    }
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::thread([fd] {
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n{}") == std::string::npos) {
                auto got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            static constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                        "Content-Length: 19\r\nConnection: close\r\n\r\n"
                                                        "{\"duty_sessions\":0}";
            ::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
            ::close(fd);
        }).detach();
    }
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    testing::TempHome home;
    auto trivial_path = (home.path() / "trivial.sock").string();
    pid_t trivial = start_trivial_server(trivial_path);
    auto root = daemon_link::orvik_root_dir();

    auto standins = bench_kit::serve_standins(bench_kit::numbered_ids("orvik-", kOrviks));
    if (!standins) {
        std::cerr << standins.error() << "\n";
        return 1;
    }
    std::vector<Orvik> orviks;
    for (auto const& daemon : standins->daemons) {
        auto folder = daemon->data_dir();
        projection_testing::write_text(folder / "card.json", R"({"role":"Researcher","ways":"Short notes"})");
        projection_testing::write_text(folder / "focus.json", R"({"text":"Quarterly report"})");
        projection_testing::write_text(folder / "identity.json", R"({"pubkey_hex":"abcdef","quillmere_id":"q-1"})");
        orviks.push_back({ daemon->endpoint(), folder });
    }
    projection_testing::write_orviks(standins->records);
    // The files as an owner's computer holds them between changes: a parsed
    // copy stands for a file only once the file is older than the file
    // system's timestamp grain, so the rounds start after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    NoEvents events; // before the state whose readers write to it
    daemon_link::ProjectionLive live;

    std::printf("snapshot of %d orviks, median of %d interleaved rounds (ms)\n", kOrviks, rounds);
    std::printf("%-8s %10s %9s %12s %8s %14s\n", "answer", "build", "answered", "floor(all)", "ratio", "sixteen");
    bool exchanges_only = argc > 2 && std::string_view(argv[2]) == "exchanges";
    for (int delay : { 0, 5, 20 }) {
        if (exchanges_only)
            break;
        standin::testing::write_script(Json { { "rules",
                                                { Json { { "method", "POST" }, { "path", kDutyPath }, { "delay_ms", delay },
                                                         { "body", { { "duty_sessions", 1 } } } } } } });
        std::vector<double> build, floor_all, sixteen;
        std::vector<double> answered;
        for (int round = -1; round < rounds; ++round) { // round -1 warms up
            auto start = Clock::now();
            auto snapshot = daemon_link::build_snapshot_at(root, live);
            double spent = ms_since(start);
            double with_figure = 0;
            if (snapshot)
                for (auto const& row : snapshot->roster)
                    with_figure += row.standby_sessions.has_value();
            double fall = floor_build(root, orviks, 0);
            double f16 = floor_build(root, orviks, kSixteen);
            if (round < 0)
                continue;
            build.push_back(spent);
            answered.push_back(with_figure);
            floor_all.push_back(fall);
            sixteen.push_back(f16);
        }
        std::printf("%5d ms %10.1f %5.0f/%d %12.1f %7.2fx %14.1f\n", delay, median(build), median(answered), kOrviks,
                    median(floor_all), median(build) / median(floor_all), median(sixteen));
    }

    // The snapshot command as the page polls it, one poll after another: the
    // build, its answer's text, and what it starts beside the answer (the
    // subscription sync, the projection push), whose work lands on the
    // polls that follow. Beside the build alone and the build's floor.
    if (!exchanges_only) {
        standin::testing::write_script(Json { { "rules",
                                                { Json { { "method", "POST" }, { "path", kDutyPath },
                                                         { "body", { { "duty_sessions", 1 } } } } } } });
        auto services = daemon_link::default_projection_services();
        std::vector<double> commands, builds, floors;
        for (int round = -3; round < 3 * rounds; ++round) { // three polls warm up
            auto start = Clock::now();
            auto answer = daemon_link::projection_snapshot_body(events, live, services);
            auto text = answer ? answer_text(*answer) : std::string();
            double command = ms_since(start);
            start = Clock::now();
            auto snapshot = daemon_link::build_snapshot_at(root, live);
            auto built = snapshot
                ? answer_text(daemon_link::snapshot_answer(*snapshot, daemon_link::snapshot_list_texts(*snapshot)))
                : std::string();
            double build = ms_since(start);
            double floor = floor_build(root, orviks, 0);
            if (text.empty() || built.empty()) {
                std::cerr << "the snapshot failed\n";
                return 1;
            }
            if (round < 0)
                continue;
            commands.push_back(command);
            builds.push_back(build);
            floors.push_back(floor);
        }
        std::printf("\nsnapshot command, 0 ms answers, median of %d polls one after another (ms)\n", 3 * rounds);
        std::printf("command %7.1f   build alone %7.1f   floor(all) %7.1f   ratio %.2fx\n", median(commands),
                    median(builds), median(floors), median(commands) / median(floors));
    }

    // 100 exchanges at once: one to each stand-in, and 100 to a trivial server.
    standin::testing::write_script(Json::object());
    // Each of the 100 stand-ins once; one stand-in 100 times (one process
    // and thread per connection, as the trivial server); the trivial server.
    std::vector<std::string> standin_sockets, one_standin, trivial_sockets, requests, one_requests;
    for (auto const& orvik : orviks) {
        standin_sockets.push_back(orvik.socket);
        one_standin.push_back(orviks[0].socket);
        trivial_sockets.push_back(trivial_path);
        requests.push_back(duty_request(orvik));
        one_requests.push_back(duty_request(orviks[0]));
    }
    std::vector<double> to_standins, to_one, to_trivial;
    for (int round = -1; round < 3 * rounds; ++round) {
        auto start = Clock::now();
        burst(standin_sockets, requests);
        double standins = ms_since(start);
        start = Clock::now();
        burst(one_standin, one_requests);
        double one = ms_since(start);
        start = Clock::now();
        burst(trivial_sockets, requests);
        double plain = ms_since(start);
        if (round < 0)
            continue;
        to_standins.push_back(standins);
        to_one.push_back(one);
        to_trivial.push_back(plain);
    }
    std::printf("\n100 exchanges at once, median of %d rounds (ms)\n", 3 * rounds);
    std::printf("100 stand-ins %7.1f   one stand-in %7.1f   trivial server %7.1f   ratios %.2fx %.2fx\n",
                median(to_standins), median(to_one), median(to_trivial), median(to_standins) / median(to_trivial),
                median(to_one) / median(to_trivial));
    ::kill(trivial, SIGKILL);
    ::waitpid(trivial, nullptr, 0);
    standins->daemons.clear();
    return 0;
}
