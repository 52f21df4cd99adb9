// The Chats list stops its probe and its fallback read while the page is
// hidden. On Linux the window is hidden to the tray with the window layer's
// hide_window(); this test hides and shows the real window under its own
// Xvfb display and reads what the page then says of document.hidden.

#include "common/testing/temp_home.h"
#include "platform/shell.h"
#include "tests/shell/source_assets.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::platform {
namespace {

constexpr char const* kPage = R"(<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8"><title>Quillmere</title>
</head><body><p>visibility</p><script type="module" src="/probe.js"></script></body></html>)";

// Every change of visibility, and a beat every 100 ms, tells the test what
// the page sees now.
constexpr char const* kProbe = R"(
const tell = (why) => window.QuillmereShell.core.invoke('desktop_system_status',
  { probe: 'visibility', why, hidden: document.hidden, state: document.visibilityState });
document.addEventListener('visibilitychange', () => tell('change'));
setInterval(() => tell('beat'), 100);
tell('loaded');
)";

// One report from the page: what `document.hidden` said at that moment, and whether a load, a
// change or a beat sent it.
struct Seen {
    bool hidden;
    std::string why;
};

// Filled by the page's calls and read by the driver thread, so `lock` guards `seen`. Reports are
// only appended, so an index into `seen` also marks a point in time.
struct Commands final : InvokeHandler {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Seen> seen;

    bool invoke(std::string const& command, Json args, Reply reply) override
    {
        // The object check comes first because `value()` throws on JSON that is not an object.
        // Other calls get the same null reply but leave no report.
        if (command == "desktop_system_status" && args.is_object() && args.value("probe", "") == "visibility") {
            {
                std::lock_guard guard(lock);
                seen.push_back({ args.value("hidden", false), args.value("why", "") });
            }
            changed.notify_all();
        }
        reply(Json(nullptr));
        return true;
    }

    // Waits until the page reports `hidden` after report number `from`.
    bool wait_for(bool hidden, std::size_t from, std::chrono::milliseconds limit, std::size_t* at = nullptr)
    {
        std::unique_lock guard(lock);
        // The predicate runs before the first sleep, so a matching report that is already stored
        // ends the wait at once. When the limit passes without one, the result is false and `*at`
        // is left untouched.
        return changed.wait_for(guard, limit, [&] {
            for (std::size_t i = from; i < seen.size(); ++i)
                if (seen[i].hidden == hidden) {
                    if (at)
                        *at = i;
                    return true;
                }
            return false;
        });
    }

    std::size_t count()
    {
        std::lock_guard guard(lock);
        return seen.size();
    }
};

TEST(WindowVisibility, HidingTheWindowToTheTrayMakesThePageHiddenAndShowingItMakesItVisible)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;

    testing::SourceAssets assets { kPage, kProbe, "default-src 'self'; script-src 'self'" };
    Commands commands;
    auto options = testing::page_window_options(assets, home.path() / "webview");
    Shell* raw = nullptr;
    // `raw` is still null here. Capturing it by reference lets the hook use the pointer assigned
    // further down.
    options.on_setup = [&raw] { (void)raw->show_window(); };
    auto shell = make_gtk_shell(std::move(options));
    ASSERT_TRUE(shell.has_value()) << shell.error();
    raw = shell->get();
    raw->bridge().set_handler(&commands);

    struct Outcome {
        bool loaded_visible { false };
        bool hidden_after_hide { false };
        bool visible_after_show { false };
    } outcome;
    // `run()` keeps the test's thread busy, so the steps are driven from a second thread and
    // window calls are posted back with `run_on_main`.
    std::thread driver([&] {
        outcome.loaded_visible = commands.wait_for(false, 0, std::chrono::seconds(60));
        if (outcome.loaded_visible) {
            // Counted before the hide is posted, so the report it causes cannot fall ahead of the
            // search.
            auto from = commands.count();
            raw->run_on_main([raw] { (void)raw->hide_window(); });
            std::size_t at = 0;
            outcome.hidden_after_hide = commands.wait_for(true, from, std::chrono::seconds(5), &at);
            // Continue just past the hidden report. With 5 reports counted, a late visible beat at
            // 5 and the hidden one at 6, the next search starts at 7, so the beat at 5 cannot pass
            // for the window being shown again.
            from = outcome.hidden_after_hide ? at + 1 : commands.count();
            raw->run_on_main([raw] { (void)raw->show_window(); });
            outcome.visible_after_show = commands.wait_for(false, from, std::chrono::seconds(5));
        }
        // Posted even when a wait timed out; otherwise `run()` would not return and the join would
        // never be reached.
        raw->run_on_main([raw] { raw->exit(0); });
    });
    EXPECT_EQ(raw->run(), 0);
    // The join must come before `outcome` is read, since the driver writes it without a lock.
    driver.join();

    ASSERT_TRUE(outcome.loaded_visible) << "the page did not report itself visible at load";
    EXPECT_TRUE(outcome.hidden_after_hide) << "document.hidden stayed false with the window hidden";
    EXPECT_TRUE(outcome.visible_after_show) << "document.hidden stayed true with the window shown again";
}

}
}
