#pragma once
// Runs the application's window shell on a test page: the window is shown at
// set-up, the test's handler answers the page's commands (and may end the run
// through its `shell`), and a watchdog ends a run whose page never reports, so
// a broken page fails the test instead of hanging it. Beside it, what such
// runs share: the window's options, a page with its probe script, and a
// handler that keeps the page's one report.

#include "common/json.h"
#include "platform/shell.h"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quillmere::testing {

inline constexpr int kPageWindowWatchdogStatus = 2;

// A test page's window: `assets` served (they must outlive the run), the
// web engine's data under `data_folder`, the application's name, and an
// 800 by 600 window unless the test wants another.
inline platform::ShellOptions page_window_options(platform::AssetSource const& assets,
                                                  std::filesystem::path data_folder,
                                                  platform::WindowConfig window = { "main", "Quillmere", 800, 600,
                                                                                    400, 300 })
{
    platform::ShellOptions options;
    options.window = std::move(window);
    options.assets = &assets;
    options.web_data_folder = std::move(data_folder);
    options.application_name = "Quillmere";
    return options;
}

// `page` at / and /index.html under `policy`, `probe` at /probe.js, and
// nothing else.
struct ProbePage final : platform::AssetSource {
    ProbePage(std::string page, std::string probe, std::string policy)
        : m_page(std::move(page)), m_probe(std::move(probe)), m_policy(std::move(policy))
    {
    }

    std::optional<platform::Asset> lookup(std::string_view path) const override
    {
        if (path == "/index.html" || path == "/")
            return platform::Asset { m_page, "text/html", m_policy };
        if (path == "/probe.js")
            return platform::Asset { m_probe, "text/javascript", std::nullopt };
        return std::nullopt;
    }

private:
    std::string m_page;
    std::string m_probe;
    std::string m_policy;
};

// Keeps what the page reports (the arguments of its one
// `desktop_system_status` call), then ends the run.
struct PageReport final : platform::InvokeHandler {
    platform::Shell* shell { nullptr };
    std::mutex lock;
    std::optional<common::Json> report;

    bool invoke(std::string const& command, common::Json args, platform::Reply reply) override
    {
        if (command != "desktop_system_status")
            return false;
        {
            std::lock_guard guard(lock);
            report = std::move(args);
        }
        reply(common::Json(nullptr));
        shell->run_on_main([this] { shell->exit(0); });
        return true;
    }
};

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
