/*
 * Takes the process from its command line to the end of the event loop. run claims the data folder
 * and the single-instance lock, clears leftovers, builds the context, then creates the shell and
 * connects the command handler and event handlers to it. Those event handlers share one static
 * Application, which is filled in after the shell exists and before the loop starts. A launch that
 * finds the lock held elsewhere ends early, first asking the running instance to come forward
 * unless it was started hidden.
 */
#include "app/startup.h"

#include "app/command_handler.h"
#include "app/host_session.h"
#include "app/setup_hook.h"
#include "app/single_instance.h"
#include "context/app_context.h"
#include "context/assets.h"
#include "context/config.h"
#include "features/devices/private_pairing_code.h"
#include "features/focus/drop_scope.h"
#include "features/focus/private_copy.h"
#include "features/sessions/reception_state.h"
#include "features/transfers/local_file_copy.h"
#include "gateway/app_data.h"
#include "daemon_link/projection_state.h"
#include "daemon_link/registry.h"
#include "platform/front_request.h"
#include "platform/shell.h"
#include "runtime/residency.h"
#include "runtime/login_item.h"
#include "provision/app_icon.h"
#include "provision/desktop_entry.h"
#include "removal/report.h"
#include "common/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <pthread.h>
#include <variant>

namespace quillmere::app {

namespace {

constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;

// The page's files from the embedded asset table.
class EmbeddedAssets final : public platform::AssetSource {
public:
    std::optional<platform::Asset> lookup(std::string_view path) const override
    {
        auto served = context::lookup_asset(path);
        if (!served)
            return std::nullopt;
        return platform::Asset { std::move(served->bytes), std::string(served->content_type),
                                 std::move(served->content_security_policy) };
    }
};

struct ContextJob {
    // Two layers: an empty optional means the thread stored nothing, while an error inside means
    // that building the context failed. Each gets its own message.
    std::optional<std::expected<context::AppContext, std::string>> result;
};

// Writes the job without a lock, because build_context_or_exit reads it only after pthread_join.
void* build_context_on_thread(void* data)
{
    auto* job = static_cast<ContextJob*>(data);
    job->result = context::build_app_context();
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it. A failure ends the process with 101.
context::AppContext build_context_or_exit()
{
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    // pthread_create returns its error number and does not set errno, hence strerror(created)
    // below. Passing a job on this stack works because the join comes before the function returns.
    int created = pthread_create(&thread, &attributes, build_context_on_thread, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
        std::exit(101);
    }
    // Linux allows a thread name 15 characters; this one has 14.
    pthread_setname_np(thread, "context-create");
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                     job.result ? job.result->error().c_str() : "the thread ended without one");
        std::exit(101);
    }
    // One star opens the optional and the other the expected; both were checked just above.
    return std::move(**job.result);
}

platform::WindowConfig window_config(context::WindowConfig const& window)
{
    // Clamped before narrowing: -5 becomes 0 and 5000000000 becomes 4294967295, where a bare cast
    // would wrap to an unrelated size.
    auto length = [](std::int64_t value) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, UINT32_MAX));
    };
    return platform::WindowConfig { window.label, window.title, length(window.width), length(window.height),
                                    length(window.min_width), length(window.min_height) };
}

}

std::vector<std::filesystem::path> folders_we_write()
{
    auto data = gateway::app_data_dir();
    std::vector<std::filesystem::path> folders { data, data / "tray", runtime::login_item::entry_path().parent_path(),
                                                 provision::desktop_entry::launcher_entry_path().parent_path() };
    // Icons that share a parent folder add it more than once; duplicates are not filtered out.
    for (auto const& icon : provision::desktop_entry::launcher_icon_paths())
        folders.push_back(icon.parent_path());
    return folders;
}

// run calls this only after trying the lock, and not when another instance holds it, since that
// instance's temporaries may still be in use.
void remove_stale_temporaries_at_startup()
{
    for (auto const& folder : folders_we_write())
        for (auto const& name : common::remove_stale_temporaries(folder))
            std::fprintf(stderr, "[desktop] startup: removed the stale temporary %s\n", (folder / name).c_str());
    features::transfers::remove_abandoned_copy_stages_at_startup();
    features::sessions::remove_abandoned_reception_temporaries(daemon_link::orvik_root_dir());
    features::focus::remove_abandoned_private_copies();
}

