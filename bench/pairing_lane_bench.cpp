// A pairing offer from a daemon that takes 3 s to answer, through the real
// command handler, with the main thread played by an event loop that
// beats every millisecond: how long the loop goes without a beat while the
// offer is on its way (the stall the owner would feel), and how long a
// desktop_system_status asked 100 ms into the offer waits for its answer,
// the two commands sharing the one lane of synchronous daemon work.
// Beside them, in the same run: the loop's longest gap over a quiet 3 s
// with nothing in flight, and desktop_system_status asked alone.
//
//   build/bin/quillmere-pairing-lane-bench [rounds]

#include "app/command_handler.h"
#include "common/json.h"
#include "common/text.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_state.h"
#include "features/focus/drop_scope.h"
#include "platform/testing/inline_shell.h"
#include "standin/testing/standin_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kDaemonDelay = 3000ms;

// The main thread as the shell runs it: one loop that takes posted work in
// order and otherwise wakes every millisecond. Each wake is a beat.
class BeatingLoop final : public platform::MainThread {
public:
    bool run_on_main(std::function<void()> work) override
    {
        std::lock_guard hold(m_lock);
        if (m_stopped)
            return false;
        m_work.push_back(std::move(work));
        m_wake.notify_one();
        return true;
    }
    bool is_main_thread() const override { return m_thread.load() == std::this_thread::get_id(); }

    void run()
    {
        m_thread = std::this_thread::get_id();
        auto last = Clock::now();
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock hold(m_lock);
                m_wake.wait_for(hold, 1ms, [&] { return !m_work.empty() || m_stopped; });
                if (m_stopped && m_work.empty())
                    return;
                if (!m_work.empty()) {
                    work = std::move(m_work.front());
                    m_work.pop_front();
                }
            }
            auto now = Clock::now();
            m_beats.push_back({ now, now - last });
            if (work)
                work();
            last = Clock::now();
        }
    }

    void stop()
    {
        std::lock_guard hold(m_lock);
        m_stopped = true;
        m_wake.notify_one();
    }

    // The longest gap between two beats that ended within [from, to].
    double longest_gap_ms(Clock::time_point from, Clock::time_point to) const
    {
        Clock::duration longest {};
        for (auto const& [at, gap] : m_beats)
            if (at >= from && at <= to)
                longest = std::max(longest, gap);
        return std::chrono::duration<double, std::milli>(longest).count();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopped { false };
    std::atomic<std::thread::id> m_thread {};
    std::vector<std::pair<Clock::time_point, Clock::duration>> m_beats;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    testing::TempHome home;
    testing::ScopedEnv diagnostics("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string());
    testing::ScopedEnv agentd("QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string());
    auto daemon = standin::testing::StandinDaemon::start(standin::testing::StandinOptions { .orvik_id = "a" });
    if (!daemon) {
        std::fprintf(stderr, "stand-in: %s\n", daemon.error().c_str());
        return 1;
    }
    standin::testing::write_registry({ (*daemon)->registry_record() });

    Json offer = Json::object();
    offer["offer_uri"] = "quillmere-setup:v1:bench";
    offer["qr_svg"] = "data:image/svg+xml;base64,"
        + common::base64_encode(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><path d="M0 0h2v2H0z"/></svg>)");
    offer["offer_reference"] = "or-bench";
    auto script = [&](std::int64_t expires_at_ms) {
        offer["expires_at_ms"] = expires_at_ms;
        Json rule { { "path", "/api/v1/owner-device/pair-offer" }, { "delay_ms", kDaemonDelay.count() },
                    { "body", Json { { "data", offer } } } };
        standin::testing::write_script(Json { { "rules", Json::array({ rule }) } });
    };

    BeatingLoop loop;
    platform::testing::NoEvents events;
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drops;
    auto handler = app::make_command_handler(app::CommandHandlerInputs {
        .events = events, .main_thread = loop, .projection = projection, .drop_scope = drops });
    std::thread main_thread([&] { loop.run(); });

    // Invokes on the loop, as the shell does; the answer comes back to the
    // loop and is timed there.
    auto ask = [&](char const* command) {
        auto asked = std::make_shared<std::promise<std::pair<bool, Clock::time_point>>>();
        auto answered = asked->get_future();
        loop.run_on_main([&, command, asked] {
            handler->invoke(command, Json::object(), [&loop, asked](platform::InvokeResult result) {
                bool ok = result.has_value();
                loop.run_on_main([asked, ok] { asked->set_value({ ok, Clock::now() }); });
            });
        });
        return answered;
    };

    std::vector<double> stalls, quiet_stalls, waits, alone, offers;
    bool all_answered = true;
    for (int round = 0; round < rounds; ++round) {
        script(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count()
               + 600'000);
        auto quiet_from = Clock::now();
        std::this_thread::sleep_for(kDaemonDelay);
        quiet_stalls.push_back(loop.longest_gap_ms(quiet_from, Clock::now()));

        auto started = Clock::now();
        auto offer_answer = ask("desktop_owner_device_pair_offer");
        std::this_thread::sleep_for(100ms);
        auto status_asked = Clock::now();
        auto status_answer = ask("desktop_system_status");
        auto [offer_ok, offer_at] = offer_answer.get();
        auto [status_ok, status_at] = status_answer.get();
        all_answered = all_answered && offer_ok && status_ok;
        stalls.push_back(loop.longest_gap_ms(started, std::max(offer_at, status_at)));
        offers.push_back(std::chrono::duration<double, std::milli>(offer_at - started).count());
        waits.push_back(std::chrono::duration<double, std::milli>(status_at - status_asked).count());

        auto alone_asked = Clock::now();
        auto [alone_ok, alone_at] = ask("desktop_system_status").get();
        all_answered = all_answered && alone_ok;
        alone.push_back(std::chrono::duration<double, std::milli>(alone_at - alone_asked).count());
    }
    loop.stop();
    main_thread.join();
    if (!all_answered) {
        std::fprintf(stderr, "a command failed; the figures would measure nothing\n");
        return 1;
    }
    std::printf("rounds %d, daemon answers the offer after %lld ms\n", rounds, static_cast<long long>(kDaemonDelay.count()));
    std::printf("main-loop longest gap while the offer is out: median %.1f ms, worst %.1f ms\n", median(stalls),
                *std::max_element(stalls.begin(), stalls.end()));
    std::printf("main-loop longest gap over a quiet 3 s (floor): median %.1f ms, worst %.1f ms\n", median(quiet_stalls),
                *std::max_element(quiet_stalls.begin(), quiet_stalls.end()));
    std::printf("pair offer answered after: median %.1f ms\n", median(offers));
    std::printf("desktop_system_status asked 100 ms into the offer waits: median %.1f ms\n", median(waits));
    std::printf("desktop_system_status asked alone (floor): median %.1f ms\n", median(alone));
    return 0;
}
