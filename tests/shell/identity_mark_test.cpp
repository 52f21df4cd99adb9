// The orvik identity mark as WebKitGTK draws it: the page's own module and
// stylesheet in a real web view, under the page's style policy. The mark
// needs a grapheme segmenter and NFC for its letters and alpha masks for
// its three layers; this checks that the engine the window uses has them
// and lays the mark out at its master's shape. Runs its own Xvfb display.

#include "common/files.h"
#include "common/testing/temp_home.h"
#include "platform/shell.h"
#include "tests/shell/source_assets.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace quillmere::platform {
namespace {

// The `#marks` holder starts empty and the probe fills it. The probe is an external module because
// `script-src 'self'` refuses inline script; as a module it also runs after parsing, so the holder
// exists by then.
constexpr char const* kPage = R"(<!DOCTYPE html><html><head><title>mark</title>
<link rel="stylesheet" href="/src/styles/tokens.css"><link rel="stylesheet" href="/src/styles/orvik-identity-icon.css">
</head><body><div id="marks"></div><script type="module" src="/probe.js"></script></body></html>)";

constexpr char const* kProbe = R"(
import { orvikIdentityIconModel, renderOrvikIdentityIcon } from '/src/frame/orvik-identity-icon.js';
const holder = document.getElementById('marks');
holder.innerHTML = renderOrvikIdentityIcon({ kind: 'orvik', id: 'nova-2', name: 'Nova', size: 64, nameAlreadyVisible: true });
const layer = holder.querySelector('.orvik-identity-layer.is-fill');
const style = getComputedStyle(layer);
const mark = holder.querySelector('.orvik-identity-mark').getBoundingClientRect();
const image = new Image();
image.src = '/src/assets/orvik-identity/layer-fill.png';
const loaded = await new Promise((resolve) => { image.onload = () => resolve(true); image.onerror = () => resolve(false); });
// The letters as this engine sets them in its fonts: each run inside the
// shield's safe band (in the master's units), the widest letters included,
// and inside the helmet the fill mask draws, from the cap line to the
// baseline.
const band = { left: (0.4869 - 0.6697 / 2) * 1420, right: (0.4869 + 0.6697 / 2) * 1420 };
const canvas = document.createElement('canvas');
canvas.width = image.naturalWidth;
canvas.height = image.naturalHeight;
const paint = canvas.getContext('2d');
paint.drawImage(image, 0, 0);
const shieldAt = (y) => {
  const row = Math.min(canvas.height - 1, Math.floor(y / 1490 * canvas.height));
  const alpha = paint.getImageData(0, row, canvas.width, 1).data.filter((_, i) => i % 4 === 3);
  const covered = Array.from(alpha).map((value, x) => (value >= 128 ? x : -1)).filter((x) => x >= 0);
  const scale = 1420 / canvas.width;
  return covered.length ? { left: covered[0] * scale, right: (covered.at(-1) + 1) * scale } : { left: 0, right: 0 };
};
const shield = [680, 835, 991].map(shieldAt).reduce((a, b) => ({ left: Math.max(a.left, b.left), right: Math.min(a.right, b.right) }));
const spill = [];
const outside = [];
for (const name of ['WWW', 'MMM', 'Mwm', 'NOV', 'ÅÄÖ', 'QGO', 'W', '한국어', 'ЖЖЖ']) {
  const one = document.createElement('div');
  one.innerHTML = renderOrvikIdentityIcon({ kind: 'orvik', id: `x-${name}`, name, size: 64, nameAlreadyVisible: true });
  holder.append(one);
  const text = one.querySelector('.orvik-identity-letters text');
  const box = text ? text.getBBox() : { x: 0, width: 0 };
  if (!text || box.width <= 0 || box.x < band.left - 14 || box.x + box.width > band.right + 14) {
    spill.push(`${name}: ${Math.round(box.x)}..${Math.round(box.x + box.width)} of ${Math.round(band.left)}..${Math.round(band.right)}`);
  }
  if (!text || box.x < shield.left || box.x + box.width > shield.right) {
    outside.push(`${name}: ${Math.round(box.x)}..${Math.round(box.x + box.width)} of ${Math.round(shield.left)}..${Math.round(shield.right)}`);
  }
}
await window.QuillmereShell.core.invoke('desktop_system_status', {
  segmenter: typeof Intl.Segmenter,
  nfc: 'e\u0301'.normalize('NFC') === '\u00e9',
  korean: orvikIdentityIconModel({ kind: 'orvik', id: 'k', name: '\ud55c\uad6d\uc5b4 \uc774\ub984', size: 48 }).letters,
  letters: holder.querySelector('.orvik-identity-letters text')?.textContent ?? '',
  maskMode: style.maskMode || style.webkitMaskMode || '',
  maskImage: style.maskImage || style.webkitMaskImage || '',
  height: mark.height,
  width: Math.round(mark.width * 10) / 10,
  hue: getComputedStyle(holder.querySelector('.orvik-identity-mark')).getPropertyValue('--orvik-icon-hue').trim(),
  teal: getComputedStyle(document.documentElement).getPropertyValue('--id-teal').trim(),
  loaded,
  spill,
  outside,
});
)";

TEST(IdentityMarkInTheWebView, LettersAndAlphaMasks)
{
    // Declared first so that it is destroyed last, after everything that draws on it.
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;

    testing::SourceAssets assets { kPage, kProbe,
                                    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'", "/src/" };
    testing::PageReport reporter;
    auto options = testing::page_window_options(assets, home.path() / "webview");
    // Two failures are kept apart: an error in `status` means the run itself failed, while a
    // nonzero value is the exit code of a window that ran.
    auto status = testing::run_page_window(std::move(options), reporter, std::chrono::seconds(75));
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0) << "the page did not report";
    std::lock_guard guard(reporter.lock);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(reporter.report);
    auto const& report = *reporter.report;
    EXPECT_EQ(report["segmenter"], "function");
    EXPECT_EQ(report["nfc"], true);
    // The UTF-8 bytes of the name's first three syllables, three bytes each; the second word adds
    // nothing.
    EXPECT_EQ(report["korean"], "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4");
    EXPECT_EQ(report["letters"], "NOV");
    EXPECT_EQ(report["maskMode"], "alpha");
    // Computed style gives a resolved `url(...)`, so only the file name is matched. It would name
    // the file even if the fetch failed, which is why the probe also loads the image itself.
    EXPECT_NE(report["maskImage"].get<std::string>().find("layer-fill.png"), std::string::npos) << report.dump();
    // Follows from `size: 64`. The width should then be 64 * 1420 / 1490, about 60.99; the probe
    // rounds to tenths, giving 61.0, well within the 0.2 tolerance.
    EXPECT_EQ(report["height"], 64);
    // The master's 1420 : 1490 shape at 64 px high.
    EXPECT_NEAR(report["width"].get<double>(), 64.0 * 1420 / 1490, 0.2);
    // The hue of "nova-2", as the engine resolves the token.
    EXPECT_FALSE(report["teal"].get<std::string>().empty());
    // Accepts the token either substituted or still written as a reference. The check that teal is
    // not empty must stay, since two unset properties would compare equal here.
    EXPECT_TRUE(report["hue"] == report["teal"] || report["hue"] == "var(--id-teal)") << report.dump();
    EXPECT_EQ(report["loaded"], true);
    // Each entry reads `name: left..right of left..right`, so a failure prints the letters at
    // fault and by how much they miss.
    EXPECT_EQ(report["spill"], Json::array()) << "letters outside the shield's band";
    EXPECT_EQ(report["outside"], Json::array()) << "letters outside the helmet the fill draws";
}

}
}
