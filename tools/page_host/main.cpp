// quillmere-page-host [--port N] [--hidden] [--bundled]: the backend without a window,
// for end-to-end page tests. Prints "listening http://127.0.0.1:<port> token
// <token>" as its first line, then serves until SIGINT or SIGTERM; a browser
// opens the page once at /?token=<token>, which leaves it a cookie. Like the
// application it starts the keepalive supervisor, whose launch pass the
// page's first painted snapshot releases.
//
// The page stands in a window that is on screen without the focus, as the
// application's window is once shown; with --hidden it starts as the
// application launched to the tray does: off the screen, no window event
// yet. A test changes it through POST /__window.
//
// The page is served as its module graph, so a test can import the modules
// the page runs; with --bundled it is served as the window loads it, its
// start-up graph in one bundled script.

#include "common/secret.h"
#include "common/text.h"
#include "platform/bridge.h"
#include "platform/testing/recording_clipboard.h"
#include "platform/shell_drag.h"
#include "tools/page_host/headless_facilities.h"
#include "tools/page_host/page_host.h"

#include <asio.hpp>

#if QUILLMERE_PAGE_HOST_WITH_HANDLER
#include "app/command_handler.h"
#include "app/host_session.h"
#include "app/setup_hook.h"
#include "daemon_link/projection_state.h"
#include "common/pools.h"
#include "features/focus/drop_scope.h"
#include "notify/handoff.h"
#include "notify/lifecycle.h"
#include "provision/startup_pass.h"
#include "removal/report.h"
#include "runtime/residency.h"
#endif

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace quillmere;

// Used while the build has no command handler: every own command is
// declined, which the bridge answers "Command {} not found".
class DecliningHandler final : public platform::InvokeHandler {
public:
    bool invoke(std::string const&, platform::Json, platform::Reply) override { return false; }
};

struct Options {
    std::uint16_t port { 0 };
    bool hidden { false };
    bool bundled { false };
};

std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        if (arg == "--hidden") {
            options.hidden = true;
            continue;
        }
        if (arg == "--bundled") {
            options.bundled = true;
            continue;
        }
        if (arg == "--port" && i + 1 < argc)
            value = argv[++i];
        else if (arg.starts_with("--port="))
            value = arg.substr(7);
        else
            return std::nullopt;
        unsigned number = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (ec != std::errc() || end != value.data() + value.size() || number > 65535)
            return std::nullopt;
        options.port = static_cast<std::uint16_t>(number);
    }
    return options;
}

}

int main(int argc, char** argv)
{
#if QUILLMERE_PAGE_HOST_WITH_HANDLER
    // As in the application: no child of the backend sees an AI host's
    // session variables.
    app::remember_inherited_host_session_vars(app::scrub_inherited_host_session_env());
#endif
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: quillmere-page-host [--port N] [--hidden] [--bundled]\n");
        return 2;
    }

    asio::io_context io;
    int exit_code = 0;
    auto host = page_host::PageHost::start(io, options->port, common::Secret(common::random_hex(32)));
    if (!host) {
        std::fprintf(stderr, "%s\n", host.error().c_str());
        return 1;
    }

    if (options->bundled)
        (*host)->set_page_form(context::PageForm::bundled);
    page_host::HeadlessFacilities facilities;
    platform::ShellBridge bridge(facilities, **host);
    (*host)->set_dispatch([&bridge](std::string const& key, platform::Json args, platform::Reply reply) {
        // Every call the page host receives comes from our own page in the
        // one window it stands for.
        bridge.handle(key, std::move(args), "main", true, std::move(reply));
    });
    (*host)->set_on_document([&bridge] { bridge.reset_listeners(); });

