#include "common/pools.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere::common {
namespace {

using namespace std::chrono_literals;

// Waits for something another thread does, without a fixed sleep.
template<typename Predicate>
bool eventually(Predicate predicate)
{
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(BlockingPoolTest, OneJobAtATimeKeepsOneThread)
{
    BlockingPool pool({ .max_threads = 64 });
    for (int i = 0; i < 200; ++i) {
        std::promise<void> done;
        pool.submit([&] { done.set_value(); });
        done.get_future().wait();
        // The thread that answered goes idle just after; wait for that, so
        // the next job finds it instead of needing a new thread.
        ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 1; }));
    }
    EXPECT_EQ(pool.peak_threads(), 1u);
}

TEST(BlockingPoolTest, JobsThatWaitOnEachOtherAllRunUpToTheBound)
{
    // Twenty jobs that can only finish together: each must get a thread of
    // its own at once.
    BlockingPool pool({ .max_threads = 64 });
    std::latch all_in(20);
    std::atomic<int> finished { 0 };
    for (int i = 0; i < 20; ++i)
        pool.submit([&] {
            all_in.arrive_and_wait();
            ++finished;
        });
    ASSERT_TRUE(eventually([&] { return finished.load() == 20; }));
    EXPECT_EQ(pool.peak_threads(), 20u);
}

TEST(BlockingPoolTest, BeyondTheBoundJobsWaitTheirTurnInOrder)
{
    BlockingPool pool({ .max_threads = 2 });
    std::promise<void> release_first;
    std::promise<void> release_second;
    auto first = release_first.get_future().share();
    auto second = release_second.get_future().share();
    std::mutex lock;
    std::vector<int> order;
    pool.submit([first] { first.wait(); });
    pool.submit([second] { second.wait(); });
    for (int i = 0; i < 5; ++i)
        pool.submit([&, i] {
            std::lock_guard guard(lock);
            order.push_back(i);
        });
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(order.empty());
    }
    // One thread freed drains the queue alone, the oldest job first each
    // time (with two, which of two jobs taken in turn records first is
    // their race, not the pool's order).
    release_first.set_value();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return order.size() == 5;
    }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3, 4 }));
    }
    release_second.set_value();
    EXPECT_EQ(pool.peak_threads(), 2u);
}

TEST(BlockingPoolTest, AfterABurstThePoolShrinksToWhatTheWorkNeeds)
{
    // Every job comes in after a whole trim period.
    BlockingPool pool({ .max_threads = 64, .trim_every = 0ms });
    std::latch all_in(12);
    for (int i = 0; i < 12; ++i)
        pool.submit([&] { all_in.arrive_and_wait(); });
    ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 12; }));
    EXPECT_EQ(pool.threads(), 12u);

    // One job at a time from now on: one thread runs it, one waits spare.
    for (int i = 0; i < 4; ++i) {
        std::promise<bool> inside;
        pool.submit([&] { inside.set_value(pool.running_in_this_thread()); });
        EXPECT_TRUE(inside.get_future().get());
        ASSERT_TRUE(eventually([&] { return pool.idle_threads() == pool.threads(); }));
    }
    EXPECT_TRUE(eventually([&] { return pool.threads() <= 2; })) << pool.threads();
    EXPECT_EQ(pool.peak_threads(), 12u);
}

TEST(BlockingPoolTest, AsioPostsThroughIt)
{
    BlockingPool pool({});
    std::promise<bool> inside;
    asio::post(pool, [&] { inside.set_value(pool.running_in_this_thread()); });
    EXPECT_TRUE(inside.get_future().get());
    EXPECT_FALSE(pool.running_in_this_thread());
}

TEST(BlockingPoolTest, ClosingWaitsForRunningJobsAndDropsQueuedOnes)
{
    // The queued job tells, as it is dropped, the running job to finish: the
    // pool must drop it while still waiting for the running one.
    struct SignalsDrop {
        std::shared_ptr<std::promise<void>> dropped;
        explicit SignalsDrop(std::shared_ptr<std::promise<void>> d) : dropped(std::move(d)) {}
        SignalsDrop(SignalsDrop&& other) noexcept : dropped(std::move(other.dropped)) {}
        ~SignalsDrop()
        {
            if (dropped)
                dropped->set_value();
        }
    };
    auto dropped = std::make_shared<std::promise<void>>();
    auto dropped_seen = dropped->get_future();
    std::atomic<int> ran { 0 };
    std::promise<void> started;
    {
        BlockingPool pool({ .max_threads = 1 });
        pool.submit([&] {
            started.set_value();
            dropped_seen.wait();
            ++ran;
        });
        pool.submit([&ran, guard = SignalsDrop(dropped)] { ran += 10; });
        started.get_future().wait();
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(SerialLaneTest, JobsRunOneAtATimeInTheOrderGiven)
{
    BlockingPool pool({});
    SerialLane lane(pool);
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    std::mutex lock;
    std::vector<int> order;
    std::promise<void> last;
    constexpr int kJobs = 100;
    // Submitted from several threads at once; each thread's jobs keep their order.
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kJobs / 4; ++i)
                lane.submit([&, t, i] {
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    EXPECT_TRUE(pool.running_in_this_thread());
                    std::this_thread::yield();
                    {
                        std::lock_guard guard(lock);
                        order.push_back(t * 1000 + i);
                        if (order.size() == kJobs)
                            last.set_value();
                    }
                    inside.fetch_sub(1);
                });
        });
    for (auto& submitter : submitters)
        submitter.join();
    last.get_future().wait();
    EXPECT_FALSE(overlapped.load());
    std::vector<int> seen(4, -1);
    for (int value : order) {
        EXPECT_GT(value % 1000, seen[value / 1000]);
        seen[value / 1000] = value % 1000;
    }
}

}
}
