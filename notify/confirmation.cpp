#include "notify/confirmation.h"

#include "common/text.h"
#include "daemon_link/registry.h"
#include "notify/handoff.h"
#include "notify/lifecycle.h"
#include "notify/native_endpoint.h"
#include "platform/confirmation_window.h"
#include "platform/peer_identity.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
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
using common::Json;
using handoff::RuntimeScope;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxLine = 65'536;
constexpr std::size_t kMaxConnections = 8;
constexpr std::size_t kMaxRequestId = 128;
constexpr std::uint64_t kMaxLifetime = 300;
constexpr auto kReplyLimit = 200ms;
constexpr auto kRequestLimit = 2s;
constexpr auto kRuntimeCheckLimit = 500ms;
constexpr auto kPresentationLimit = 1s;
constexpr auto kWatchPass = 100ms;

void wipe(std::string& text) { common::wipe_memory(text.data(), text.capacity()); }

bool reply(int fd, Json const& response)
{
    std::string line;
    line.reserve(128);
    line = common::dump_json(response);
    line.push_back('\n');
    return write_all_within(fd, line, kReplyLimit);
}

Json status(char const* word) { return Json { { "status", word } }; }
Json status(char const* word, std::string const& request_id)
{
    return Json { { "status", word }, { "request_id", request_id } };
}

// ---- the server and the window's state ----

struct Server {
    fs::path path;
    std::shared_ptr<std::atomic<bool>> stop;
    dev_t device { 0 };
    ino_t inode { 0 };
};

std::mutex g_lock;
std::optional<Server> g_server;
platform::MainThread* g_main = nullptr;
platform::ConfirmationWindow* g_window = nullptr;
std::atomic<std::size_t> g_connections { 0 };

// Main thread only: the window on screen, by request.
struct Visible {
    std::string request_id;
    std::shared_ptr<std::atomic<bool>> flag;
};
std::optional<Visible> g_visible;
// The window's state belongs to the main thread; the lock keeps it whole
// where a test's main thread is the caller's own.
std::recursive_mutex g_window_lock;

