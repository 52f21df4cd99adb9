// What a typed key costs beside a screenful of orvik marks in the window's
// own web engine, software-painted under Xvfb as on a machine without GPU
// compositing: a Chats-sized list of rows with nine marks (eight at the
// row's 40 px, one at the composer's 17 px) and a message box. Each of 40
// keys goes into the box through the X server; the page times the key's
// event to the frame after the one that shows it. Every other key is typed
// with the marks' layers hidden, which tells what the rest of the frame costs
// on this machine at this moment. The median of the 20 keys beside the marks
// must stay under 50 ms, at scale 1 and (QUILLMERE_TEST_SCALE=2) at
// GDK_SCALE=2; a machine so loaded that the bare page takes longer than that
// is judged against the bare page.

#include "common/files.h"
#include "common/testing/temp_home.h"
#include "platform/shell.h"
#include "tests/shell/page_window.h"
#include "tests/shell/source_assets.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quillmere::platform {
namespace {

constexpr char const* kPage = R"(<!DOCTYPE html><html data-theme="day"><head><title>marks</title>
<link rel="stylesheet" href="/src/styles/tokens.css"><link rel="stylesheet" href="/src/styles/frame.css">
<link rel="stylesheet" href="/src/styles/orvik-identity-icon.css">
<style>.bench { display: grid; grid-template-columns: 320px 1fr; height: 100vh; }
.bench-list { display: grid; align-content: start; gap: 6px; padding: 8px; }
.bench-row { display: flex; gap: 10px; align-items: center; padding: 6px; }
.bench-pane { display: grid; grid-template-rows: 1fr auto; padding: 12px; }
.bench-composer { display: flex; gap: 8px; align-items: center; }
.bench-composer textarea { flex: 1; height: 60px; }
.bench-bare .orvik-identity-layer { display: none; }</style>
</head><body><div class="bench"><div class="bench-list" id="list"></div>
<div class="bench-pane"><div></div><div class="bench-composer" id="composer"><textarea id="box" aria-label="Message"></textarea></div></div></div>
<script type="module" src="/probe.js"></script></body></html>)";

constexpr char const* kProbe = R"(
import { renderOrvikIdentityIcon } from '/src/frame/orvik-identity-icon.js';
const names = ['Nova', 'Orion', 'Vega', 'Lyra', 'Atlas', 'Iris', 'Juno', 'Kepler'];
document.getElementById('list').innerHTML = names.map((name, i) => '<div class="bench-row">'
  + renderOrvikIdentityIcon({ kind: 'orvik', id: `${name.toLowerCase()}-${i}`, name, size: 40, nameAlreadyVisible: true })
  + `<span>${name}</span></div>`).join('');
document.getElementById('composer').insertAdjacentHTML('afterbegin',
  renderOrvikIdentityIcon({ kind: 'orvik', id: 'nova-0', name: 'Nova', size: 17, nameAlreadyVisible: true }));
const box = document.getElementById('box');
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
// Keys alternate between the page as drawn and the page with the marks'
// layers hidden, so both halves meet the same load on the machine.
const times = { marked: [], bare: [] };
let pending = null;
box.addEventListener('input', async (event) => {
  const start = event.timeStamp;
  const bare = document.body.classList.contains('bench-bare');
  await frame();
  await frame();
  times[bare ? 'bare' : 'marked'].push(performance.now() - start);
  document.body.classList.toggle('bench-bare', !bare);
  pending?.();
});
const keys = 40;
// The masks' images first, then the page tells the test to type.
for (const sheet of document.styleSheets) void sheet.cssRules;
await document.fonts.ready;
for (let i = 0; i < 10; i++) await frame();
box.focus();
const done = new Promise((resolve) => { pending = () => { if (times.marked.length + times.bare.length >= keys) resolve(); }; });
await window.QuillmereShell.core.invoke('desktop_system_status', { ready: true });
await done;
await window.QuillmereShell.core.invoke('desktop_system_status', { times: times.marked, bare: times.bare,
  marks: document.querySelectorAll('.orvik-identity-mark').length });
)";

struct Typist final : InvokeHandler {
    Shell* shell { nullptr };
    std::string display;
    std::mutex lock;
    std::optional<Json> report;
    std::thread keys;

    bool invoke(std::string const& command, Json args, Reply reply) override
    {
        if (command != "desktop_system_status")
            return false;
        reply(Json(nullptr));
        if (args.contains("ready")) {
            // Real key presses through the X server, one after the frame of
            // the one before has had time to land.
            keys = std::thread([this] {
                std::string focus = "DISPLAY=" + display
                    + " xdotool search --onlyvisible --name Quillmere windowfocus --sync >/dev/null 2>&1";
                (void)std::system(focus.c_str());
                for (int i = 0; i < 44; ++i) {
                    std::string line = "DISPLAY=" + display + " xdotool key --clearmodifiers a >/dev/null 2>&1";
                    (void)std::system(line.c_str());
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                }
            });
            return true;
        }
        {
            std::lock_guard guard(lock);
            report = std::move(args);
        }
        shell->run_on_main([this] { shell->exit(0); });
        return true;
    }
};

TEST(MarkFrame, TypedKeyFrameUnderFiftyMilliseconds)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;
    char const* scale_env = std::getenv("QUILLMERE_TEST_SCALE");
    std::string scale = scale_env && *scale_env ? scale_env : "1";
    testing::ScopedEnv gdk_scale("GDK_SCALE", scale);

    testing::SourceAssets assets { kPage, kProbe,
                                    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'", "/src/" };
    Typist typist;
    typist.display = (*display)->name();
    auto options = testing::page_window_options(assets, home.path() / "webview",
                                                WindowConfig { "main", "Quillmere", 960, 640, 400, 300 });
    auto status = testing::run_page_window(std::move(options), typist, std::chrono::seconds(100));
    if (typist.keys.joinable())
        typist.keys.join();
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0) << "the page did not report";
    std::lock_guard guard(typist.lock);
    ASSERT_TRUE(typist.report);
    auto const& report = *typist.report;
    EXPECT_EQ(report["marks"], 9);
    auto median_of = [&](Json const& list, char const* what) {
        std::vector<double> times;
        for (auto const& time : list)
            times.push_back(time.get<double>());
        EXPECT_GE(times.size(), 12u) << what;
        if (times.size() < 2)
            return 1e9;
        std::sort(times.begin(), times.end());
        double median = (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
        std::printf("scale %s, %s: typed-key frame median %.1f ms (min %.1f, max %.1f)\n", scale.c_str(), what,
                    median, times.front(), times.back());
        return median;
    };
    double marked = median_of(report["times"], "nine marks");
    double bare = median_of(report["bare"], "marks hidden");
    // Under 50 ms; on a machine so loaded that the page without its marks
    // takes longer than that, the marks may add no more than a third. Judged
    // only with a core to spare: under a parallel test run the two halves
    // of the run meet different load and the ratio measures that.
    double load = 0;
    if (auto text = common::read_file("/proc/loadavg"))
        load = std::atof(text->c_str());
    if (load < std::thread::hardware_concurrency())
        EXPECT_LT(marked, std::max(50.0, bare * 4 / 3)) << "the marks without their layers take " << bare << " ms";
    else
        std::printf("the frame is not judged: load average %.1f on %u cores\n", load, std::thread::hardware_concurrency());
}

}
}
