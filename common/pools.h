#pragma once
// The two thread pools of the process: the async workers run short tasks,
// the blocking pool runs work that waits on files, sockets or child
// processes (every command body that is not answered on the main thread).
// Both are created on first use and live until the process ends.
//
// The blocking pool starts a thread only when a job finds none idle, up to
// a bound, and hands each job to the thread that has waited longest. Threads
// that stayed idle through a whole trim period, beyond one spare, end: after
// a burst the pool shrinks back to what the work needs, so a job wakes
// exactly the thread that runs it out of a few. `asio::post(blocking_pool(),
// f)` works as with any asio execution context.

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere::common {

using Job = std::move_only_function<void()>;

class BlockingPool : public asio::execution_context {
public:
    struct Options {
        // More jobs than this at once wait in order for a thread to come free.
        std::size_t max_threads { 64 };
        // How often spare threads are counted: those never needed during a
        // whole period, beyond one, end (checked when a job comes in).
        std::chrono::milliseconds trim_every { std::chrono::seconds(30) };
    };

    explicit BlockingPool(Options options);
    // Lets idle threads end and waits for the running jobs; jobs still
    // queued are dropped unrun.
    ~BlockingPool();
    BlockingPool(BlockingPool const&) = delete;
    BlockingPool& operator=(BlockingPool const&) = delete;

    // Any thread. Runs `job` on a thread of the pool, never inside this call.
    void submit(Job job);

    // Whether the calling thread is one of this pool's.
    bool running_in_this_thread() const noexcept;

    // Threads alive now, those of them waiting for a job, and the most
    // there ever were at once (for tests and benches).
    std::size_t threads() const;
    std::size_t idle_threads() const;
    std::size_t peak_threads() const;

    // The standard executor asio posts through.
    class executor_type {
    public:
        explicit executor_type(BlockingPool& pool) noexcept : m_pool(&pool) {}

        template<typename Function>
        void execute(Function&& function) const
        {
            m_pool->submit(Job(std::forward<Function>(function)));
        }

        // A job never runs inside `execute`.
        executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
        static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
        {
            return asio::execution::blocking.never;
        }
        BlockingPool& query(asio::execution::context_t) const noexcept { return *m_pool; }

        bool operator==(executor_type const&) const noexcept = default;

    private:
        BlockingPool* m_pool;
    };

    executor_type get_executor() noexcept { return executor_type(*this); }

private:
    struct Worker;
    void work(Worker& self, Job first);
    void trim(std::chrono::steady_clock::time_point now);

    Options m_options;
    mutable std::mutex m_mutex;
    std::deque<Job> m_queue; // jobs that found no thread
    std::deque<Worker*> m_idle; // the longest idle first
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::chrono::steady_clock::time_point m_period_start { std::chrono::steady_clock::now() };
    std::size_t m_fewest_idle { 0 }; // the fewest idle threads a job left this period
    std::size_t m_peak { 0 };
    bool m_stopping { false };
};

// Runs jobs one at a time, in the order given, on the blocking pool: work
// that used to be serialised by running on the window's thread keeps that
// order without holding the window.
class SerialLane {
public:
    explicit SerialLane(BlockingPool& pool) : m_pool(pool) {}
    SerialLane(SerialLane const&) = delete;
    SerialLane& operator=(SerialLane const&) = delete;

    // Any thread.
    void submit(Job job);

private:
    void drain();

    BlockingPool& m_pool;
    std::mutex m_mutex;
    std::deque<Job> m_queue;
    bool m_running { false };
};

asio::thread_pool& async_workers();
BlockingPool& blocking_pool();

}