// A display name or id as the window shows it: no control or bidirectional
// characters, at most 64 characters.
std::string shown_name(std::string_view text)
{
    auto valid = common::replace_invalid_utf8(text);
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < valid.size() && characters < 64;) {
        auto lead = static_cast<unsigned char>(valid[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::string_view character(valid.data() + i, std::min(length, valid.size() - i));
        i += character.size();
        char32_t point = lead < 0x80 ? lead : 0;
        if (length == 2)
            point = ((lead & 0x1F) << 6) | (character[1] & 0x3F);
        else if (length == 3)
            point = ((lead & 0x0F) << 12) | ((character[1] & 0x3F) << 6) | (character[2] & 0x3F);
        bool control = point < 0x20 || (point >= 0x7F && point < 0xA0);
        bool bidi = (point >= 0x200E && point <= 0x200F) || (point >= 0x202A && point <= 0x202E)
            || (point >= 0x2066 && point <= 0x2069) || point == 0x061C;
        if (length == 1 ? control : (length <= 3 && (control || bidi)))
            continue;
        out.append(character);
        ++characters;
    }
    return out;
}

std::string local_time(std::uint64_t unix_seconds)
{
    std::time_t at = static_cast<std::time_t>(unix_seconds);
    std::tm parts {};
    char text[16] = {};
    if (::localtime_r(&at, &parts))
        std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return text;
}

// Main thread: puts the window up for one request; true only while it is on
// screen and still wanted.
bool show(std::string const& request_id, std::string const& operation, RuntimeScope const& scope,
          std::uint64_t expires_at_unix, SecretCode code, std::shared_ptr<std::atomic<bool>> const& flag)
{
    std::lock_guard hold(g_window_lock);
    if (!g_window || removal_holds_admission() || now() >= expires_at_unix || !platform::interactive() || *flag)
        return false;
    auto record = daemon_link::record_for_orvik(scope.orvik_id);
    if (!notification_handoff::registry_scope_matches(scope, record ? std::optional(*record) : std::nullopt)) {
        *flag = true;
        return false;
    }
    if (g_visible)
        return false;
    auto what = operation == "purge" ? "remove Quillmere and all its local data for this user"
                                     : "delete this ORvik's account data";
    std::string message;
    message.reserve(1024);
    message.append("An assistant asked to ").append(what).append(".\n\nRequested by ");
    message.append(shown_name(record->display_name.value_or(scope.orvik_id)))
        .append(" (")
        .append(shown_name(scope.orvik_id))
        .append(").\n\nConfirmation code: ");
    message.append(code.expose());
    message.append("\n\nEnter this code in your assistant only if you want to go ahead. It expires at ")
        .append(local_time(expires_at_unix))
        .append(". Closing this window cancels the request.");
    bool opened = g_window->open(message, [request_id, flag] {
        std::lock_guard hold(g_window_lock);
        *flag = true;
        if (g_visible && g_visible->request_id == request_id && g_visible->flag == flag) {
            g_window->cancel_and_hide();
            g_visible.reset();
        }
    });
    wipe(message);
    if (!opened)
        return false;
    if (g_window->visible() && !*flag && now() < expires_at_unix && platform::interactive()) {
        g_visible = Visible { request_id, flag };
        return true;
    }
    g_window->cancel_and_hide();
    return false;
}

// Main thread: takes the window down when it is this request's.
void close_window(std::string const& request_id, std::shared_ptr<std::atomic<bool>> const& flag)
{
    std::lock_guard hold(g_window_lock);
    if (!g_visible || g_visible->request_id != request_id || g_visible->flag != flag)
        return;
    *flag = true;
    if (g_window)
        g_window->cancel_and_hide();
    g_visible.reset();
}

// The "shown" answer from the main thread to the connection.
struct Shown {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<bool> value;
    void send(bool shown)
    {
        {
            std::lock_guard guard(lock);
            if (!value)
                value = shown;
        }
        changed.notify_all();
    }
};

// Ends the window of a request whatever way its connection ends.
class Cancellation {
public:
    Cancellation(std::string request_id, std::shared_ptr<std::atomic<bool>> flag)
        : m_request_id(std::move(request_id)), m_flag(std::move(flag))
    {
    }
    ~Cancellation()
    {
        *m_flag = true;
        if (g_main)
            (void)g_main->run_on_main([id = m_request_id, flag = m_flag] { close_window(id, flag); });
    }
    Cancellation(Cancellation const&) = delete;
    Cancellation& operator=(Cancellation const&) = delete;

private:
    std::string m_request_id;
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// The process serving the orvik's handoff socket is this very peer and
// announces the same runtime.
bool confirm_runtime_peer(fs::path const& data_folder, platform::PeerIdentity const& identity,
                          RuntimeScope const& scope, fs::path const& daemon)
{
    auto until = std::chrono::steady_clock::now() + kRuntimeCheckLimit;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          until - std::chrono::steady_clock::now()));
    };
    auto endpoint = notification_endpoint(data_folder);
    auto guard = NativeEndpointGuard::open(data_folder, endpoint, false);
    if (!guard || !guard->validate_socket())
        return false;
    auto fd = connect_unix(endpoint, left());
    if (!fd)
        return false;
    bool confirmed = false;
    auto other = platform::peer_identity(*fd);
    if (other && *other == identity && platform::verify_peer(*fd, daemon)) {
        auto hello = common::dump_json(handoff::hello()) + "\n";
        LineReader reader(*fd);
        if (write_all_within(*fd, hello, left())) {
            auto line = reader.read_line(kMaxLine + 1, left());
            if (line && line->size() <= kMaxLine && line->back() == '\n') {
                line->pop_back();
                auto ready = handoff::parse_response(*line);
                confirmed = ready && ready->status == "ready" && ready->version == 1 && ready->scope == scope;
            }
        }
    }
    ::close(*fd);
    return confirmed;
}

