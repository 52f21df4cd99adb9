#include "provision/orvik_refresh.h"
#include "provision/provision_fixture.h"
#include "provision/provision_pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;

struct RefreshHome {
    testing::ProvisionHome h;
    common::ManualClock clock;
    OrvikRefresher refresher { clock, [this](std::chrono::milliseconds pause) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  clock.advance(pause);
                              } };
    RefreshHome()
    {
        testing::make_standin_variant(h.managed, "1.4.0", "3f2a9c1");
        orvik_refresh_requested().store(false);
    }
    void report(common::Json rule) { h.script({ { "rules", common::Json::array({ rule }) } }); }
    std::chrono::seconds backoff_left()
    {
        auto state = refresher.state();
        if (!state.retry_after)
            return std::chrono::seconds(-1);
        return std::chrono::duration_cast<std::chrono::seconds>(*state.retry_after - clock.steady_now());
    }
};

common::Json cli_rule(std::string stdout_text, int exit_code = 0)
{
    return { { "cli", { "daemon", "refresh-orviks" } }, { "stdout", stdout_text }, { "exit_code", exit_code } };
}

TEST(OrvikRefresh, ParsesReports)
{
    auto summary = parse_refresh_report(
        R"({"updated":3,"entries":[{"orvik_id":"a","outcome":"busy"},{"orvik_id":"b","outcome":"done","x":1},{"orvik_id":"c","outcome":"failed"}]})");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->busy, (std::vector<std::string> { "a" }));
    EXPECT_EQ(summary->failed, (std::vector<std::string> { "c" }));
    EXPECT_EQ(summary->pending(), 2u);
    struct Case {
        std::string text, error_part;
    };
    Case cases[] = {
        { R"({"entries":[]})", "missing field `updated`" },
        { R"({"updated":1,"entries":[{"orvik_id":"a"}]})", "missing field `outcome`" },
        { R"({"updated":1,"updated":2,"entries":[]})", "updated" },
        { R"({"updated":1,"entries":[]} trailing)", "" },
        { R"([1])", "struct RefreshCliReport" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_refresh_report(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_THAT(parsed.error(), ::testing::HasSubstr(c.error_part)) << c.text;
    }
}

TEST(OrvikRefresh, MixedReportRaisesAnAttentionNotice)
{
    RefreshHome r;
    r.report(cli_rule(
        R"({"updated":3,"entries":[{"orvik_id":"a","outcome":"busy"},{"orvik_id":"b","outcome":"busy"},{"orvik_id":"c","outcome":"failed"}]})"));
    auto summary = r.refresher.refresh_if_due(r.h.managed);
    ASSERT_TRUE(summary);
    struct Recorder : platform::EventSink {
        std::vector<std::pair<std::string, common::Json>> events;
        void emit(std::string const& event, common::Json payload) override { events.emplace_back(event, std::move(payload)); }
    } sink;
    EXPECT_TRUE(publish_orvik_update_notice(r.refresher, sink, common::Json { { "changed", true } }));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, "desktop-keepalive://changed");
    EXPECT_EQ(common::dump_json(sink.events[0].second),
              R"({"changed":true,"orvik_update_notice":"Updated 3 of your ORviks to the latest version. )"
              R"(2 are busy and will update when they finish. 1 will update a little later; Quillmere will try again )"
              R"(shortly.","orvik_update_attention":true})");
    // Shown once: the notice is taken.
    EXPECT_FALSE(publish_orvik_update_notice(r.refresher, sink));
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(r.backoff_left(), std::chrono::seconds(-1));
    // Orviks still wait, so the next keepalive pass runs again at once.
    EXPECT_TRUE(r.refresher.refresh_if_due(r.h.managed));
}

TEST(OrvikRefresh, FailedPassesBackOffOnTheClock)
{
    RefreshHome r;
    r.report(cli_rule("", 3));
    std::vector<std::int64_t> delays;
    for (int pass = 0; pass < 6; ++pass) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(r.refresher.refresh_if_due(r.h.managed));
        auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, ::testing::HasSubstr("[provision] ORvik update pass: the update pass failed: exit status: 3"));
        delays.push_back(r.backoff_left().count());
        // Not due again before the back-off has passed.
        EXPECT_FALSE(r.refresher.refresh_if_due(r.h.managed));
        r.clock.advance(std::chrono::seconds(delays.back()));
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t> { 120, 240, 480, 960, 1800, 1800 }));
    // A request made during a back-off runs at once.
    EXPECT_FALSE(r.refresher.refresh_if_due(r.h.managed));
    r.report(cli_rule(R"({"updated":1,"entries":[]})"));
    EXPECT_FALSE(r.refresher.refresh_if_due(r.h.managed));
    orvik_refresh_requested().store(true);
    auto summary = r.refresher.refresh_if_due(r.h.managed);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->updated, 1u);
    EXPECT_EQ(r.refresher.state().failures, 0u);
}

TEST(OrvikRefresh, DeferredEntriesNoticeOnceAndBackOff)
{
    RefreshHome r;
    r.report(cli_rule(R"({"updated":0,"entries":[{"orvik_id":"a","outcome":"deferred"}]})"));
    ASSERT_TRUE(r.refresher.refresh_if_due(r.h.managed));
    auto notice = r.refresher.take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "1 of your ORviks will update a little later; Quillmere will try again shortly.");
    EXPECT_FALSE(notice->attention);
    EXPECT_EQ(r.backoff_left(), std::chrono::seconds(120));
    orvik_refresh_requested().store(true);
    ASSERT_TRUE(r.refresher.refresh_if_due(r.h.managed));
    EXPECT_FALSE(r.refresher.take_notice());
    EXPECT_EQ(r.backoff_left(), std::chrono::seconds(240));
    r.report(cli_rule(R"({"updated":0,"entries":[]})"));
    orvik_refresh_requested().store(true);
    ASSERT_TRUE(r.refresher.refresh_if_due(r.h.managed));
    EXPECT_EQ(r.backoff_left(), std::chrono::seconds(-1));
    EXPECT_FALSE(r.refresher.refresh_if_due(r.h.managed));
}

TEST(OrvikRefresh, AStalledPassIsKilledAtItsLimit)
{
    RefreshHome r;
    r.report({ { "cli", { "daemon", "refresh-orviks" } }, { "stall", true } });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(r.refresher.refresh_if_due(r.h.managed));
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr("[provision] ORvik update pass: the update pass did not finish within 120s"));
    EXPECT_EQ(r.backoff_left(), std::chrono::seconds(120));
    // The report folder does not outlive the pass.
    for (auto const& entry : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_THAT(entry.path().filename().string(),
                    ::testing::Not(::testing::StartsWith("quillmere-orvik-refresh-" + std::to_string(::getpid()))));
}

TEST(OrvikRefresh, NoManagedDaemonKeepsTheRequest)
{
    RefreshHome r;
    fs::remove(r.h.managed);
    orvik_refresh_requested().store(true);
    EXPECT_FALSE(r.refresher.refresh_if_due(r.h.managed));
    EXPECT_TRUE(orvik_refresh_requested().load());
    orvik_refresh_requested().store(false);
}

}
}
