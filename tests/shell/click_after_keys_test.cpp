// A click right after typing reaches the page after every key typed before
// it. In the application's window, on the account panel's own sign-in form
// (Settings › Account), an address is typed fast with real X keys and "Send
// code" clicked at once, round after round; the page's submit and the code
// request the backend is asked for must carry the whole address. The page
// takes a while over each key, as a long screen does on a slow machine, so
// that keys typed fast wait in the window for their turn: the very moment a
// click could pass them.

#include "common/json.h"
#include "common/process.h"
#include "common/testing/temp_home.h"
#include "platform/shell.h"
#include "tests/shell/page_window.h"
#include "tests/shell/source_assets.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;
using common::Json;

constexpr char const* kPage = R"(<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8"><title>Quillmere order</title>
<style>html, body { margin: 0; font: 14px sans-serif; } #slot { padding: 24px; width: 560px; }</style></head>
<body><div id="slot"></div><script type="module" src="/probe.js"></script></body></html>)";

// Builds the panel afresh for each round, reports where its email field and
// its submit button are (the answer says whether another round follows), and
// reports every submit with what the field held then.
constexpr char const* kProbe = R"(
const report = (value) => window.QuillmereShell.core.invoke('desktop_system_status', value);
try {
  const { installOfficialAccount, mountOfficialAccountPanel } = await import('/src/devices/official-account-panel.js');
  const fieldSelector = '[data-account-form="start"] input[name="email"]';
  // Work after each key, as a long screen's style, layout and paint are on a slow machine.
  document.addEventListener('keydown', () => {
    const end = performance.now() + 15;
    while (performance.now() < end);
  }, true);
  // The field's focus, so the keys go out only once the click into it has landed.
  document.addEventListener('focusin', (event) => {
    if (event.target.matches?.(fieldSelector)) void report({ focused: current });
  }, true);
  document.addEventListener('submit', () => {
    void report({ submitted: document.querySelector(fieldSelector)?.value ?? null });
  }, true);
  const box = (element) => {
    const rect = element.getBoundingClientRect();
    return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) };
  };
  const slot = document.getElementById('slot');
  let current = 0;
  for (let round = 1; ; round++) {
    current = round;
    const holder = document.createElement('div');
    holder.className = 'official-account-slot';
    holder.setAttribute('data-official-account-slot', '');
    slot.replaceChildren(holder);
    installOfficialAccount({ render: () => mountOfficialAccountPanel(document.activeElement), storage: null });
    mountOfficialAccountPanel();
    const ready = () => document.querySelector('[data-official-account][aria-busy="false"]') && document.querySelector(fieldSelector);
    while (!ready()) await new Promise((resolve) => setTimeout(resolve, 20));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const button = document.querySelector('[data-account-form="start"] button[type="submit"]');
    const next = await report({ round, field: box(document.querySelector(fieldSelector)), button: box(button) });
    if (next !== 'next') break;
  }
} catch (error) {
  await report({ failure: String(error?.stack ?? error) });
}
)";

constexpr char const* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

struct Point {
    int x { 0 };
    int y { 0 };
};

// The page's side of the exchange: its rounds, its submits and the account
// requests it made, shared between the main loop and the driver thread.
struct Account final : InvokeHandler {
    Shell* shell { nullptr };
    std::mutex lock;
    std::condition_variable changed;
    int round { 0 };
    Point field;
    Point button;
    std::optional<Reply> next_round;
    std::vector<std::string> submitted;
    std::vector<std::string> requested;
    int focused { 0 }; // the last round whose email field took the focus
    std::string failure;

    bool invoke(std::string const& command, Json args, Reply reply) override
    {
        auto now = static_cast<std::int64_t>(std::time(nullptr));
        if (command == "desktop_official_account") {
            auto operation = args.value("operation", "");
            if (operation == "status" || operation == "refresh") {
                reply(Json { { "state", "active" }, { "server_unix_secs", now }, { "utc_day", now / 86400 },
                             { "resets_at_unix_secs", now + 3600 }, { "daily_limit_points", 100 },
                             { "debited_points", 0 }, { "allocated_to_connections_points", 0 } });
                return true;
            }
            if (operation == "start") {
                {
                    std::lock_guard guard(lock);
                    requested.push_back(args["input"].value("email", ""));
                }
                changed.notify_all();
                reply(Json { { "outcome", "started" }, { "expires_at_unix_secs", now + 600 },
                             { "retry_after_secs", 60 }, { "next_request_at_unix_secs", now + 60 } });
                return true;
            }
            reply(std::unexpected(Json { { "code", "service_unavailable" } }));
            return true;
        }
        if (command == "desktop_official_account_entitlement") {
            reply(std::unexpected(Json { { "code", "service_unavailable" } }));
            return true;
        }
        if (command != "desktop_system_status")
            return false;
        {
            std::lock_guard guard(lock);
            if (args.contains("failure")) {
                failure = args["failure"].get<std::string>();
                reply(Json(nullptr));
            } else if (args.contains("focused")) {
                focused = std::max(focused, args.value("focused", 0));
                reply(Json(nullptr));
            } else if (args.contains("submitted")) {
                submitted.push_back(args["submitted"].is_string() ? args["submitted"].get<std::string>() : "(none)");
                reply(Json(nullptr));
            } else {
                round = args.value("round", 0);
                field = { args["field"].value("x", 0), args["field"].value("y", 0) };
                button = { args["button"].value("x", 0), args["button"].value("y", 0) };
                next_round = std::move(reply);
            }
        }
        changed.notify_all();
        return true;
    }

