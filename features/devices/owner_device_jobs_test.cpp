// The phones' Team sync reads against stand-ins: at most four orviks are
// asked at once, and one orvik is asked by one worker.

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
        // Each read takes a while, so the reads a worker set off wait for
        // one another and those of separate workers overlap.
        standin::testing::write_script(Json { { "rules",
            Json::array({ Json { { "path", "/api/v1/owner-device/reconcile-jobs" }, { "delay_ms", 2000 },
                                 { "status", 200 }, { "body", { { "data", { { "jobs", Json::array() } } } } } } }) } });
    }

    // Arrival times of the reads, first one at 0.
    static std::vector<std::int64_t> arrivals()
    {
        std::vector<std::int64_t> at;
        for (auto const& line : standin::testing::read_log("http"))
            if (line["target"] == "/api/v1/owner-device/reconcile-jobs")
                at.push_back(line["at_ms"].get<std::int64_t>());
        std::ranges::sort(at);
        auto const first = at.empty() ? 0 : at.front();
        for (auto& one : at)
            one -= first;
        return at;
    }
};

TEST_F(ReconcileWorkersTest, FiveOrviksAreAskedByFourWorkers)
{
    serve(5);
    auto listed = owner_device_reconcile_jobs_at(daemon_link::orvik_root_dir(), false);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->at("data").at("unavailable_count"), 0);
    auto at = arrivals();
    ASSERT_EQ(at.size(), 5u);
    // Four reads set off together; the fifth waits for a worker to finish
    // its first read, which the stand-in holds for 2 s (as long as the 3 s
    // read limit allows, so a loaded machine's slow start of a worker is not
    // taken for waiting).
    EXPECT_LT(at[3], 1700) << "the fourth read waited for another";
    EXPECT_GE(at[4], 1900) << "a fifth worker asked at once";
}

TEST_F(ReconcileWorkersTest, OneOrvikIsAskedOnceByItsOneWorker)
{
    serve(1);
    auto listed = owner_device_reconcile_jobs_at(daemon_link::orvik_root_dir(), false);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(arrivals().size(), 1u);
}

}
}
