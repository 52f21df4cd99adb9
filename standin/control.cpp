/*
 * Resolves the control folder, reads the script from it, picks the rule that answers a probe, and
 * writes answers to sockets and lines to the log. For a request, take_rule loads the script, tests
 * its rules in order and counts a use in rule-uses.json under a lock file. Counts and log lines
 * live in files so that separate daemons and runs share them; the parsed large script is shared
 * only within one process, and the drip only within one thread. A missing folder is created when a
 * lock or log file is first opened in it.
 */
#include "standin/control.h"
#include "common/clock.h"
#include "common/env.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace quillmere::standin {

std::filesystem::path orvik_root()
{
    // A variable set to the empty string counts as unset here. With no home directory either, the
    // root becomes ".quillmere" under the working folder.
    if (auto root = common::env_var("QUILLMERE_ORVIK_ROOT_DIR"); root && !root->empty())
        return *root;
    auto home = common::home_from_env().value_or(".");
    return home / ".quillmere";
}

std::filesystem::path control_dir()
{
    if (auto dir = common::env_nonempty("QUILLMERE_STANDIN_DIR"))
        return *dir;
    return orvik_root() / "standin";
}

// The flock belongs to this open of the file, so two objects with the same name exclude each other
// even inside one process. A thread that already holds a name must not construct it again, or it
// waits for itself forever.
ControlLock::ControlLock(char const* name)
{
    auto dir = control_dir();
    m_fd = ::open((dir / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0 && errno == ENOENT) {
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        m_fd = ::open((dir / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    // The wait for the lock is unbounded; a signal that interrupts it only starts it again.
    if (m_fd >= 0)
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
}

ControlLock::~ControlLock()
{
    // Closing the descriptor releases the flock, so no separate unlock is needed.
    if (m_fd >= 0)
        ::close(m_fd);
}

Json read_script()
{
    // A large script (a long canned answer) is parsed once rather than at
    // every request: tests replace the script whole, so the same file (entry,
    // size and time) holds the same script. Small ones, rewritten quickly and
    // often, are always read afresh. A canned history of a few thousand rows
    // is well past the line: parsed at every request it cost the daemon's
    // answer ten times what sending it does.
    constexpr off_t kParsedOnceFrom = 256 << 10;
    static std::mutex lock;
    static std::optional<std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>> seen;
    static Json parsed_once = Json::object();
    auto path = control_dir() / "script.json";
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return Json::object();
    // The line is 262144 bytes: a script one byte shorter is parsed on each call, one of exactly
    // that size goes through the kept copy. A missing, unreadable or malformed script, or one that
    // is not an object, reads as an empty object on both paths.
    if (status.st_size < kParsedOnceFrom) {
        auto text = common::read_file(path);
        auto parsed = text ? common::parse_json(*text) : std::unexpected(std::string());
        return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
    }
    auto identity = std::tuple { status.st_dev, status.st_ino, status.st_size, std::int64_t(status.st_mtim.tv_sec),
                                 std::int64_t(status.st_mtim.tv_nsec) };
    // Requests run on several threads, so the mutex covers the comparison, the reload and the copy
    // made by the return. A failed parse is remembered too, as an empty object, until the file's
    // identity changes.
    std::lock_guard hold(lock);
    if (seen != identity) {
        auto text = common::read_file(path, 1u << 30);
        auto parsed = text ? common::parse_json(*text) : std::unexpected(std::string());
        parsed_once = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
        seen = identity;
    }
    return parsed_once;
}

namespace {

// A key the rule leaves out matches anything. A key it names needs a string equal to the probe's
// value, so a rule with "path" cannot match a probe that has none.
bool text_matches(Json const& rule, char const* key, std::optional<std::string> const& value)
{
    if (!rule.contains(key))
        return true;
    return value && rule[key].is_string() && rule[key].get<std::string>() == *value;
}

bool rule_matches(Json const& rule, Probe const& probe)
{
    if (!rule.is_object())
        return false;
    // A rule for one interface never answers another.
    bool is_cli = rule.contains("cli");
    if (is_cli != probe.cli.has_value())
        return false;
    // Having a "tool" key must agree on both sides: a rule that names only the path of the tool
    // route does not match a tool call there.
    if (!is_cli && rule.contains("tool") != probe.tool.has_value())
        return false;
    if (!text_matches(rule, "orvik", probe.orvik) || !text_matches(rule, "method", probe.method)
        || !text_matches(rule, "path", probe.path) || !text_matches(rule, "tool", probe.tool))
        return false;
    if (is_cli) {
        auto const& words = rule["cli"];
        // The size check keeps the index below within the probe's words. The rule
        // ["legacy-runtime", "inspect"] matches that command with further arguments but not
        // "legacy-runtime" alone; an empty array matches every command line.
        if (!words.is_array() || words.size() > probe.cli->size())
            return false;
        for (std::size_t i = 0; i < words.size(); ++i)
            if (!words[i].is_string() || words[i].get<std::string>() != (*probe.cli)[i])
                return false;
    }
    return true;
}

}

std::optional<Json> take_rule(Probe const& probe)
{
    auto script = read_script();
    auto const& rules = script.contains("rules") ? script["rules"] : Json::array();
    if (!rules.is_array())
        return std::nullopt;
    // Uses only ever grow, so a counted rule found spent stays spent: the
    // lock is taken at the first counted rule that matches and kept for the
    // rest of the scan, and a scan that meets none takes no lock at all.
    std::optional<ControlLock> lock;
    auto uses_path = control_dir() / "rule-uses.json";
    Json uses = Json::object();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        auto const& rule = rules[i];
        if (!rule_matches(rule, probe))
            continue;
        // A rule without an integer "times" has no limit and is returned without being counted.
        auto times = common::integer_at(rule, "times");
        if (!times)
            return rule;
        // The counts are read only after the lock is held, so reading, adding one and writing back
        // is one step for all processes. Further counted rules in this scan reuse both.
        if (!lock) {
            lock.emplace("rule-uses.lock");
            if (auto text = common::read_file(uses_path))
                if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
                    uses = std::move(*parsed);
        }
        // Uses are counted by position in the rules array, not by content. With "times" 2 the rule
        // answers at counts 0 and 1; the third request finds 2 and moves on to later rules.
        auto key = std::to_string(i);
        auto used = common::integer_at(uses, key).value_or(0);
        if (used >= *times)
            continue;
        uses[key] = used + 1;
        (void)common::write_file_atomically(uses_path, common::dump_json(uses));
        return rule;
    }
    return std::nullopt;
}

namespace {
thread_local std::chrono::milliseconds t_drip_pace { 0 };
thread_local std::size_t t_drip_bytes { 1 };
}

void set_drip_pace(std::chrono::milliseconds pace, std::size_t bytes)
{
    t_drip_pace = pace;
    // A piece is at least one byte: a send of zero bytes would return 0, which send_all takes as
    // the end of the connection.
    t_drip_bytes = std::max<std::size_t>(bytes, 1);
}

void send_all(int fd, std::string_view bytes)
{
    bool drip = t_drip_pace.count() > 0;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        auto sent = ::send(fd, bytes.data(), drip ? std::min(t_drip_bytes, bytes.size()) : bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        // No pause follows the last piece: 10 bytes sent 4 at a time leave as 4, 4 and 2 with two
        // pauses.
        if (drip && !bytes.empty())
            std::this_thread::sleep_for(t_drip_pace);
    }
}

void send_json_answer(int fd, int status, Json const& body)
{
    auto text = common::dump_json(body);
    send_all(fd, "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Refused")
                     + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size())
                     + "\r\nConnection: close\r\n\r\n" + text);
}

// The result refers into the object passed in, or to one shared null, so the object must outlive
// it.
Json const& member(Json const& object, std::string_view key)
{
    static Json const none;
    if (!object.is_object())
        return none;
    auto found = object.find(key);
    return found == object.end() ? none : *found;
}

void put_bytes(Json& entry, char const* key, std::string const& bytes)
{
    if (common::is_valid_utf8(bytes))
        entry[key] = bytes;
    else
        entry[std::string(key) + "_base64"] = common::base64_encode(bytes);
}

void append_log(Json entry)
{
    Json line = Json::object();
    line["pid"] = static_cast<std::int64_t>(::getpid());
    line["at_ms"] = common::system_clock().unix_ms();
    // The entry's own keys are copied last, so an entry that carries "pid" or "at_ms" replaces the
    // value set above.
    for (auto& [key, value] : entry.items())
        line[key] = value;
    auto text = common::dump_json(line) + "\n";
    auto path = control_dir() / "log.jsonl";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ignored;
        std::filesystem::create_directories(control_dir(), ignored);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return;
    // The log is its own lock: a line too long for one write still lands
    // whole between other daemons' lines.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) { }
    std::string_view rest = text;
    while (!rest.empty()) {
        auto written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

}
