#include "features/devices/account_bridge.h"
#include "features/devices/account_snapshot.h"
#include "common/secret.h"
#include "common/text.h"
#include "daemon_link/projection_records.h"
#include "provision/provision_pass.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::features::devices {

namespace official_account {

namespace {

constexpr std::size_t kLineLimit = 8'192; // a line with its line feed
constexpr auto kReplyWait = std::chrono::seconds(30);

enum class Answer { Snapshot, SignInStart, Devices, Completion };

struct Operation {
    std::string_view name;
    std::array<std::string_view, 2> required;
    std::string_view allowed;
    Answer answer;
};

constexpr std::array<Operation, 14> kOperations { {
    { "status", {}, {}, Answer::Snapshot },
    { "refresh", {}, {}, Answer::Snapshot },
    { "start", { "email" }, {}, Answer::SignInStart },
    { "verify", { "code" }, {}, Answer::Snapshot },
    { "passwordSignIn", { "email", "password" }, {}, Answer::Snapshot },
    { "passwordSet", { "new_password" }, "current_password", Answer::Snapshot },
    { "passwordRemove", {}, "current_password", Answer::Snapshot },
    { "devices", {}, {}, Answer::Devices },
    { "revoke", { "device_ref" }, {}, Answer::Completion },
    { "waitlistJoin", {}, {}, Answer::Snapshot },
    { "waitlistExit", {}, {}, Answer::Snapshot },
    { "logout", {}, {}, Answer::Completion },
    { "startClose", { "email" }, {}, Answer::SignInStart },
    { "close", { "email_reverification" }, {}, Answer::Completion },
} };

Operation const* find_operation(std::string const& name)
{
    for (auto const& operation : kOperations)
        if (operation.name == name)
            return &operation;
    return nullptr;
}

bool input_fits(Operation const& operation, Json const& input)
{
    if (!input.is_object())
        return false;
    auto listed = [&](std::string const& key) {
        return key == operation.required[0] || key == operation.required[1] || key == operation.allowed;
    };
    for (auto const& [key, value] : input.items()) {
        if (key.empty() || !listed(key) || !value.is_string())
            return false;
        auto size = value.get_ref<std::string const&>().size();
        if (size == 0 || size > (key == "email" ? 254u : 4'096u))
            return false;
    }
    for (auto required : operation.required)
        if (!required.empty() && !input.contains(std::string(required)))
            return false;
    return true;
}

// One hand-over place between `request` and the helper's input-output
// thread, holding at most one item; closing it drops what it holds and
// wakes both sides.
template<typename T>
class Channel {
public:
    // Hands the item over without waiting; gives it back when full or closed.
    std::optional<T> offer(T item)
    {
        std::lock_guard guard(m_lock);
        if (m_closed || m_item)
            return std::optional<T>(std::move(item));
        m_item.emplace(std::move(item));
        m_changed.notify_all();
        return std::nullopt;
    }

    // Waits for room; false when the channel was closed.
    bool send(T item)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_closed || !m_item; });
        if (m_closed)
            return false;
        m_item.emplace(std::move(item));
        m_changed.notify_all();
        return true;
    }

    // The next item; nothing when the channel is closed or `until` passes.
    std::optional<T> receive(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt)
    {
        std::unique_lock guard(m_lock);
        auto ready = [&] { return m_closed || m_item.has_value(); };
        if (until)
            m_changed.wait_until(guard, *until, ready);
        else
            m_changed.wait(guard, ready);
        if (!m_item)
            return std::nullopt;
        auto item = std::move(m_item);
        m_item.reset();
        m_changed.notify_all();
        return item;
    }

    void close()
    {
        std::lock_guard guard(m_lock);
        m_closed = true;
        m_item.reset();
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<T> m_item;
    bool m_closed { false };
};

// A reply, or nothing for a bare failure (the helper's output ended, a
// write failed, a line that is too long or unreadable).
using ReplyResult = std::optional<Json>;

struct Channels {
    Channel<common::Secret> requests;
    Channel<ReplyResult> replies;
};

// The running helper. Releasing it kills the child and closes both
// channels, which ends its input-output thread.
struct Helper {
    pid_t pid { -1 };
    std::shared_ptr<Channels> channels;
    std::uint64_t next_id { 1 };