void serve(int fd, std::shared_ptr<std::atomic<bool>> stop)
{
    struct Closer {
        int fd;
        ~Closer()
        {
            ::close(fd);
            --g_connections;
        }
    } closer { fd };
    auto verified = verify_daemon_peer(fd);
    if (!verified)
        return;
    auto const peer = *verified;
    auto const& identity = peer.identity;
    if (!reply(fd, status("ready")))
        return;
    LineReader reader(fd);
    auto line = reader.read_line(kMaxLine + 1, kRequestLimit);
    if (!line)
        return;
    struct Wipe {
        std::string& text;
        ~Wipe() { wipe(text); }
    } wipe_line { *line };
    if (line->size() > kMaxLine || line->back() != '\n' || !peer.is_current())
        return;
    line->pop_back();
    auto parsed = parse_request(*line);
    wipe(*line);
    if (!parsed || !std::holds_alternative<PresentRequest>(*parsed))
        return;
    auto* request = &std::get<PresentRequest>(*parsed);
    auto const& request_id = request->request_id;
    if (request_id.empty() || request_id.size() > kMaxRequestId)
        return (void)reply(fd, status("unavailable"));
    auto current = now();
    if (!(current < request->expires_at_unix && request->expires_at_unix <= current + kMaxLifetime))
        return (void)reply(fd, status("unavailable"));
    auto record = daemon_link::record_for_orvik(request->scope.orvik_id);
    if (!record || !notification_handoff::registry_scope_matches(request->scope, *record))
        return (void)reply(fd, status("unavailable"));
    if (!confirm_runtime_peer(*record->data_dir, identity, request->scope, peer.daemon))
        return (void)reply(fd, status("unavailable"));

    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto shown = std::make_shared<Shown>();
    Cancellation cancellation(request_id, flag);
    auto code = std::make_shared<std::optional<SecretCode>>(std::move(request->code));
    auto posted = g_main && g_main->run_on_main([=, operation = request->operation == ConfirmationOperation::Purge ? std::string("purge") : std::string("account_delete"), scope = request->scope,
                                                 expires = request->expires_at_unix] {
        bool on_screen = false;
        try {
            if (!*flag && peer.is_current())
                on_screen = show(request_id, operation, scope, expires, std::move(**code), flag);
        } catch (...) {
            on_screen = false;
        }
        code->reset();
        shown->send(on_screen);
    });
    if (!posted)
        return;
    code.reset();

    // Waits for the main thread's answer while watching the daemon: a byte,
    // a hang-up or an error from it first means not shown.
    bool presented = false;
    auto until = std::chrono::steady_clock::now() + kPresentationLimit;
    for (;;) {
        {
            std::unique_lock wait(shown->lock);
            if (shown->changed.wait_for(wait, 10ms, [&] { return shown->value.has_value(); })) {
                presented = *shown->value;
                break;
            }
        }
        if (reader.readable_within(0ms) || std::chrono::steady_clock::now() >= until)
            break;
    }
    if (!presented) {
        *flag = true;
        return (void)reply(fd, status("unavailable"));
    }
    if (!reply(fd, status("presented", request_id)))
        return;
    for (;;) {
        if (!notification_handoff::scope_still_registered(request->scope)) {
            *flag = true;
            if (g_main)
                (void)g_main->run_on_main([id = request_id, flag] { close_window(id, flag); });
            break;
        }
        if (removal_holds_admission() || *flag || *stop || now() >= request->expires_at_unix
            || !platform::interactive() || !peer.is_current())
            break;
        // Anything from the daemon ends the request; what it says is not read.
        if (reader.readable_within(kWatchPass))
            break;
    }
    (void)reply(fd, status("cancelled", request_id));
}

void accept_loop(int listener, NativeEndpointGuard guard, std::shared_ptr<std::atomic<bool>> stop)
{
    while (!*stop) {
        if (!guard.revalidate()) {
            *stop = true;
            break;
        }
        pollfd pfd { listener, POLLIN, 0 };
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (g_connections.fetch_add(1) >= kMaxConnections) {
            --g_connections;
            ::close(connection);
            continue;
        }
        std::thread(serve, connection, stop).detach();
    }
    ::close(listener);
}

}

std::uint64_t now()
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}

namespace quillmere::notify::native_confirmation {

void prepare(fs::path const& data_folder, platform::MainThread& main, platform::ConfirmationWindow& window)
{
    {
        std::lock_guard guard(g_lock);
        if (g_server)
            return;
        g_main = &main;
        g_window = &window;
    }
    auto path = confirmation_endpoint(data_folder);
    auto guard = NativeEndpointGuard::open(data_folder, path, true);
    if (!guard)
        return;
    struct stat found {};
    if (::lstat(path.c_str(), &found) == 0) {
        if (!S_ISSOCK(found.st_mode) || found.st_uid != ::geteuid())
            return;
        int error = 0;
        if (auto alive = connect_unix(path, 100ms, &error)) {
            ::close(*alive);
            return;
        }
        if (error != ENOENT && error != ECONNREFUSED)
            return;
        struct stat again {};
        if (::lstat(path.c_str(), &again) != 0 || again.st_dev != found.st_dev || again.st_ino != found.st_ino
            || ::unlink(path.c_str()) != 0)
            return;
    }
    if (!guard->revalidate())
        return;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return;
    struct stat bound {};
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0
        || ::chmod(path.c_str(), 0600) != 0 || !guard->validate_socket()
        || ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK) != 0
        || ::lstat(path.c_str(), &bound) != 0) {
        ::close(listener);
        return;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(g_lock);
        g_server = Server { path, stop, bound.st_dev, bound.st_ino };
    }
    std::thread(accept_loop, listener, std::move(*guard), stop).detach();
}

void stop()
{
    std::optional<Server> server;
    platform::MainThread* main = nullptr;
    {
        std::lock_guard guard(g_lock);
        server = std::move(g_server);
        g_server.reset();
        main = g_main;
    }
    if (main)
        (void)main->run_on_main([] {
            std::lock_guard hold(g_window_lock);
            if (g_visible)
                close_window(g_visible->request_id, g_visible->flag);
        });
    if (!server)
        return;
    *server->stop = true;
    struct stat now {};
    if (::lstat(server->path.c_str(), &now) == 0 && now.st_dev == server->device && now.st_ino == server->inode)
        ::unlink(server->path.c_str());
}

}