int run(int argc, char** argv)
{
    remember_inherited_host_session_vars(scrub_inherited_host_session_env());
    bool hidden = runtime::residency::launched_hidden(argc, argv);

    // Another account's folder, or a link planted in our place, would take
    // our lock, our log and the owner's settings: refuse it, on standard
    // error since the log lives there. A folder that cannot be made at all
    // only costs the single-instance guarantee.
    auto lock_folder = gateway::prepare_app_data_dir();
    if (!lock_folder) {
        std::fprintf(stderr, "[desktop] startup: %s\n", lock_folder.error().c_str());
        // Only a foreign folder ends the launch, with status 1. After any other failure the start
        // goes on without the lock and without the sweep for stale temporaries.
        if (gateway::app_data_dir_is_foreign())
            return 1;
    } else {
        auto lock = acquire_single_instance(*lock_folder);
        // get_if gives null when the variant holds an error, so only a lock that is really held
        // elsewhere ends the launch here.
        if (auto const* state = std::get_if<InstanceLock>(&lock); state && *state == InstanceLock::HeldElsewhere) {
            // A hidden launch leaves quietly, without pulling the running instance's window
            // forward; both cases end with 0.
            if (!hidden)
                (void)platform::post_front_request(platform::front_request_socket_path(*lock_folder));
            return 0;
        }
        // An error of the lock is dropped: the application runs without the
        // single-instance guarantee.
        remove_stale_temporaries_at_startup();
    }

    // Static, so that callbacks and detached threads can go on using these objects whatever
    // happens to this stack frame.
    static daemon_link::ProjectionState projection;
    static features::focus::DirectLineDropScope drop_scope;
    static Application app;
    static EmbeddedAssets assets;

    auto context = build_context_or_exit();

    platform::ShellOptions options;
    options.window = window_config(context.main_window);
    // A url of index.html becomes /index.html.
    options.page_path = "/" + context.main_window.url;
    options.assets = &assets;
    options.extra_schemes["pairing-code"] = [](std::string const& path) {
        auto image = features::devices::pairing_code_image(path);
        return platform::SchemeAnswer { image.status, image.content_type, std::move(image.body), std::move(image.headers) };
    };
    options.web_data_folder = gateway::app_data_dir() / "webview";
    options.application_name = context.product_name;
    options.application_id = std::string(context::kBundleIdentifier);
    options.icon_name = std::string(context::kBundleIdentifier);
    options.icon_size = 32;
    options.icon_rgba.assign(context.default_window_icon.begin(), context.default_window_icon.end());
    for (int size : provision::kAppIconSizes)
        options.icon_pngs.push_back(provision::app_icon_png(size));
    // These callbacks reach the static app without capturing it. Its fields are still unset here
    // and are filled in before the loop runs.
    options.on_setup = [] { setup_hook(app); };
    options.on_window_event = [](platform::WindowEvent const& event) { handle_window_event(app, event); };
    options.on_run_event = [](platform::RunEventKind kind) { handle_run_event(app, kind); };

    // Every device change's admission asks the real removal report from here on.
    removal::install_removal_readers();
    // options is moved away here and must not be read afterwards, which is why the window settings
    // are worked out again for app below.
    auto shell = platform::make_gtk_shell(std::move(options));
    if (!shell) {
        std::fprintf(stderr, "error while building Quillmere desktop: %s\n", shell.error().c_str());
        return 101;
    }
    // Inside the capture, shell is a plain pointer that hides the owning variable. The native
    // window is looked up when the panel asks for it, not now.
    auto save_panel = platform::make_native_save_panel([shell = shell->get()] { return shell->native_window(); });
    auto clipboard = platform::make_gtk_clipboard();
    // The handler gets the save panel and the clipboard as plain pointers; their owners are locals
    // of this function, which stay alive while the loop runs.
    auto handler
        = make_command_handler(CommandHandlerInputs { (*shell)->bridge(), **shell, projection, drop_scope,
                                                      platform::kSystemOpener, &(*shell)->bridge().facilities(),
                                                      platform::FileHandoff {}, save_panel.get(), clipboard.get(),
                                                      [shell = shell->get()](int code) { shell->exit(code); } });
    (*shell)->bridge().set_handler(handler.get());

    // All of this has to be in place before run: setup_hook uses app.shell at once, and
    // handle_window_event dereferences app.drop_scope for every event.
    app.shell = shell->get();
    app.window = window_config(context.main_window);
    app.drop_scope = &drop_scope;
    app.projection = &projection;
    app.launched_hidden = hidden;
    auto icon = context.default_window_icon;
    // The size is stated, not measured, so the context's default icon has to be 32 by 32 pixels,
    // as icon_size above also assumes.
    app.tray_icon = platform::TrayIcon { 32, 32, std::vector<std::uint8_t>(icon.begin(), icon.end()) };

    int status = (*shell)->run();
    std::fflush(stderr);
    // Worker threads may still hold the shell; end here, as the loop's end ends the process.
    std::_Exit(status);
}

}
