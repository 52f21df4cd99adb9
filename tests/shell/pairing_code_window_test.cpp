// A kept pairing code's image as the window's web engine loads it: the page
// asks the `pairing-code` scheme for the image of a live reference and
// paints it; an unknown reference gives the page nothing. Runs its own Xvfb
// display.

#include "common/testing/temp_home.h"
#include "common/text.h"
#include "features/devices/private_pairing_code.h"
#include "platform/shell.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <mutex>

namespace quillmere::platform {
namespace {

constexpr char const* kPage = R"(<!DOCTYPE html><html><head><title>code</title></head><body>
<script type="module" src="./probe.js"></script></body></html>)";

// The page's policy for images, as the application's own policy gives it.
constexpr char const* kPolicy = "default-src 'self'; script-src 'self'; img-src 'self' pairing-code:";

std::string probe(std::string const& reference)
{
    return R"(
const load = (src) => new Promise((resolve) => {
  const image = new Image();
  image.onload = () => resolve({ loaded: true, width: image.naturalWidth, height: image.naturalHeight });
  image.onerror = () => resolve({ loaded: false });
  image.src = src;
  document.body.appendChild(image);
});
const live = await load('pairing-code://localhost/)" + reference + R"(');
const unknown = await load('pairing-code://localhost/)" + std::string(64, '0') + R"(');
await window.QuillmereShell.core.invoke('desktop_system_status', { live, unknown });
)";
}

TEST(PairingCodeWindow, TheKeptImageLoadsInThePage)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;

    std::string const svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="29" height="29"><rect width="29" height="29"/></svg>)";
    auto kept = features::devices::retain_pairing_code(Json { { "data",
        { { "offer_uri", "quillmere-setup:v1:window" },
          { "expires_at_ms", common::system_clock().unix_ms() + 600'000 },
          { "qr_svg", "data:image/svg+xml;base64," + common::base64_encode(svg) } } } });
    ASSERT_TRUE(kept.has_value());

    testing::ProbePage assets { kPage, probe(kept->at("data").at("native_reference").get<std::string>()), kPolicy };
    testing::PageReport recorder;
    auto options = testing::page_window_options(assets, home.path() / "webview");
    options.extra_schemes["pairing-code"] = [](std::string const& path) {
        auto image = features::devices::pairing_code_image(path);
        return SchemeAnswer { image.status, image.content_type, std::move(image.body), std::move(image.headers) };
    };
    auto status = testing::run_page_window(std::move(options), recorder, std::chrono::seconds(75));
    features::devices::forget_pairing_codes();
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0) << "the page did not report";

    std::lock_guard guard(recorder.lock);
    ASSERT_TRUE(recorder.report);
    // Key order does not survive the page's message passing; the content must.
    EXPECT_EQ(nlohmann::json((*recorder.report)["live"]),
              nlohmann::json::parse(R"({"loaded": true, "width": 29, "height": 29})"));
    EXPECT_EQ((*recorder.report)["unknown"], (Json { { "loaded", false } }));
}

}
}