    Helper() = default;
    Helper(Helper const&) = delete;
    Helper& operator=(Helper const&) = delete;
    ~Helper()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (channels) {
            channels->requests.close();
            channels->replies.close();
        }
    }
};

std::mutex g_helper_lock;
std::optional<Helper> g_helper;
std::mutex g_locator_lock;
std::function<std::optional<std::filesystem::path>()> g_locator;
std::atomic<std::chrono::milliseconds::rep> g_reply_wait_ms { std::chrono::milliseconds(kReplyWait).count() };

std::optional<std::filesystem::path> helper_path()
{
    std::lock_guard guard(g_locator_lock);
    return g_locator ? g_locator() : provision::bundled_sidecar_path();
}

bool write_all(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// A reply line read as `id`, `status` (16 bits) and `body`, each once and
// nothing else; a key given twice could say one thing to this check and
// another to the page, so such a line is not read at all.
ReplyResult read_reply_line(std::string_view line)
{
    auto parsed = common::read_json(line, common::DuplicateKeys::Refuse);
    if (!parsed)
        return std::nullopt;
    auto& reply = *parsed;
    bool const readable = reply.is_object() && reply.size() == 3 && reply.contains("id") && reply.contains("status")
                          && reply.contains("body") && reply.at("id").is_number_unsigned()
                          && reply.at("status").is_number_unsigned() && reply.at("status").get<std::uint64_t>() <= 0xFFFF;
    if (!readable) {
        scrub(reply);
        return std::nullopt;
    }
    return std::move(reply);
}

// One reply line from the helper's output: gathered up to and with its
// line feed, at most kLineLimit bytes in all. `gathered` carries what was
// read past a line to the next call; every copy is wiped.
ReplyResult read_reply(int fd, std::string& gathered)
{
    std::array<char, kLineLimit> buffer {};
    ReplyResult result;
    for (;;) {
        if (auto end = gathered.find('\n'); end != std::string::npos) {
            if (end + 1 > kLineLimit)
                break;
            std::string line = gathered.substr(0, end + 1);
            std::string rest = gathered.substr(end + 1);
            common::wipe_memory(gathered.data(), gathered.capacity());
            gathered = std::move(rest);
            result = read_reply_line(line);
            common::wipe_memory(line.data(), line.capacity());
            break;
        }
        if (gathered.size() >= kLineLimit)
            break;
        auto got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        gathered.append(buffer.data(), static_cast<std::size_t>(got));
    }
    common::wipe_memory(buffer.data(), buffer.size());
    return result;
}

// The helper's input-output thread: the only writer to the child's input
// and the only reader of its output, one request line at a time.
void serve_helper(int to_child, int from_child, std::shared_ptr<Channels> channels)
{
    // A helper that went away answers a write with EPIPE, not a signal.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    std::string gathered;
    for (;;) {
        auto line = channels->requests.receive();
        if (!line)
            break;
        ReplyResult result;
        if (write_all(to_child, line->expose()))
            result = read_reply(from_child, gathered);
        bool const failed = !result;
        bool const delivered = channels->replies.send(std::move(result));
        line->clear();
        if (failed || !delivered)
            break;
    }
    common::wipe_memory(gathered.data(), gathered.capacity());
    ::close(to_child);
    ::close(from_child);
}

// Starts the child and its input-output thread into `helper`; on failure
// nothing of them is left running.
bool start_helper(std::filesystem::path const& path, Helper& helper)
{
    int in[2] { -1, -1 };
    int out[2] { -1, -1 };
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = path.string();
    std::array<char*, 4> argv { program.data(), const_cast<char*>("official-account"),
                                const_cast<char*>("desktop-bridge"), nullptr };
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    helper.pid = pid;
    helper.channels = std::make_shared<Channels>();
    try {
        std::thread(serve_helper, in[1], out[0], helper.channels).detach();
    } catch (...) {
        // Without its thread the helper cannot be spoken to: end it here, so
        // the slot is free for the next request instead of held for good.
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    return true;
}

// C0 controls, DEL, and the C1 controls U+0080 to U+009F (two bytes each).
bool holds_control_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// The reply flags taken out of a body and put back as plain booleans.
Json safe_body(Json& body)
{
    Json flags = Json::object();
    auto flag = [&](char const* key) { return body.is_object() && body.contains(key) && body.at(key) == true; };
    flags["pending_challenge"] = flag("pending_challenge");
    flags["sign_in_again"] = flag("sign_in_again");
    if (body.is_object() && body.contains("merged_by_phone") && body.at("merged_by_phone").is_boolean())
        flags["merged_by_phone"] = body.at("merged_by_phone");
    if (body.is_object())
        for (auto key : { "pending_challenge", "sign_in_again", "merged_by_phone" })
            body.erase(key);
    return flags;
}

void add_flags(Json& answer, Json const& flags)
{
    for (auto const& [key, value] : flags.items())
        answer[key] = value;
}

// Names this computer's sign-in to the account without giving away any
// reference: 16 bytes of a digest over a fixed label and the reference.
std::string notice_scope(std::string const& current_device_ref)
{
    static constexpr std::string_view kLabel = "quillmere.desktop.sending-notice-scope.v1";
    std::string input(kLabel);
    input.push_back('\0');
    input += current_device_ref;
    return common::sha256_hex(input).substr(0, 32);
}

// Shapes a readable reply into what the page may see; nothing when it cannot.
std::optional<std::expected<Json, Json>> shape(Operation const& operation, std::uint64_t status, Json& body)
{
    if (status >= 300) {
        if (!body.is_object() || !body.contains("error"))
            return std::nullopt;
        auto read = read_service_error(body.at("error"));
        if (!read)
            return std::nullopt;
        Json flags = safe_body(body);
        Json answer { { "error", std::move(*read) } };
        add_flags(answer, flags);
        if (operation.name == "close" && body.value("close_outcome", Json()) == "unknown")
            answer["close_outcome"] = "unknown";
        return std::unexpected(std::move(answer));
    }
    Json flags = safe_body(body);
    Json answer;
    switch (operation.answer) {
    case Answer::Snapshot: {
        auto read = read_account_snapshot(body);
        if (!read)
            return std::nullopt;
        answer = std::move(*read);
        break;
    }
    case Answer::Completion:
        if (body != Json { { "completed", true } })
            return std::nullopt;
        answer = Json { { "completed", true } };
        break;
    case Answer::SignInStart: {
        auto read = read_sign_in_start(body);
        if (!read)
            return std::nullopt;
        answer = std::move(*read);
        break;
    }
    case Answer::Devices: {
        auto read = ServiceDevicesResponse::from_json(body);
        if (!read || !read->validate())
            return std::nullopt;
        answer = read->to_json();
        for (auto const& device : read->devices)
            if (device.is_current)
                answer["notice_scope"] = notice_scope(device.device_ref.text());
        break;
    }
    }
    add_flags(answer, flags);
    return std::expected<Json, Json>(std::move(answer));
}

}

Json error(std::string_view code, bool close_unknown)
{
    Json answer { { "error", Json { { "code", std::string(code) }, { "retry_after_secs", nullptr },
                                    { "resets_at_unix_secs", nullptr } } } };
    if (close_unknown)
        answer["close_outcome"] = "unknown";
    return answer;
}

void scrub(Json& value)
{
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        common::wipe_memory(text.data(), text.capacity());
        text.clear();
    } else if (value.is_array() || value.is_object()) {
        for (auto& item : value)
            scrub(item);
    }
}

Json entitlement_view(Json const& answer)
{
    auto field = [&](char const* key) -> Json const* {
        if (!answer.is_object())
            return nullptr;
        auto found = answer.find(key);
        return found == answer.end() ? nullptr : &*found;
    };
    Json view = Json::object();
    auto const* state = field("state");
    bool const known = state && state->is_string()
                       && (*state == "guest" || *state == "member" || *state == "unknown" || *state == "none");
    view["state"] = known ? *state : Json("unknown");
    for (auto key : { "turn_relay", "relay_file_fallback", "guest_service_open" }) {
        auto const* flag = field(key);
        view[key] = flag && flag->is_boolean() ? *flag : Json(nullptr);
    }
    for (auto key : { "daily_send_limit_bytes", "resets_at_unix_secs", "read_at_unix_secs" }) {
        auto const* number = field(key);
        bool const whole = number && number->is_number_integer()
                           && (number->is_number_unsigned() || number->get<std::int64_t>() >= 0);
        view[key] = whole ? Json(number->get<std::uint64_t>()) : Json(nullptr);
    }
    view["next_step"] = nullptr;
    if (auto const* step = field("next_step"); step && step->is_string()) {
        auto text = std::string(daemon_link::trim_unicode(step->get_ref<std::string const&>()));
        if (!text.empty() && text.size() <= 600 && !holds_control_character(text))
            view["next_step"] = std::move(text);
    }
    return view;
}

void set_helper_locator(std::function<std::optional<std::filesystem::path>()> locator)
{
    std::lock_guard guard(g_locator_lock);
    g_locator = std::move(locator);
}

std::expected<Json, Json> request(std::string const& name, Json input)
{
    auto const* operation = find_operation(name);
    if (!operation || !input_fits(*operation, input)) {
        scrub(input);
        return std::unexpected(error("invalid_request"));
    }
    std::unique_lock lock(g_helper_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        scrub(input);
        return std::unexpected(error("rate_limited"));
    }
    if (!g_helper) {
        auto path = helper_path();
        if (!path) {
            scrub(input);
            return std::unexpected(error("unsupported_protocol"));
        }
        g_helper.emplace();
        if (!start_helper(*path, *g_helper)) {
            g_helper.reset();
            scrub(input);
            return std::unexpected(error("service_unavailable"));
        }
    }
    bool const closing = operation->name == "close";
    auto failed = [&] {
        g_helper.reset();
        return std::unexpected(error("service_unavailable", closing));
    };
    auto& helper = *g_helper;
    if (helper.next_id == std::numeric_limits<std::uint64_t>::max()) {
        scrub(input);
        return failed();
    }
    auto const id = helper.next_id++;
    Json line_object { { "id", id }, { "operation", name }, { "input", input } };
    std::string text = line_object.dump();
    scrub(line_object);
    scrub(input);
    if (text.size() > kLineLimit - 1) {
        common::wipe_memory(text.data(), text.capacity());
        return failed();
    }
    text.push_back('\n');
    common::Secret line(std::move(text));
    if (auto refused = helper.channels->requests.offer(std::move(line)))
        return failed(); // the returned line wipes itself
    auto const wait = std::chrono::milliseconds(g_reply_wait_ms.load());
    auto reply = helper.channels->replies.receive(std::chrono::steady_clock::now() + wait);
    if (!reply || !*reply)
        return failed();
    auto& body = **reply;
    auto const status = body.at("status").get<std::uint64_t>();
    if (body.at("id").get<std::uint64_t>() != id || status < 200 || status > 599) {
        scrub(body);
        return failed();
    }
    // The reply is read in place and wiped whole afterwards, the page's
    // answer being the only copy that leaves.
    auto shaped = shape(*operation, status, body.at("body"));
    scrub(body);
    if (!shaped)
        return std::unexpected(error("service_unavailable", closing));
    return std::move(*shaped);
}

void set_reply_wait(std::chrono::milliseconds wait) { g_reply_wait_ms = wait.count(); }

void shutdown()
{
    std::lock_guard guard(g_helper_lock);
    g_helper.reset();
}

}

}
