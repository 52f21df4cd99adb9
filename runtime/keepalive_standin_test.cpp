#include "runtime/keepalive_pass.h"
#include "runtime/keepalive_state.h"
#include "runtime/liveness_batch.h"
#include "runtime/start_fixture.h"
#include "standin/keepalive_fixtures.h"

#include <gtest/gtest.h>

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
