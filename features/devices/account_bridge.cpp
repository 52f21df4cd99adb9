#include "features/devices/account_bridge.h"
#include "features/devices/account_snapshot.h"
#include "common/secret.h"
#include "daemon_link/projection_records.h"
#include "provision/provision_pass.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::features::devices {

PairingCodeImage pairing_code_image(std::string const&)
{
    // No pairing code is kept in this build, so no reference can name one.
    return PairingCodeImage {};
}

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

// The running helper: the child and its two pipe ends.
struct Helper {
    pid_t pid { -1 };
    int to_child { -1 };
    int from_child { -1 };
    std::uint64_t next_id { 1 };
    std::string pending; // bytes read past the last reply line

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
        if (to_child >= 0)
            ::close(to_child);
        if (from_child >= 0)
            ::close(from_child);
        common::wipe_memory(pending.data(), pending.capacity());
    }
};

std::mutex g_helper_lock;
std::optional<Helper> g_helper;
std::mutex g_locator_lock;
std::function<std::optional<std::filesystem::path>()> g_locator;

std::optional<std::filesystem::path> helper_path()
{
    std::lock_guard guard(g_locator_lock);
    return g_locator ? g_locator() : provision::bundled_sidecar_path();
}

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
    helper.to_child = in[1];
    helper.from_child = out[0];
    return true;
}

bool write_all(int fd, std::string const& bytes)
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

// One reply line (with its line feed) within the size limit and the wait, or nothing.
std::optional<common::Secret> read_line(Helper& helper, std::chrono::steady_clock::time_point until)
{
    std::array<char, kLineLimit> buffer {};
    for (;;) {
        if (auto end = helper.pending.find('\n'); end != std::string::npos) {
            if (end + 1 > kLineLimit)
                break;
            common::Secret line(helper.pending.substr(0, end + 1));
            std::string rest = helper.pending.substr(end + 1);
            common::wipe_memory(helper.pending.data(), helper.pending.capacity());
            helper.pending = std::move(rest);
            return line;
        }
        if (helper.pending.size() >= kLineLimit)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd wait { helper.from_child, POLLIN, 0 };
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        auto got = ::read(helper.from_child, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        helper.pending.append(buffer.data(), static_cast<std::size_t>(got));
    }
    common::wipe_memory(buffer.data(), buffer.size());
    return std::nullopt;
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
Json take_flags(Json& body)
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

// Shapes a readable reply into what the page may see; nothing when it cannot.
std::optional<std::expected<Json, Json>> shape(Operation const& operation, std::uint64_t status, Json body)
{
    if (status >= 300) {
        if (!body.is_object() || !body.contains("error"))
            return std::nullopt;
        auto read = read_service_error(body.at("error"));
        if (!read)
            return std::nullopt;
        Json flags = take_flags(body);
        Json answer { { "error", std::move(*read) } };
        add_flags(answer, flags);
        if (operation.name == "close" && body.value("close_outcome", Json()) == "unknown")
            answer["close_outcome"] = "unknown";
        return std::unexpected(std::move(answer));
    }
    Json flags = take_flags(body);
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
    case Answer::Devices:
        // The list reaches the page only with its own checks and the scope
        // of its notices, which are not built yet; until then it is never
        // passed on unchecked.
        return std::nullopt;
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
        view[key] = number && number->is_number_unsigned() ? *number : Json(nullptr);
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
    common::Secret line(line_object.dump());
    scrub(line_object);
    scrub(input);
    if (line.expose().size() > kLineLimit - 1)
        return failed();
    std::string framed(line.expose());
    framed.push_back('\n');
    bool wrote = write_all(helper.to_child, framed);
    common::wipe_memory(framed.data(), framed.capacity());
    if (!wrote)
        return failed();
    auto reply_line = read_line(helper, std::chrono::steady_clock::now() + kReplyWait);
    if (!reply_line)
        return failed();
    // A key given twice could say one thing to this check and another to
    // the page; such a line is not read at all.
    auto parsed = common::read_json(reply_line->expose(), common::DuplicateKeys::Refuse);
    Json reply = parsed ? std::move(*parsed) : Json();
    bool const readable = reply.is_object() && reply.size() == 3 && reply.contains("id") && reply.contains("status")
                          && reply.contains("body") && reply.at("id").is_number_unsigned()
                          && reply.at("status").is_number_unsigned();
    if (!readable || reply.at("id").get<std::uint64_t>() != id) {
        scrub(reply);
        return failed();
    }
    auto const status = reply.at("status").get<std::uint64_t>();
    if (status < 200 || status > 599) {
        scrub(reply);
        return failed();
    }
    auto shaped = shape(*operation, status, std::move(reply.at("body")));
    scrub(reply);
    if (!shaped)
        return std::unexpected(error("service_unavailable", closing));
    return std::move(*shaped);
}

void shutdown()
{
    std::lock_guard guard(g_helper_lock);
    g_helper.reset();
}

}

}
