// The GTK confirmation window as the owner sees it, light and dark, on its
// own Xvfb display: its pixels are read back from the display and written
// to QUILLMERE_SCREENS_OUT (default: the test home) as
// confirmation-light.png and confirmation-dark.png for a reviewer. The
// window must follow the desktop's dark preference and fit a small screen.

#include "common/testing/temp_home.h"
#include "notify/confirmation.h"
#include "platform/confirmation_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillmere::notify::native_confirmation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens the real confirmation window once per theme and judges its pixels by size and brightness
// instead of against a stored picture. No GTK main loop runs here, so pump_for turns it by hand
// while toplevel_titled looks for the window by title and capture reduces it to a Shot and a PNG.
// The display variable must be set before GTK starts, and the theme preference before each window
// is made. Both windows carry the same title, so the light one must be gone before the dark one is
// looked for.
void pump_for(std::chrono::milliseconds span)
{
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        g_usleep(5000);
    }
}

// Hidden windows don't count, so the same search shows both that the window came up and that
// withdraw took it down. With several matches the last in GTK's list wins.
GtkWindow* toplevel_titled(char const* title)
{
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && g_strcmp0(gtk_window_get_title(window), title) == 0)
            found = window;
    }
    // The caller owns the list but not the windows in it, so only the list is freed and the answer
    // is a borrowed pointer.
    g_list_free(all);
    return found;
}

struct Shot {
    int width { 0 };
    int height { 0 };
    double mean_luminance { 0 }; // 0 black .. 1 white
    double far_from_mean { 0 }; // share of pixels far from the mean: drawn text and edges
};

// The window's pixels as the display shows them, saved to `file`.
std::optional<Shot> capture(GtkWindow* window, fs::path const& file)
{
    // A widget has no GdkWindow until it is realized.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (!surface)
        return std::nullopt;
    Shot shot { gdk_window_get_width(surface), gdk_window_get_height(surface) };
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(surface, 0, 0, shot.width, shot.height);
    if (!pixels)
        return std::nullopt;
    gdk_pixbuf_save(pixels, file.c_str(), "png", nullptr, nullptr);
    int channels = gdk_pixbuf_get_n_channels(pixels);
    // Rows may be padded, so offsets go by stride: 101 pixels of 3 bytes take 303 bytes, but a row
    // may occupy 304.
    int stride = gdk_pixbuf_get_rowstride(pixels);
    guchar const* data = gdk_pixbuf_read_pixels(pixels);
    auto luminance = [&](int x, int y) {
        guchar const* p = data + y * stride + x * channels;
        // The weights add up to 1, so white gives 1.0 and pure green 0.7152.
        return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
    };
    double total = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            total += luminance(x, y);
    double count = double(shot.width) * shot.height;
    shot.mean_luminance = total / count;
    double far = 0;
    // This needs a second pass because the mean must be known first. With a mean of 0.9, black
    // text counts (0.9 away) and a grey of 0.6 does not (0.3 away).
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            far += std::abs(luminance(x, y) - shot.mean_luminance) > 0.35 ? 1 : 0;
    shot.far_from_mean = far / count;
    g_object_unref(pixels);
    return shot;
}

TEST(ConfirmationWindow, ReadsWellLightAndDark)
{
    auto display = testing::XvfbDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;
    testing::ScopedEnv x_display("DISPLAY", display->name());
    testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    testing::ScopedEnv no_a11y("NO_AT_BRIDGE", "1");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    char const* given = std::getenv("QUILLMERE_SCREENS_OUT");
    // An empty variable counts as unset.
    fs::path out = given && *given ? fs::path(given) : home.path() / "screens";
    fs::create_directories(out);

    std::string informative;
    compose_informative(informative, ConfirmationOperation::Purge, "Ada", "o1", "QM-7K3M9P", now() + 120);
    for (bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        auto window = platform::make_gtk_confirmation_window();
        ASSERT_TRUE(window->open({ "Quillmere", message_text(ConfirmationOperation::Purge), informative,
                                   "Cancel request" },
                                 [] { return true; }, [] {}));
        GtkWindow* shown = nullptr;
        // Waits up to 600 times 50 ms, about 30 s. A window found but not yet viewable is set back
        // to null, so the loop goes on.
        for (int tries = 0; tries < 600 && !shown; ++tries) {
            pump_for(50ms);
            shown = toplevel_titled("Quillmere");
            if (shown && !gdk_window_is_viewable(gtk_widget_get_window(GTK_WIDGET(shown))))
                shown = nullptr;
        }
        ASSERT_NE(shown, nullptr) << "the window never came on screen";
        // Let the first frames be drawn before reading the display.
        pump_for(700ms);
        auto shot = capture(shown, out / (dark ? "confirmation-dark.png" : "confirmation-light.png"));
        ASSERT_TRUE(shot.has_value());
        // Fits the smallest screen the application supports, text wrapped.
        EXPECT_LE(shot->width, 800);
        EXPECT_LE(shot->height, 600);
        EXPECT_GE(shot->width, 240);
        // The two limits leave a gap from 0.4 to 0.6, so a window that looks the same in both
        // themes can't pass both rounds.
        if (dark)
            EXPECT_LT(shot->mean_luminance, 0.4) << "the window ignores the dark preference";
        else
            EXPECT_GT(shot->mean_luminance, 0.6);
        EXPECT_GT(shot->far_from_mean, 0.005) << "nothing readable was drawn";
        window->withdraw();
        pump_for(100ms);
        EXPECT_EQ(toplevel_titled("Quillmere"), nullptr);
    }
    // Wipes the whole capacity, not just the current length, since the buffer may hold bytes past
    // the end of the text.
    common::wipe_memory(informative.data(), informative.capacity());
}

}
}