#if QUILLMERE_PAGE_HOST_WITH_HANDLER
    // The backend's own command handler, as the window has it: events go out
    // through the bridge, the io thread is the main thread.
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drop_scope;
    auto save_panel = page_host::headless_save_panel();
    // Copies land in memory: the page host never writes the machine's clipboard.
    platform::testing::RecordingClipboard clipboard;
    removal::install_removal_readers();
    auto handler = app::make_command_handler(app::CommandHandlerInputs {
        .events = bridge,
        .main_thread = **host,
        .projection = projection,
        .drop_scope = drop_scope,
        .dialogs = &facilities,
        .files = page_host::headless_file_handoff(),
        .save_panel = save_panel.get(),
        .clipboard = &clipboard,
        // A clean removal's acknowledgement ends the page host with its code,
        // as it ends the application.
        .exit_application = [&io, &host, &exit_code](int code) {
            asio::post(io, [&io, &host, &exit_code, code] {
                exit_code = code;
                (*host)->stop();
                io.stop();
            });
        },
    });
    bridge.set_handler(handler.get());
    // A drag posted to the page host is what the window would report: the
    // drop scope is fed as the window's handler feeds it, then the page hears.
    (*host)->set_on_drag([&bridge, &drop_scope](platform::WindowEvent const& event) {
        app::feed_drop_scope(drop_scope, event);
        platform::emit_drag_event(bridge, event);
    });
    // The same start as the application's setup hook: once per process, on
    // its own thread; its page events reach the page once a snapshot
    // command has attached the bridge.
    runtime::residency::keepalive_start_supervisor();
    // The notification side as the setup hook starts it: the confirmation
    // server, the delegate a click reaches (there is no window to show; the
    // page hears of the click) and the presence loop.
    auto confirmation_window = page_host::headless_confirmation_window();
    asio::post(common::async_workers(), [&host, &confirmation_window, root = daemon_link::platform_default_data_dir()] {
        notify::native_confirmation::prepare(root, **host, *confirmation_window);
    });
    notify::install_delegate([] {}, [&bridge](std::string const& event, platform::Json payload) {
        return bridge.emit_heard(event, payload);
    });
    std::thread([] { notify::presence_loop(); }).detach();
    // The window the page stands in, read by the handoff from any thread
    // (both readings at once). Every change of it raises the native context
    // epoch once, as the window's own events do; so does showing it at start.
    enum : unsigned { kVisible = 1, kFocused = 2 };
    std::atomic<unsigned> window { options->hidden ? 0u : unsigned(kVisible) };
    notify::notification_handoff::set_main_window_sampler(
        [&window]() -> std::optional<notify::notification_handoff::MainWindowReading> {
            unsigned seen = window.load();
            return notify::notification_handoff::MainWindowReading { (seen & kVisible) != 0, (seen & kFocused) != 0 };
        });
    if (!options->hidden)
        notify::native_context_epoch().fetch_add(1);
    (*host)->set_on_window([&window](page_host::WindowState state) {
        unsigned wanted = (state.visible ? unsigned(kVisible) : 0u) | (state.focused ? unsigned(kFocused) : 0u);
        if (window.exchange(wanted) != wanted)
            notify::native_context_epoch().fetch_add(1);
    });
    // No start-up provisioning pass runs here, so there is none to wait for:
    // the first orvik is asked for at once.
    provision::mark_startup_provision_settled();
#else
    DecliningHandler handler;
    bridge.set_handler(&handler);
#endif

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](std::error_code, int) {
#if QUILLMERE_PAGE_HOST_WITH_HANDLER
        // Ending the page host is the application's exit: the daemons are
        // told no desktop is present any more.
        notify::notification_handoff::shutdown();
        notify::native_confirmation::stop();
        notify::clear_notification_presence_marker();
#endif
        (*host)->stop();
        io.stop();
    });

    std::string line = "listening http://127.0.0.1:" + std::to_string((*host)->port()) + " token ";
    line.append((*host)->token());
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    io.run();
    // Accepting has stopped and the loop with it: a command still running
    // posts its reply into the stopped loop, where it is dropped. Its thread
    // (and the keepalive, presence and pool threads) may still hold the
    // handler, the bridge and this loop, so the process ends here, as the
    // application's does, before any destructor runs under them.
    std::fflush(nullptr);
    std::_Exit(exit_code);
}
