#include "common/pools.h"

#include <algorithm>

namespace quillmere::common {

namespace {

thread_local BlockingPool const* t_pool = nullptr;

}

// One thread's slot. Slots outlive their threads (a thread that ended idle
// leaves its slot for the next one to start), so a late wake-up never
// touches freed memory.
struct BlockingPool::Worker {
    std::condition_variable wake;
    Job job;
    bool alive { false };
    bool retire { false };
    std::thread thread;
};

namespace {

// Idle threads kept beyond those a period needed, for the next job to
// find one without starting a thread.
constexpr std::size_t kSpareThreads = 1;

}

BlockingPool::BlockingPool(Options options) : m_options(options) {}

BlockingPool::~BlockingPool()
{
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
        for (auto* idle : m_idle)
            idle->wake.notify_one();
        for (auto& worker : m_workers)
            if (worker->thread.joinable())
                threads.push_back(std::move(worker->thread));
    }
    for (auto& thread : threads)
        thread.join();
    shutdown();
    destroy();
}

void BlockingPool::submit(Job job)
{
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        return;
    trim(std::chrono::steady_clock::now());
    if (!m_idle.empty()) {
        // The longest idle thread, not the last: a thread that has just gone
        // to sleep is woken late on a busy machine, as the scheduler gives
        // the wake-up no precedence over what runs on its processor.
        auto* worker = m_idle.front();
        m_idle.pop_front();
        m_fewest_idle = std::min(m_fewest_idle, m_idle.size());
        worker->job = std::move(job);
        lock.unlock();
        // After the unlock, so the thread does not wake into a held lock;
        // slots live as long as the pool, so this is safe however late.
        worker->wake.notify_one();
        return;
    }
    m_fewest_idle = 0;
    std::size_t alive = 0;
    Worker* slot = nullptr;
    for (auto& worker : m_workers) {
        if (worker->alive)
            ++alive;
        else if (!slot)
            slot = worker.get();
    }
    if (alive >= m_options.max_threads) {
        m_queue.push_back(std::move(job));
        return;
    }
    if (!slot) {
        m_workers.push_back(std::make_unique<Worker>());
        slot = m_workers.back().get();
    }
    // A slot whose thread ended: that thread has left its last lock and
    // only has to return.
    if (slot->thread.joinable())
        slot->thread.join();
    slot->alive = true;
    slot->thread = std::thread([this, slot, first = std::move(job)]() mutable { work(*slot, std::move(first)); });
    m_peak = std::max(m_peak, alive + 1);
}

void BlockingPool::trim(std::chrono::steady_clock::time_point now)
{
    if (now - m_period_start < m_options.trim_every)
        return;
    // Threads that stayed idle through every job of the period were not
    // needed; keep one spare of them.
    auto surplus = m_fewest_idle > kSpareThreads ? m_fewest_idle - kSpareThreads : 0;
    for (; surplus > 0 && !m_idle.empty(); --surplus) {
        auto* worker = m_idle.back();
        m_idle.pop_back();
        worker->retire = true;
        worker->wake.notify_one();
    }
    m_period_start = now;
    m_fewest_idle = m_idle.size();
}

void BlockingPool::work(Worker& self, Job first)
{
    t_pool = this;
    Job job = std::move(first);
    std::unique_lock lock(m_mutex);
    while (true) {
        lock.unlock();
        job();
        job = nullptr; // what the job captured goes before the thread waits
        lock.lock();
        if (m_stopping)
            break;
        if (!m_queue.empty()) {
            job = std::move(m_queue.front());
            m_queue.pop_front();
            continue;
        }
        m_idle.push_back(&self);
        // No timed wait: a futex wait with a timeout makes every wake-up
        // slower, and idle threads are ended by `trim` instead.
        self.wake.wait(lock, [&] { return self.job || self.retire || m_stopping; });
        if (!self.job)
            break; // retired, or the pool is closing
        job = std::move(self.job);
        self.job = nullptr;
    }
    std::erase(m_idle, &self);
    self.retire = false;
    self.alive = false;
}

bool BlockingPool::running_in_this_thread() const noexcept { return t_pool == this; }

std::size_t BlockingPool::threads() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_workers.begin(), m_workers.end(), [](auto const& worker) { return worker->alive; }));
}

std::size_t BlockingPool::idle_threads() const
{
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

std::size_t BlockingPool::peak_threads() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

void SerialLane::submit(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
        if (m_running)
            return;
        m_running = true;
    }
    m_pool.submit([this] { drain(); });
}

void SerialLane::drain()
{
    while (true) {
        Job job;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                m_running = false;
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job();
    }
}

asio::thread_pool& async_workers()
{
    static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

BlockingPool& blocking_pool()
{
    // Blocking work mostly waits on daemons, and many may wait at once; a
    // body's work never waits on another job of this pool, so the bound
    // only caps how many run together.
    static BlockingPool pool(BlockingPool::Options {});
    return pool;
}

}
