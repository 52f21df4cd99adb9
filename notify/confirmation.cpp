/*
 * Serves a local Unix socket on which a verified daemon asks for a secret code to be shown in a
 * confirmation window. prepare() binds the socket and starts the accept loop. Each connection gets
 * a thread that checks the peer, the request and the registry, has the main thread open the
 * window, and then watches until the request ends. One cancel flag per request links the window's
 * callbacks, the main-thread jobs and the connection thread. stop() raises the server's flag,
 * withdraws the window, waits for the threads and removes the socket file.
 */
#include "notify/confirmation.h"

#include "common/text.h"
#include "daemon_link/registry.h"
#include "notify/handoff.h"
#include "notify/lifecycle.h"
#include "notify/native_endpoint.h"
#include "notify/wire/framing.h"
#include "platform/confirmation_window.h"
#include "platform/peer_identity.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quillmere::notify::native_confirmation {

namespace fs = std::filesystem;
using handoff::RuntimeScope;
using namespace std::chrono_literals;
using Flag = std::shared_ptr<std::atomic<bool>>;

namespace {

constexpr std::size_t kMaxConnections = 8;
constexpr std::size_t kMaxRequestId = 128;
// In seconds, like the expiry times it is compared with.
constexpr std::uint64_t kMaxLifetime = 300;
constexpr auto kReplyLimit = 200ms;
constexpr auto kRuntimeCheckLimit = 500ms;
constexpr auto kPresentationLimit = 1s;
constexpr auto kWatchStep = 100ms;
constexpr auto kStaleProbe = 100ms;
constexpr std::size_t kLabelCharacters = 64;

// Covers the whole capacity, not just the size, so bytes left behind by a longer earlier content
// are overwritten too.
void wipe(std::string& text) { common::wipe_memory(text.data(), text.capacity()); }

bool reply(int fd, ConfirmationStatus status, std::string_view request_id = {})
{
    return write_all_within(fd, response_line(status, request_id), kReplyLimit);
}

// ---- what the server shares with the main thread ----

struct Server {
    // The flag is shared with the accept loop and every connection. Device and inode identify the
    // bound socket file, so that stop() can recognise it later.
    fs::path path;
    Flag stop;
    dev_t device { 0 };
    ino_t inode { 0 };
};

std::mutex g_lock;
std::optional<Server> g_server;
platform::MainThread* g_main = nullptr;
platform::ConfirmationWindow* g_window = nullptr;
Environment g_environment;
std::atomic<std::size_t> g_connections { 0 };

// The server's own threads, its accept loop and one per connection: stop()
// returns only once none is left, so none can reach the main thread or the
// window it was lent after its owner has let them go. Each ends within its
// own limits once the stop flag is up.
std::mutex g_threads_lock;
std::condition_variable g_threads_ended;
std::size_t g_threads = 0;

// The count goes up before the thread exists, so stop() cannot see zero while one is about to
// start. The threads are detached, which makes this count the only way to wait for them.
template <class Work> void start_thread(Work work)
{
    {
        std::lock_guard hold(g_threads_lock);
        ++g_threads;
    }
    std::thread([work = std::move(work)]() mutable {
        work();
        {
            std::lock_guard hold(g_threads_lock);
            --g_threads;
        }
        g_threads_ended.notify_all();
    }).detach();
}

// A function set in the environment takes the place of the real check, and the same holds for the
// clock below.
bool interactive() { return g_environment.interactive ? g_environment.interactive() : platform::interactive(); }
std::uint64_t clock_now() { return g_environment.clock ? g_environment.clock() : now(); }

// The one window on screen, by request. It belongs to the main thread; the
// lock keeps it whole where a test's "main thread" is each caller's own.
struct Visible {
    std::string request_id;
    Flag cancelled;
};
std::optional<Visible> g_visible;
// Recursive because the lock is taken again on the same thread: the stop job holds it while
// calling close(), and show() holds it while the window opens, whose callback may want it too.
std::recursive_mutex g_window_lock;

// Main thread: withdraws the window when it is this request's (same id,
// same flag).
void close(std::string const& request_id, Flag const& flag)
{
    // Id and flag must both match. A daemon may use an id again, and the flag, made anew for each
    // connection, keeps the late cleanup of an old request from closing a newer window. A second
    // call for the same request finds the slot empty and does nothing.
    std::lock_guard hold(g_window_lock);
    if (!g_visible || g_visible->request_id != request_id || g_visible->cancelled != flag)
        return;
    g_visible.reset();
    *flag = true;
    if (g_window)
        g_window->withdraw();
}

// Gives an empty text if the time cannot be converted. The format needs eight characters and a
// terminator, which fit the buffer.
std::string local_time(std::uint64_t unix_seconds)
{
    std::time_t at = static_cast<std::time_t>(unix_seconds);
    std::tm parts {};
    char text[16] = {};
    if (::localtime_r(&at, &parts))
        std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return text;
}

// Main thread, with the slot held: builds the window and records it.
bool build_window(std::string const& request_id, ConfirmationOperation operation, std::string const& name,
                  std::string const& id, SecretCode const& code, std::uint64_t expires_at_unix, Flag const& flag)
{
    // The expiry second itself counts as expired: with an expiry of 100, the window may open at 99
    // but not at 100. An occupied slot refuses the new request and leaves the window already up
    // alone.
    if (!(clock_now() < expires_at_unix) || !interactive() || *flag || g_visible || !g_window)
        return false;
    std::string informative;
    compose_informative(informative, operation, name, id, code.expose(), expires_at_unix);
    bool opened = g_window->open(
        platform::ConfirmationAlert { "Quillmere", message_text(operation), informative, "Cancel request" },
        [flag] {
            // The window's close: cancels; the slot stays until the server
            // withdraws it.
            *flag = true;
            return true;
        },
        [flag] {
            // The slot is compared first, so a late callback of an earlier request cannot hide the
            // window of the current one.
            std::lock_guard hold(g_window_lock);
            *flag = true;
            if (g_visible && g_visible->cancelled == flag && g_window)
                g_window->order_out();
        });
    // The text contains the code, so it is wiped before the result is looked at, on success and
    // failure alike.
    wipe(informative);
    if (!opened)
        return false;
    // Checked again after opening, since time has passed and a callback may have raised the flag
    // meanwhile. The slot is filled only when all of it still holds; otherwise the window is
    // withdrawn.
    if (g_window->visible() && !*flag && clock_now() < expires_at_unix && interactive()) {
        g_visible = Visible { request_id, flag };
        return true;
    }
    g_window->withdraw();
    return false;
}

// Main thread: puts the code on screen when every check holds; the code is
// wiped as this returns, whatever the path.
bool show(std::string const& request_id, ConfirmationOperation operation, RuntimeScope const& scope,
          std::uint64_t expires_at_unix, SecretCode code, Flag const& flag)
{
    // The window and its slot belong to the main thread alone.
    if (!g_main || !g_main->is_main_thread())
        return false;
    if (removal_holds_admission())
        return false;
    if (*flag || !interactive() || !(clock_now() < expires_at_unix))
        return false;
    // The registry is read again here because the record may have changed between the connection's
    // check and this job's turn on the main thread.
    auto record = daemon_link::record_for_orvik(scope.orvik_id);
    if (!record)
        return false;
    if (!notification_handoff::registry_scope_matches(scope, *record)) {
        *flag = true;
        return false;
    }
    // Without a display name, or with an empty one, the id stands in for it, so the window then
    // shows the id twice.
    auto name = display_label(record->display_name && !record->display_name->empty() ? *record->display_name
                                                                                     : scope.orvik_id);
    auto id = display_label(scope.orvik_id);
    std::lock_guard hold(g_window_lock);
    return build_window(request_id, operation, name, id, code, expires_at_unix, flag);
}

// The presentation's answer from the main thread. A job dropped without
// running answers false.
struct Presented {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<bool> value;
    void send(bool shown)
    {
        {
            // The first answer wins. The sender's destructor always sends false, and this test
            // keeps that from undoing a true sent before it.
            std::lock_guard guard(lock);
            if (!value)
                value = shown;
        }
        changed.notify_all();
    }
};
class PresentedSender {
public:
    explicit PresentedSender(std::shared_ptr<Presented> channel) : m_channel(std::move(channel)) {}
    PresentedSender(PresentedSender const&) = delete;
    PresentedSender& operator=(PresentedSender const&) = delete;
    // Turns a dropped job into an answer: when the last owner of the sender goes, the waiting
    // connection gets false without sitting out its limit.
    ~PresentedSender() { m_channel->send(false); }
    void send(bool shown) { m_channel->send(shown); }

private:
    std::shared_ptr<Presented> m_channel;
};

// Withdraws the window of a request whatever way its connection's task
// leaves the presentation.
class Cancellation {
public:
    Cancellation(std::string request_id, Flag flag) : m_request_id(std::move(request_id)), m_flag(std::move(flag)) {}
    // The flag goes up first, so a presentation job still waiting will show nothing, and the
    // posted close() deals with a window already up. The job takes copies of id and flag because
    // it may run after this object is gone.
    ~Cancellation()
    {
        *m_flag = true;
        if (g_main)
            (void)g_main->run_on_main([id = m_request_id, flag = m_flag] { close(id, flag); });
    }
    Cancellation(Cancellation const&) = delete;
    Cancellation& operator=(Cancellation const&) = delete;

private:
    std::string m_request_id;
    Flag m_flag;
};

// The process serving the orvik's own handoff socket is this very peer and
// announces the same runtime.
bool confirm_runtime_peer(RuntimeScope const& scope, fs::path const& data_folder, VerifiedPeer const& asker)
{
    // One budget of 500 ms for the whole exchange; each step gets what is left of it. left() never
    // returns less than 1 ms, so steps past the deadline still run briefly, and the last
    // comparison with until turns such a late success into a refusal.
    auto until = std::chrono::steady_clock::now() + kRuntimeCheckLimit;
    auto left = [&] {
        return std::max(1ms, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    };
    auto endpoint = notification_endpoint(data_folder);
    auto guard = NativeEndpointGuard::open(data_folder, endpoint, false);
    if (!guard || !guard->validate_socket())
        return false;
    auto fd = connect_unix(endpoint, left());
    if (!fd)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { *fd };
    // Checked again after connecting, since the endpoint could have been replaced between the
    // first check and the connection.
    if (!guard->revalidate())
        return false;
    // The process behind the runtime's socket must have the same identity as the one asking for
    // the window, so a daemon cannot ask on behalf of another one's runtime.
    auto other = platform::peer_identity(*fd);
    if (!other || *other != asker.identity || !platform::verify_peer(*fd, asker.daemon))
        return false;
    if (!wire::send_record(*fd, handoff::to_json(handoff::NativeHello {}), left()))
        return false;
    LineReader reader(*fd);
    auto ready = wire::read_response(reader, left());
    return ready && ready->status == "ready" && ready->version == 1 && ready->scope == scope
        && std::chrono::steady_clock::now() < until;
}

// The connection's answer once the main thread had the presentation job:
// whichever comes first of the job's answer, a byte, hang-up or error from
// the daemon (not shown), or the limit.
bool wait_for_presentation(LineReader& reader, Presented& presented)
{
    // The limit keeps a busy main thread from holding this connection for more than about a
    // second.
    auto until = std::chrono::steady_clock::now() + kPresentationLimit;
    for (;;) {
        {
            std::unique_lock wait(presented.lock);
            // A thread cannot wait on a condition variable and a socket at once, so it waits 5 ms
            // for the answer, then glances at the socket, and repeats.
            if (presented.changed.wait_for(wait, 5ms, [&] { return presented.value.has_value(); }))
                return *presented.value;
        }
        if (reader.readable_within(0ms) || std::chrono::steady_clock::now() >= until)
            return false;
    }
}

void serve(int fd, Flag stop)
{
    struct Closer {
        int fd;
        ~Closer()
        {
            ::close(fd);
            // Gives back the place that accept_loop counted before starting this thread, on every
            // way out of the function.
            --g_connections;
        }
    } closer { fd };
    // A peer that fails verification gets no answer at all; the connection just closes.
    auto verified = verify_daemon_peer(fd);
    if (!verified)
        return;
    auto const peer = *verified;
    if (!reply(fd, ConfirmationStatus::Ready))
        return;
    LineReader reader(fd);
    auto line = reader.read_line(handoff::kMaxLine + 1, g_environment.request_limit);
    if (!line)
        return;
    // The line carries the code in plain text. It is wiped straight after parsing, and this guard
    // covers the returns before that as well as the rest of the function.
    struct WipeLine {
        std::string& text;
        ~WipeLine() { wipe(text); }
    } wipe_line { *line };
    // The peer is checked again because waiting for the line may have taken up to the request
    // limit, and the process could have gone in that time.
    if (!handoff::line_in_bounds(*line) || !peer.is_current())
        return;
    auto parsed = parse_request(*line);
    wipe(*line);
    if (!parsed || !std::holds_alternative<PresentRequest>(*parsed))
        return;
    auto& request = std::get<PresentRequest>(*parsed);
    auto const request_id = request.request_id;
    if (request_id.empty() || request_id.size() > kMaxRequestId)
        return (void)reply(fd, ConfirmationStatus::Unavailable);
    auto current = clock_now();
    // The first comparison also keeps the unsigned subtraction from wrapping. At time 1000 an
    // expiry of 1300 passes, 1301 is too far ahead and 1000 has already run out.
    if (!(current < request.expires_at_unix && request.expires_at_unix - current <= kMaxLifetime))
        return (void)reply(fd, ConfirmationStatus::Unavailable);
    auto record = daemon_link::record_for_orvik(request.scope.orvik_id);
    if (!record || !notification_handoff::registry_scope_matches(request.scope, *record))
        return (void)reply(fd, ConfirmationStatus::Unavailable);
    if (!confirm_runtime_peer(request.scope, *record->data_dir, peer))
        return (void)reply(fd, ConfirmationStatus::Unavailable);

    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto presented = std::make_shared<Presented>();
    // Declared before the code and the sender and outside the job, so every return from here on
    // withdraws the window, including a failed reply.
    Cancellation cancellation(request_id, flag);
    // Held in a shared optional so that the job can destroy the code as soon as it is done with
    // it, while the job itself may live on.
    auto code = std::make_shared<std::optional<SecretCode>>(std::move(request.code));
    auto sender = std::make_shared<PresentedSender>(presented);
    bool dispatched = g_main
        && g_main->run_on_main([sender, code, flag, peer, request_id, operation = request.operation,
                                scope = request.scope, expires = request.expires_at_unix]() mutable {
               bool on_screen = false;
               try {
                   // The job may run long after it was queued. If the connection has given up by
                   // then, the flag is already set and the code is never shown.
                   if (!*flag && peer.is_current() && *code)
                       on_screen = show(request_id, operation, scope, expires, std::move(**code), flag);
               } catch (...) {
                   on_screen = false;
               }
               code->reset();
               sender->send(on_screen);
           });
    // Drops this thread's shares, leaving the job as the only owner. If the job is discarded, the
    // sender's destructor then reports false and the code goes with it.
    sender.reset();
    code.reset();
    if (!dispatched)
        return;
    if (!wait_for_presentation(reader, *presented)) {
        *flag = true;
        return (void)reply(fd, ConfirmationStatus::Unavailable);
    }
    if (!reply(fd, ConfirmationStatus::Presented, request_id))
        return;
    auto const scope = request.scope;
    auto const expires = request.expires_at_unix;
    // Runs until the request ends for whatever reason. The wait for input at the bottom also sets
    // the pace, so a closed window, an expiry or a stop is noticed after about 100 ms. Each way
    // out of the loop leads to the Cancelled reply.
    for (;;) {
        auto fresh = daemon_link::record_for_orvik(scope.orvik_id);
        if (!fresh || !notification_handoff::registry_scope_matches(scope, *fresh)) {
            *flag = true;
            // Withdraws the window before the reply is written. The Cancellation object posts the
            // same job again later, which then finds nothing to close.
            if (g_main)
                (void)g_main->run_on_main([request_id, flag] { close(request_id, flag); });
            break;
        }
        if (removal_holds_admission() || *flag || *stop || !(clock_now() < expires) || !interactive()
            || !peer.is_current())
            break;
        // Anything from the daemon, its cancel line included, ends the
        // request; what it says is not read.
        if (reader.readable_within(kWatchStep))
            break;
    }
    (void)reply(fd, ConfirmationStatus::Cancelled, request_id);
}

void accept_loop(int listener, NativeEndpointGuard guard, Flag stop)
{
    while (!*stop) {
        // Once the endpoint no longer checks out, the shared flag is raised, which ends the open
        // connections along with this loop.
        if (!guard.revalidate()) {
            *stop = true;
            break;
        }
        pollfd pfd { listener, POLLIN, 0 };
        // Waits at most 200 ms at a time so that the stop flag and the endpoint are looked at
        // regularly even when nobody connects.
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (*stop) {
            ::close(connection);
            break;
        }
        // fetch_add returns the count before this connection: with eight being served it gives 8,
        // so the ninth is taken off the count again and closed without a word.
        if (g_connections.fetch_add(1) >= kMaxConnections) {
            --g_connections;
            ::close(connection);
            continue;
        }
        start_thread([connection, stop] { serve(connection, stop); });
    }
    ::close(listener);
}

// A socket file at the path: a stale one of ours is removed (nobody answers
// there); another server alive, a foreign file or an unclear answer keep the
// server from starting.
bool clear_stale_socket(fs::path const& path)
{
    struct stat found {};
    // lstat does not follow links, so a symbolic link at the path is seen as one and refused
    // below, whatever it points to.
    if (::lstat(path.c_str(), &found) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(found.st_mode) || found.st_uid != ::geteuid())
        return false;
    int error = 0;
    if (auto alive = connect_unix(path, kStaleProbe, &error)) {
        ::close(*alive);
        return false;
    }
    // Only a missing file or a refused connection shows that nobody listens. Anything else, such
    // as a timeout, might be a live server that is slow to answer.
    if (error != ENOENT && error != ECONNREFUSED)
        return false;
    // The file is looked up again so that only the one that was probed is removed. If another
    // server has put its own socket there meanwhile, the inode differs and the answer is false.
    struct stat again {};
    if (::lstat(path.c_str(), &again) != 0)
        return errno == ENOENT;
    return again.st_dev == found.st_dev && again.st_ino == found.st_ino && ::unlink(path.c_str()) == 0;
}

}

std::uint64_t now()
{
    auto seconds
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Makes a name fit to show: at most 64 code points, without control characters or the marks that
// change text direction. A name therefore cannot add lines to the window's text or reverse what
// follows it.
std::string display_label(std::string_view text)
{
    auto valid = common::replace_invalid_utf8(text);
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < valid.size() && kept < kLabelCharacters;) {
        auto lead = static_cast<unsigned char>(valid[i]);
        // The lead byte gives the length of the sequence, which relies on the text being valid
        // UTF-8 by now. The bytes E2 80 AE give 3 and decode to 0x202E, which is dropped; C3 A9
        // give 2 and decode to 0xE9, which is kept.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, valid.size() - i);
        char32_t point = lead < 0x80 ? lead : lead < 0xE0 ? lead & 0x1F : lead < 0xF0 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k)
            point = (point << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        bool dropped = point <= 0x1F || (point >= 0x7F && point <= 0x9F) || (point >= 0x202A && point <= 0x202E)
            || (point >= 0x2066 && point <= 0x2069);
        // Dropped characters do not count towards the limit, so they cannot crowd out visible
        // ones.
        if (!dropped) {
            out.append(valid, i, length);
            ++kept;
        }
        i += length;
    }
    return out;
}

std::string_view message_text(ConfirmationOperation operation)
{
    return operation == ConfirmationOperation::Purge ? "Confirm removal of Quillmere data" : "Confirm account deletion";
}

// Writes into the caller's string so that the caller has a single buffer to wipe afterwards.
void compose_informative(std::string& out, ConfirmationOperation operation, std::string_view name,
                         std::string_view id, std::string_view code, std::uint64_t expires_at_unix)
{
    std::string_view detail = operation == ConfirmationOperation::Purge
        ? "Remove Quillmere and all local data for this user on this computer, including other ORviks"
        : "Delete this ORvik's account data";
    out.clear();
    // Reserved up front so that appending does not move the text to a new buffer and leave an
    // unwiped copy of the code in the freed one.
    out.reserve(512 + name.size() + id.size());
    out.append(detail).append(".\n");
    out.append("Requested from: ").append(name).append(" (").append(id).append(")\n");
    out.append("\n");
    out.append("Enter this code in your assistant only if you want to continue:\n");
    out.append(code).append("\n");
    out.append("\n");
    out.append("Expires at ").append(local_time(expires_at_unix)).append(".\n");
    out.append("Closing this window cancels the request.");
}

void prepare(fs::path const& data_folder, platform::MainThread& main, platform::ConfirmationWindow& window)
{
    prepare(data_folder, main, window, Environment {});
}

// Only pointers to main and window are kept, so both must outlive the server, that is, until
// stop() has returned. A call while a server is running changes nothing. Failure is not reported:
// the function returns and no server is running.
void prepare(fs::path const& data_folder, platform::MainThread& main, platform::ConfirmationWindow& window,
             Environment environment)
{
    {
        std::lock_guard guard(g_lock);
        if (g_server)
            return;
        g_main = &main;
        g_window = &window;
        g_environment = std::move(environment);
    }
    // The default orvik root may not exist yet on a fresh account; the
    // server must still be there when the first orvik's daemon asks.
    if (::mkdir(data_folder.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    auto path = confirmation_endpoint(data_folder);
    // The endpoint is checked before the old socket file is touched and again after it is gone, so
    // that the bind below happens in the folder that was examined.
    auto guard = NativeEndpointGuard::open(data_folder, path, true);
    if (!guard || !clear_stale_socket(path) || !guard->revalidate())
        return;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so one that fills sun_path exactly is refused
    // too.
    if (path.native().size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return;
    // Device and inode are read once the socket is bound and are kept in g_server for the
    // comparison in stop(). The listener is made non-blocking because a client can vanish between
    // poll and accept, which would otherwise leave the accept loop stuck.
    struct stat bound {};
    // Private before anyone can connect: the mode is set before listening.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::chmod(path.c_str(), 0600) != 0 || !guard->validate_socket() || ::listen(listener, 16) != 0
        || ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK) != 0
        || ::lstat(path.c_str(), &bound) != 0) {
        ::close(listener);
        return;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    {
        // Recorded before the accept loop starts, so a stop() that comes right after finds the
        // flag to raise.
        std::lock_guard lock(g_lock);
        g_server = Server { path, stop, bound.st_dev, bound.st_ino };
    }
    start_thread([listener, guard = std::move(*guard), stop]() mutable { accept_loop(listener, std::move(guard), stop); });
}

// The order counts: the flag first, so threads begin to leave, then the window, then the wait, and
// the file last. It must not be called from one of the server's own threads, which would wait for
// itself.
void stop()
{
    std::optional<Server> server;
    platform::MainThread* main = nullptr;
    {
        std::lock_guard guard(g_lock);
        // Taken out under the lock, so a second stop() finds no server and leaves the socket file
        // alone.
        server = std::move(g_server);
        g_server.reset();
        main = g_main;
    }
    if (server)
        *server->stop = true;
    // The stop job: whatever window is up goes.
    if (main)
        (void)main->run_on_main([] {
            std::lock_guard hold(g_window_lock);
            if (g_visible) {
                // Copied because close() empties the slot, and references into it would then
                // dangle.
                auto shown = *g_visible;
                close(shown.request_id, shown.cancelled);
            }
        });
    {
        // There is no time limit here; the wait relies on each thread's own limits to end it.
        std::unique_lock wait(g_threads_lock);
        g_threads_ended.wait(wait, [] { return g_threads == 0; });
    }
    if (!server)
        return;
    // Only the socket this server bound: a later server's file stays.
    struct stat now {};
    if (::lstat(server->path.c_str(), &now) == 0 && now.st_dev == server->device && now.st_ino == server->inode)
        ::unlink(server->path.c_str());
}

}
