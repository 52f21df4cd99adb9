#include "runtime/liveness_batch.h"
#include "runtime/keepalive_state.h"
#include "runtime/run_workers.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

namespace quillmere::runtime {
namespace {

using common::Json;

// A worker whose probe throws ends abnormally: the batch goes on without
// it, the other workers take the rest of the queue, and only its orvik has
// no member.
TEST(LivenessBatch, AWorkerThatEndsAbnormallyIsLeftOut)
{
    quillmere::testing::TempHome home;
    auto root = home.path() / "orviks";
    std::filesystem::create_directories(root);
    ASSERT_TRUE(common::write_file_atomically(root / "orviks.json", R"({"schema_version":2,"orviks":[
        {"orvik_id":"a"},{"orvik_id":"b"},{"orvik_id":"c"}]})"));
    {
        std::lock_guard lock(keepalive_state_lock());
        keepalive_state() = {};
    }
    struct Case {
        char const* throws_for;
        std::vector<std::string> ids;
        std::vector<std::string> answered;
    } const cases[] = {
        { "b", { "a", "b", "c" }, { "a", "c" } },
        { "a", { "a" }, {} },
        { "c", { "a", "b", "c", "a", "b", "c" }, { "a", "b" } }, // fewer workers than ids
    };
    for (auto const& c : cases) {
        auto batch = daemon_liveness_batch_at(root, c.ids, common::system_clock(),
                                              [&](daemon_link::RegistryRecord const& record) {
                                                  if (record.orvik_id == c.throws_for)
                                                      throw std::runtime_error("probe died");
                                                  return record.orvik_id == "a";
                                              });
        std::vector<std::string> answered;
        for (auto const& [id, member] : batch["results"].items())
            answered.push_back(id);
        std::sort(answered.begin(), answered.end());
        EXPECT_EQ(answered, c.answered) << c.throws_for << " " << batch.dump();
        for (auto const& id : answered) {
            auto const& member = batch["results"][id];
            EXPECT_EQ(member["service"], id == "a" ? "running" : "stopped") << batch.dump();
            EXPECT_EQ(member["keepalive"], "watching") << batch.dump();
        }
        EXPECT_GT(batch["checked_at_ms"].get<std::int64_t>(), 0) << batch.dump();
    }
}

// A thread that cannot be made fails the run with that failure, once the
// workers already started have ended; a worker's own exception reaches the
// caller the same way.
TEST(RunWorkers, FailuresReachTheCallerAfterEveryStartedWorkerEnded)
{
    for (std::size_t failing = 0; failing < 4; ++failing) {
        std::atomic<int> ran { 0 };
        std::size_t made = 0;
        auto start = [&](auto&& body) {
            if (made++ == failing)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::jthread(std::forward<decltype(body)>(body));
        };
        try {
            run_workers(4, [&] { ++ran; }, start);
            ADD_FAILURE() << "no failure at thread " << failing;
        } catch (std::system_error const& error) {
            EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
        }
        EXPECT_EQ(ran.load(), static_cast<int>(failing)) << failing; // each started worker ran to its end
    }

    std::atomic<int> ran { 0 };
    EXPECT_THROW(run_workers(3,
                             [&] {
                                 if (++ran == 2)
                                     throw std::runtime_error("worker died");
                             }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 3);
}

}
}