    template<typename Done> bool wait(Done done, std::chrono::seconds limit)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return !failure.empty() || done(); });
    }

    // Answers the page's report of a ready round.
    void answer_round(char const* word)
    {
        std::optional<Reply> answer;
        {
            std::lock_guard guard(lock);
            answer.swap(next_round);
        }
        if (answer)
            (*answer)(Json(word));
    }
};

// What xdotool printed, or nothing when it failed.
std::optional<std::string> xdotool(std::vector<std::string> args)
{
    common::ProcessSpec spec;
    spec.program = "xdotool";
    spec.args = std::move(args);
    spec.timeout = 60s;
    auto result = common::run_process(spec);
    if (!result || !result->success())
        return std::nullopt;
    return result->out;
}

TEST(ClickAfterKeys, SendCodeCarriesEveryKeyTypedBeforeTheClick)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;

    testing::SourceAssets assets { kPage, kProbe, kPolicy, "/src/" };
    Account account;
    auto options = testing::page_window_options(assets, home.path() / "webview",
                                                WindowConfig { "main", "Quillmere order", 800, 600, 400, 300 });
    Shell* raw = nullptr;
    options.on_setup = [&raw] {
        (void)raw->set_outer_position(0, 0);
        (void)raw->show_window();
    };
    auto shell = make_gtk_shell(std::move(options));
    ASSERT_TRUE(shell.has_value()) << shell.error();
    raw = shell->get();
    account.shell = raw;
    raw->bridge().set_handler(&account);

    constexpr int kRounds = 8;
    std::vector<std::string> typed;
    std::vector<std::string> problems;
    std::string window;
    std::thread driver([&] {
        auto end = [&](std::string why) {
            if (!why.empty())
                problems.push_back(std::move(why));
            account.answer_round("done");
            raw->run_on_main([raw] { raw->exit(0); });
        };
        for (int round = 1; round <= kRounds; ++round) {
            if (!account.wait([&] { return account.round == round && account.next_round; }, 120s))
                return end(account.failure.empty() ? "round " + std::to_string(round) + " never got ready"
                                                   : "the page failed: " + account.failure);
            if (round == 1) {
                auto found = xdotool({ "search", "--sync", "--onlyvisible", "--name", "^Quillmere order$" });
                if (!found || found->empty())
                    return end("the window was not found");
                window = found->substr(0, found->find('\n'));
                if (!xdotool({ "windowfocus", "--sync", window }))
                    return end("the window could not be focused");
            }
            Point field, button;
            {
                std::lock_guard guard(account.lock);
                field = account.field;
                button = account.button;
            }
            std::string address = "owner.round" + std::to_string(round) + ".sam-example@example-mail.org";
            typed.push_back(address);
            // Into the field, and once the page has it focused, the whole address at full speed and the
            // click at once after the last key, from one X client so that the display takes them in this
            // order. (A key sent before the click into the field has reached the page is not what this
            // test is about: the engine passes that click on only once the pointer's move before it is
            // handled, and a busy page can then see the first key before it.)
            if (!xdotool({ "mousemove", "--window", window, std::to_string(field.x), std::to_string(field.y), "click",
                           "1" }))
                return end("xdotool could not click into the field in round " + std::to_string(round));
            if (!account.wait([&] { return account.focused == round; }, 120s))
                return end("the field did not take the focus in round " + std::to_string(round));
            std::vector<std::string> input { "key", "--delay", "1" };
            for (char letter : address)
                input.push_back(letter == '.' ? "period" : letter == '@' ? "at" : letter == '-' ? "minus"
                                                                                    : std::string(1, letter));
            input.insert(input.end(), { "mousemove", "--window", window, std::to_string(button.x),
                                        std::to_string(button.y), "click", "1" });
            bool sent = xdotool(input).has_value();
            if (!sent)
                return end("xdotool could not type round " + std::to_string(round));
            if (!account.wait([&] { return static_cast<int>(account.requested.size()) >= round; }, 120s)) {
                std::string why = "round " + std::to_string(round) + " asked for no code";
                {
                    std::lock_guard guard(account.lock);
                    why += "; the page sent " + std::to_string(account.submitted.size()) + " forms";
                    if (!account.submitted.empty())
                        why += ", the last with '" + account.submitted.back() + "'";
                }
                return end(why);
            }
            // The panel is built afresh for the next round.
            account.answer_round("next");
        }
        end("");
    });

    int status = raw->run();
    driver.join();
    ASSERT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(status, 0);
    std::lock_guard guard(account.lock);
    EXPECT_EQ(account.requested, typed) << "a code was asked for an address cut short by the click";
    EXPECT_EQ(account.submitted, typed) << "the form was sent before the last keys reached it";
}

}
}
