/*
 * Maintains the marker file that shows notifications are active, tracks whether the system lets
 * them through, and routes a clicked notification back to the application. A loop refreshes the
 * marker on each pass and rereads the authorization less often; a refusal removes the marker and
 * stops later refreshes through a shared flag. The window and event callbacks are installed once
 * and read under their own lock at activation.
 */
#include "notify/lifecycle.h"
#include "notify/probe.h"

#include "common/env.h"
#include "gateway/admission.h"
#include "gateway/diagnostics.h"
#include "platform/notifications.h"
#include "provision/contract.h"
#include "provision/install_location.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillmere::notify {

namespace {
std::mutex NOTIFICATION_PRESENCE_IO;
std::mutex g_delegate_lock;
std::function<void()> g_show_main_window;
std::function<bool(std::string const&, common::Json)> g_emit;
std::atomic<bool> g_delegate_ready { false };

constexpr auto kPresencePeriod = std::chrono::seconds(15);
// Counted in passes: 20 passes of 15 seconds put about five minutes between two authorization
// reads, starting with pass 0.
constexpr std::uint64_t kAuthorizationEvery = 20;
}

std::atomic<std::uint64_t>& native_context_epoch()
{
    static std::atomic<std::uint64_t> epoch { 0 };
    return epoch;
}

namespace {
// Holds -1 for no override, 0 for a forced no and 1 for a forced yes.
std::atomic<int> g_bundled_override { -1 };
}

bool bundled()
{
    if (auto forced = g_bundled_override.load(); forced >= 0)
        return forced == 1;
    return provision::install_location::running_bundle().has_value();
}

namespace testing {
void assume_application_copy(std::optional<bool> copy) { g_bundled_override = copy ? (*copy ? 1 : 0) : -1; }
}

bool delegate_ready() { return g_delegate_ready.load(); }

std::filesystem::path notification_presence_marker_path()
{
    provision::Roots roots;
    // A missing or empty HOME leaves the home root unset instead of turning it into an empty path.
    if (auto home = common::env_var("HOME"); home && !home->empty())
        roots.home = std::filesystem::path(*home);
    roots.temp = common::system_temp_dir();
    return provision::required_path_by_role("presence_marker", roots, "presence marker in uninstall producer contract");
}

void refresh_notification_presence_marker_at(std::filesystem::path const& marker)
{
    auto admitted = gateway::acquire_native_mutation_admission();
    if (!admitted)
        return;
    std::lock_guard guard(NOTIFICATION_PRESENCE_IO);
    // Tested under the lock, so a refresh that waited while the marker was being cleared does not
    // create it again.
    if (!NOTIFICATION_PRESENCE_ACTIVE)
        return;
    // The temporary folder is shared: never follow a link planted there, and
    // rewrite only a regular file of this user.
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    struct stat info {};
    // The open call does not truncate, so a file that fails the type or owner check keeps its
    // contents. Emptying it comes last, after both checks have passed.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && ::ftruncate(fd, 0) == 0)
        (void)!::write(fd, "1", 1);
    ::close(fd);
}

void clear_notification_presence_marker()
{
    auto path = notification_presence_marker_path();
    // Lowered before admission is asked for, so refreshes stop even when the removal itself is not
    // admitted.
    NOTIFICATION_PRESENCE_ACTIVE = false;
    // Removing the marker changes the device: it waits for a removal in
    // progress to be refused like every other change (the removal takes the
    // marker with everything else).
    auto admitted = gateway::acquire_native_mutation_admission();
    if (!admitted)
        return;
    std::lock_guard guard(NOTIFICATION_PRESENCE_IO);
    // A marker that is already gone counts as removed; other failures are traced and not retried
    // here.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        gateway::diagnostic_trace("notifications",
                                  std::string("remove notification presence marker: ") + std::strerror(errno));
}

// The caller supplies the pass number and the authorization reader, so one pass can be run without
// the loop or its sleep. After a refusal the refresh at the end still runs, but returns at the
// lowered flag.
void presence_pass(std::uint64_t pass, std::function<bool()> const& read_authorization)
{
    if (pass % kAuthorizationEvery == 0) {
        bool granted = read_authorization();
        NOTIFICATION_OS_AUTHORIZATION_GRANTED = granted;
        if (!granted && NOTIFICATION_PRESENCE_ACTIVE)
            clear_notification_presence_marker();
    }
    refresh_notification_presence_marker_at(notification_presence_marker_path());
}

void presence_loop()
{
    for (std::uint64_t pass = 0;; ++pass) {
        presence_pass(pass, [] { return bundled() && platform::notification_server_answers(kNotificationAppName); });
        std::this_thread::sleep_for(kPresencePeriod);
    }
}

void install_delegate(std::function<void()> show_main_window,
                      std::function<bool(std::string const&, common::Json)> emit)
{
    std::lock_guard guard(g_delegate_lock);
    // The first pair of callbacks stays for good; a later call changes neither of them. An empty
    // window callback leaves the slot open for the next call.
    if (!g_show_main_window) {
        g_show_main_window = std::move(show_main_window);
        g_emit = std::move(emit);
    }
    g_delegate_ready = true;
}

void activate_from_notification(std::string const& orvik_id, std::string const& surface,
                                std::string const& notification_id)
{
    namespace probe = notification_handoff::probe;
    probe::emit(probe::Stage::NativeActivated);
    std::function<void()> show;
    std::function<bool(std::string const&, common::Json)> emit;
    {
        // The callbacks are copied under the lock and called after it is released, so a slow
        // callback does not block other users of the lock, and one that comes back to
        // install_delegate does not deadlock.
        std::lock_guard guard(g_delegate_lock);
        show = g_show_main_window;
        emit = g_emit;
    }
    // A notification that names no orvik has nothing to open.
    if (orvik_id.empty() || !show || !emit) {
        probe::emit(probe::Stage::NativeTargetMissing);
        return;
    }
    show();
    bool emitted = false;
    // The window is already shown by now, so an exception from the event callback is reported as a
    // failed emit and goes no further.
    try {
        emitted = emit("notification-activated", common::Json { { "orvikId", orvik_id }, { "surface", surface },
                                                                { "notificationId", notification_id } });
    } catch (std::exception const&) {
    }
    probe::emit(emitted ? probe::Stage::ActivationEmitted : probe::Stage::ActivationEmitFailed);
}

}
