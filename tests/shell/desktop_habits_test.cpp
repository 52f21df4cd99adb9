// The window's habits on a Linux desktop, in a real GTK window on its own
// Xvfb display: it carries the application's icon (by name and by pixels),
// a save panel belongs to it and opens in the owner's Downloads folder (home
// when there is none), and the tray writes the one-colour icon it shows.

#include "common/files.h"
#include "common/testing/temp_home.h"
#include "platform/dialogs.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quillmere::platform {
namespace {

constexpr char const* kPage = R"(<!DOCTYPE html><html><head><title>habits</title></head><body>
<script type="module" src="./probe.js"></script></body></html>)";
constexpr char const* kProbe = R"(await window.QuillmereShell.core.invoke('desktop_system_status', {});)";

constexpr char const* kPolicy = "default-src 'self'; script-src 'self'";

struct Observed {
    std::string icon_name;
    int icon_width { 0 };
    bool chooser_transient { false };
    std::string chooser_folder;
    std::string chooser_name;
    std::string home_folder;
};

// Looks at the window and a save panel of it once the page runs.
struct Looker final : InvokeHandler {
    Shell* shell { nullptr };
    std::filesystem::path bare_home;
    Observed seen;

    bool invoke(std::string const& command, Json, Reply reply) override
    {
        if (command != "desktop_system_status")
            return false;
        reply(Json(nullptr));
        GtkWindow* window = shell->native_window();
        if (window) {
            if (char const* name = gtk_window_get_icon_name(window))
                seen.icon_name = name;
            if (GdkPixbuf* icon = gtk_window_get_icon(window))
                seen.icon_width = gdk_pixbuf_get_width(icon);
        }
        GtkFileChooserNative* chooser = new_save_chooser(window, "report.txt");
        seen.chooser_transient = window && gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(chooser)) == window;
        // The chooser answers its folder once it is up.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        for (int turn = 0; turn < 200 && gtk_events_pending(); ++turn)
            gtk_main_iteration_do(FALSE);
        if (gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser))) {
            seen.chooser_folder = folder;
            g_free(folder);
        }
        if (gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser))) {
            seen.chooser_name = name;
            g_free(name);
        }
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
        g_object_unref(chooser);
        // A home without a Downloads folder.
        testing::ScopedEnv other_home("HOME", bare_home.string());
        seen.home_folder = save_start_folder();
        shell->run_on_main([this] { shell->exit(0); });
        return true;
    }
};

TEST(DesktopHabits, WindowIconSavePanelAndTrayIcon)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;
    std::filesystem::create_directories(home.path() / "Downloads");
    std::filesystem::create_directories(home.path() / "bare");

    testing::ProbePage assets { kPage, kProbe, kPolicy };
    Looker looker;
    looker.bare_home = home.path() / "bare";
    auto options = testing::page_window_options(assets, home.path() / "webview",
                                                WindowConfig { "main", "Quillmere", 640, 480, 400, 300 });
    options.icon_name = "app.quillmere.desktop";
    options.icon_size = 2;
    options.icon_rgba = std::vector<std::uint8_t>(2 * 2 * 4, 0x80);
    auto status = testing::run_page_window(std::move(options), looker, std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0) << "the page did not report";

    EXPECT_EQ(looker.seen.icon_name, "app.quillmere.desktop");
    EXPECT_EQ(looker.seen.icon_width, 2);
    EXPECT_TRUE(looker.seen.chooser_transient);
    EXPECT_EQ(std::filesystem::path(looker.seen.chooser_folder), home.path() / "Downloads");
    EXPECT_EQ(looker.seen.chooser_name, "report.txt");
    EXPECT_EQ(std::filesystem::path(looker.seen.home_folder), home.path() / "bare");

    // The tray writes the one-colour icon it names; no tray host is needed for that.
    TrayOptions tray;
    tray.id = "app.quillmere.desktop";
    tray.tooltip = "Quillmere";
    tray.icon_folder = home.path() / "tray";
    tray.symbolic_svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"/>)";
    tray.description = "Quillmere";
    tray.items = { { "open", "Open" } };
    auto made = make_tray(std::move(tray));
    ASSERT_TRUE(made.has_value()) << made.error();
    auto svg = common::read_file(home.path() / "tray" / "quillmere-tray-symbolic.svg");
    ASSERT_TRUE(svg.has_value());
    EXPECT_NE(svg->find("<svg"), std::string::npos);
}

}
}
