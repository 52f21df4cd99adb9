#include "runtime/keepalive_pass.h"
#include "runtime/keepalive_state.h"
#include "runtime/liveness_batch.h"
#include "runtime/start_fixture.h"
#include "standin/keepalive_fixtures.h"
#include "common/testing/foreign_listener.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace quillmere::runtime {
namespace {

using namespace std::chrono_literals;

class KeepaliveStandin : public testing::StartFixture {
protected:
    void SetUp() override
    {
        StartFixture::SetUp();
        std::lock_guard lock(keepalive_state_lock());
        keepalive_state() = {};
    }

    KeepalivePassHooks hooks() const
    {
        KeepalivePassHooks out;
        out.resident_refresh = false;
        return out;
    }

    std::uint32_t ignitions(std::string const& id)
    {
        std::lock_guard lock(keepalive_state_lock());
        return keepalive_state().records.at(id).ignitions;
    }

    bool wait_gone(pid_t pid)
    {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms))
            if (!testing::process_exists(pid))
                return true;
        return false;
    }
};

TEST_F(KeepaliveStandin, StartsStoppedOrviksAndAKilledOneAgain)
{
    register_orvik("b");
    keepalive_reconcile_pass(nullptr, hooks());
    EXPECT_EQ(keepalive_probe(record("a")), kLivenessServing);
    EXPECT_EQ(keepalive_probe(record("b")), kLivenessServing);
    ASSERT_EQ(serve_pids().size(), 2u);
    EXPECT_EQ(ignitions("a"), 1u);

    // A crash of a: the next pass finds the refusal and starts it again.
    auto first = serve_runs();
    // The serve run of a names a's data folder (b's names "/bots/b").
    auto a_pid = std::find_if(first.begin(), first.end(),
                              [](auto const& run) { return run.dump().find("/bots/a") != std::string::npos; });
    ASSERT_NE(a_pid, first.end());
    ASSERT_TRUE(standin::testing::end_standin(static_cast<pid_t>((*a_pid)["pid"].get<std::int64_t>())));
    EXPECT_EQ(keepalive_probe(record("a")), kLivenessRefused);
    keepalive_reconcile_pass(nullptr, hooks());
    EXPECT_EQ(keepalive_probe(record("a")), kLivenessServing);
    EXPECT_EQ(serve_pids().size(), 3u);
    EXPECT_EQ(ignitions("a"), 2u);
    EXPECT_EQ(ignitions("b"), 0u); // found serving, count reset
}

TEST_F(KeepaliveStandin, ExternalPublisherIsLeftAlone)
{
    standin::testing::write_provisioning_state(data_dir("a"), common::Json("fleet-tool"), "ready", "none");
    keepalive_reconcile_pass(nullptr, hooks());
    EXPECT_TRUE(serve_runs().empty());
    std::lock_guard lock(keepalive_state_lock());
    EXPECT_EQ(keepalive_state().records.at("a").phase, KeepalivePhase::External);
}

// A socket or loopback port another account holds where this orvik's
// daemon should be is not that daemon serving: the pass neither counts it
// live nor starts over it, and the liveness batch answers stopped, with no
// retry to wait for. Nothing is sent to that account.
TEST_F(KeepaliveStandin, AnEndpointAnotherAccountHoldsIsNotServing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    using quillmere::testing::ForeignListener;
    std::filesystem::create_directories(data_dir("x"));
    for (bool tcp : { false, true }) {
        SCOPED_TRACE(tcp ? "loopback port" : "unix socket");
        {
            std::lock_guard lock(keepalive_state_lock());
            keepalive_state() = {};
        }
        // A listener takes one connection: the pass and the batch each meet
        // their own, planted at the orvik's address.
        auto plant = [&] {
            auto foreign = tcp ? std::make_unique<ForeignListener>(ForeignListener::LoopbackTcp {})
                               : std::make_unique<ForeignListener>();
            auto json = record_json("x");
            json["ipc_transport"] = tcp ? "tcp" : "uds";
            json["ipc_endpoint"] = tcp ? foreign->tcp_endpoint() : foreign->socket_path();
            standin::testing::write_registry({ json });
            return foreign;
        };
        auto for_pass = plant();
        keepalive_reconcile_pass(nullptr, hooks());
        EXPECT_EQ(for_pass->bytes_received(), 0);
        EXPECT_TRUE(serve_runs().empty());
        {
            std::lock_guard lock(keepalive_state_lock());
            auto const& x = keepalive_state().records.at("x");
            EXPECT_EQ(x.last_liveness, static_cast<std::uint8_t>(gateway::RuntimeFailureCategory::Permission));
            EXPECT_EQ(x.phase, KeepalivePhase::Watching);
        }
        auto for_batch = plant();
        auto batch = daemon_liveness_batch_at(daemon_link::orvik_root_dir(), { "x" });
        EXPECT_EQ(for_batch->bytes_received(), 0);
        auto const& x = batch["results"]["x"];
        EXPECT_EQ(x["service"], "stopped") << batch.dump();
        EXPECT_EQ(x["keepalive"], "watching") << batch.dump();
        EXPECT_EQ(x["will_retry"], false) << batch.dump();
    }
}

TEST_F(KeepaliveStandin, ADaemonThatKeepsExitingIsParked)
{
    standin::testing::write_script(common::Json::parse(
        R"({"rules":[{"cli":["serve"],"serve":true,"exit_after_ms":1500,"exit_code":1}]})"));
    for (std::size_t started = 1; started <= 3; ++started) {
        keepalive_reconcile_pass(nullptr, hooks());
        auto pids = serve_pids();
        ASSERT_EQ(pids.size(), started);
        ASSERT_TRUE(wait_gone(pids.back()));
    }
    keepalive_reconcile_pass(nullptr, hooks());
    EXPECT_EQ(serve_pids().size(), 3u);

    auto batch = daemon_liveness_batch_at(daemon_link::orvik_root_dir(), { "a" });
    auto const& a = batch["results"]["a"];
    EXPECT_EQ(a["keepalive"], "attention") << batch.dump();
    EXPECT_EQ(a["will_retry"], false) << batch.dump();
    EXPECT_NE(batch.dump().find(
                  "This ORvik keeps stopping shortly after it starts. Open it to try again, or check Systems."),
              std::string::npos)
        << batch.dump();

    // The owner's start clears it; the next pass starts it again.
    standin::testing::write_script(common::Json::parse(R"({"rules":[]})"));
    {
        ManualOpen open(record("a"));
    }
    keepalive_reconcile_pass(nullptr, hooks());
    EXPECT_EQ(serve_pids().size(), 4u);
    auto after = daemon_liveness_batch_at(daemon_link::orvik_root_dir(), { "a" });
    EXPECT_EQ(after["results"]["a"]["keepalive"], "watching") << after.dump();
}

}
}
