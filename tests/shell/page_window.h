#pragma once
// Runs the application's window shell on a test page: the window is shown at
// set-up, the test's handler answers the page's commands (and may end the run
// through its `shell`), and a watchdog ends a run whose page never reports, so
// a broken page fails the test instead of hanging it.

#include "platform/shell.h"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>
#include <thread>

namespace quillmere::testing {

inline constexpr int kPageWindowWatchdogStatus = 2;

// The run's exit status (kPageWindowWatchdogStatus when the watchdog ended
// it), or why the shell could not be made. The handler's `shell` member points
// at the running shell for the length of the run.
template<typename Handler>
std::expected<int, std::string> run_page_window(platform::ShellOptions options, Handler& handler,
                                                std::chrono::seconds limit)
{
    platform::Shell* raw = nullptr;
    options.on_setup = [&raw] { (void)raw->show_window(); };
    auto shell = platform::make_gtk_shell(std::move(options));
    if (!shell)
        return std::unexpected(shell.error());
    raw = shell->get();
    handler.shell = raw;
    raw->bridge().set_handler(&handler);

    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (!ended.wait_for(guard, limit, [&] { return done; }))
            raw->run_on_main([raw] { raw->exit(kPageWindowWatchdogStatus); });
    });
    int status = raw->run();
    {
        std::lock_guard guard(lock);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    return status;
}

}
