// The phones' Team sync reads against stand-ins: at most four orviks are
// asked at once, one orvik is asked by one worker, and a daemon's rows count
// only when they name its orvik by its trimmed id.

#include "features/devices/owner_device_jobs.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace quillmere::features::devices {
namespace {

using standin::testing::StandinDaemon;
using standin::testing::StandinOptions;

class ReconcileWorkersTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    std::vector<std::unique_ptr<StandinDaemon>> daemons;

    void serve(int count)
    {
        std::vector<Json> records;
        for (int i = 0; i < count; ++i) {
            auto daemon = StandinDaemon::start(StandinOptions { .orvik_id = "o" + std::to_string(i + 1) });
            ASSERT_TRUE(daemon) << daemon.error();
            records.push_back((*daemon)->registry_record());
            daemons.push_back(std::move(*daemon));
        }
        standin::testing::write_registry(records);
    }

    static constexpr char const* kJobsRoute = "/api/v1/owner-device/reconcile-jobs";

    // The reads in the order the stand-ins logged them: true where one
    // arrived, false where one was about to be answered.
    static std::vector<bool> arrivals_and_answers()
    {
        std::vector<bool> order;
        for (auto const& line : standin::testing::read_log())
            if (line.value("target", "") == kJobsRoute && (line["kind"] == "http" || line["kind"] == "released"))
                order.push_back(line["kind"] == "http");
        return order;
    }
};

TEST_F(ReconcileWorkersTest, FiveOrviksAreAskedByFourWorkers)
{
    serve(5);
    // Every read waits until four have arrived, whatever the machine's load
    // (fewer workers never get there: their reads end at the limit
    // unanswered), and is answered 300 ms later: a fifth worker would ask
    // before any of the four is answered. The limit is as long as a starved
    // machine surely needs to start four reads, not the owner's 3 s.
    standin::testing::write_script(Json { { "rules",
        Json::array({ Json { { "path", kJobsRoute }, { "hold_until_arrivals", 4 }, { "delay_ms", 300 },
                             { "status", 200 }, { "body", { { "data", { { "jobs", Json::array() } } } } } } }) } });
    auto listed = owner_device_reconcile_jobs_at(daemon_link::orvik_root_dir(), false, std::chrono::seconds(30));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->at("data").at("unavailable_count"), 0);
    auto order = arrivals_and_answers();
    ASSERT_EQ(std::ranges::count(order, true), 5);
    ASSERT_EQ(std::ranges::count(order, false), 5);
    // Reads in flight after each logged step: four at once, never more, and
    // the fifth orvik is asked only once a worker's read was answered.
    int in_flight = 0;
    int most = 0;
    int arrived = 0;
    bool answered = false;
    for (bool arrival : order) {
        in_flight += arrival ? 1 : -1;
        most = std::max(most, in_flight);
        if (arrival && ++arrived == 5) {
            EXPECT_TRUE(answered) << "the fifth orvik was asked before a worker was free";
        }
        answered = answered || !arrival;
    }
    EXPECT_EQ(most, 4);
}

TEST_F(ReconcileWorkersTest, OneOrvikIsAskedOnceByItsOneWorker)
{
    serve(1);
    auto listed = owner_device_reconcile_jobs_at(daemon_link::orvik_root_dir(), false);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(std::ranges::count(arrivals_and_answers(), true), 1);
}

TEST_F(ReconcileWorkersTest, RowsCountOnlyUnderTheTrimmedId)
{
    // A record whose id carries spaces is read, and its rows name that
    // orvik by the id without them; a row with the spaces names no orvik.
    auto daemon = StandinDaemon::start(StandinOptions { .orvik_id = "s" });
    ASSERT_TRUE(daemon) << daemon.error();
    auto record = (*daemon)->registry_record();
    record["orvik_id"] = " s ";
    standin::testing::write_registry({ record });
    daemons.push_back(std::move(*daemon));
    Json jobs = Json::array({ Json { { "job_id", "j1" }, { "orvik_id", " s " }, { "updated_at_ms", 2 } },
                              Json { { "job_id", "j2" }, { "orvik_id", "s" }, { "updated_at_ms", 1 } } });
    standin::testing::write_script(Json { { "rules",
        Json::array({ Json { { "path", kJobsRoute }, { "status", 200 }, { "body", { { "data", { { "jobs", jobs } } } } } } }) } });
    auto listed = owner_device_reconcile_jobs_at(daemon_link::orvik_root_dir(), false);
    ASSERT_TRUE(listed.has_value());
    auto const& data = listed->at("data");
    ASSERT_EQ(data.at("jobs").size(), 1u) << data.dump();
    EXPECT_EQ(data.at("jobs")[0].at("job_id"), "j2");
    EXPECT_EQ(data.at("unavailable_count"), 1);
}

}
}
