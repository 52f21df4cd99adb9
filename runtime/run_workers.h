#pragma once
// A few worker threads running one work each, all joined before the caller
// goes on: what a worker throws, or a thread that cannot be created, reaches
// the caller only once every started worker has ended, so no thread is ever
// left running over the caller's state.

#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere::runtime {

// How a worker thread is made; tests give one that fails.
struct StartThread {
    template<typename Body>
    std::jthread operator()(Body&& body) const
    {
        return std::jthread(std::forward<Body>(body));
    }
};

// Runs `work` on `count` threads and joins them all, then rethrows the first
// failure: a worker's exception or the failure to create a thread. A caller
// that lets a worker end abnormally without failing catches in `work`.
template<typename Work, typename Start = StartThread>
void run_workers(std::size_t count, Work const& work, Start const& start = {})
{
    std::mutex lock;
    std::exception_ptr failure;
    auto keep = [&] {
        std::lock_guard guard(lock);
        if (!failure)
            failure = std::current_exception();
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(count);
        try {
            for (std::size_t i = 0; i < count; ++i)
                threads.push_back(start([&] {
                    try {
                        work();
                    } catch (...) {
                        keep();
                    }
                }));
        } catch (...) {
            keep();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

}
