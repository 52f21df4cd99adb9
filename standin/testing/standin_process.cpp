#include "standin/testing/standin_process.h"
#include "standin/control.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/process.h"
#include "common/testing/temp_home.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmere::standin::testing {

std::filesystem::path standin_binary()
{
    if (std::getenv("QUILLMERE_BIN_DIR"))
        return quillmere::testing::bin_dir() / "quillmere-agentd";
    // Test binaries live in <build>/bin/tests, the stand-in in <build>/bin.
    std::error_code error;
    // The link names the running program. For build/bin/tests/x the loop looks in build/bin/tests
    // first and then in build/bin; if the link cannot be read or neither holds the binary,
    // bin_dir() decides.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        for (auto folder : { self.parent_path(), self.parent_path().parent_path() })
            if (std::filesystem::is_regular_file(folder / "quillmere-agentd", error))
                return folder / "quillmere-agentd";
    }
    return quillmere::testing::bin_dir() / "quillmere-agentd";
}

std::filesystem::path control_dir() { return standin::control_dir(); }

void write_script(Json const& script)
{
    std::filesystem::create_directories(control_dir());
    (void)common::write_file_atomically(control_dir() / "script.json", common::dump_json(script));
    // The file belongs to the script just replaced, so it goes with it. Removing a file that does
    // not exist is no error.
    std::filesystem::remove(control_dir() / "rule-uses.json");
}

std::vector<Json> read_log(std::optional<std::string> kind)
{
    std::vector<Json> out;
    auto text = common::read_file(control_dir() / "log.jsonl");
    if (!text)
        return out;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        // A last line without a newline is read as well: end becomes the text's size, and start
        // then passes it and ends the loop.
        if (end == std::string::npos)
            end = text->size();
        // A line that does not parse, such as one only half written, is skipped and the rest is
        // still read.
        if (auto line = common::parse_json(std::string_view(*text).substr(start, end - start)))
            if (!kind || common::string_at(*line, "kind") == *kind)
                out.push_back(*line);
        start = end + 1;
    }
    return out;
}

// Polls up to 3000 times with 10 ms between, so it waits at least 30 s before giving up. It then
// returns an empty vector, which the caller has to check before using the first line.
std::vector<Json> read_log_once_there(std::string const& kind)
{
    auto lines = read_log(kind);
    for (int i = 0; i < 3000 && lines.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = read_log(kind);
    }
    return lines;
}

namespace {

// When a running process began, in Unix milliseconds, from /proc.
std::optional<std::int64_t> started_at_ms(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The start time is the 22nd field; the name before it may hold spaces.
    auto name_end = text.rfind(')');
    std::ifstream uptime_file("/proc/uptime");
    double uptime_s = 0;
    if (name_end == std::string::npos || !(uptime_file >> uptime_s))
        return std::nullopt;
    // Skipping the parenthesis and the space puts the stream at field 3, so twenty reads end with
    // field 22 in `field`. A shorter line fails the stream and yields no time.
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) { }
    if (!fields)
        return std::nullopt;
    auto ticks = std::stoll(field);
    auto const per_second = ::sysconf(_SC_CLK_TCK);
    // Boot time is now minus the uptime, and the ticks count from boot. At 100 ticks a second,
    // 12345 ticks are 123450 ms after it; multiplying before dividing keeps the part below a
    // second.
    auto boot_ms = common::system_clock().unix_ms() - static_cast<std::int64_t>(uptime_s * 1000);
    return boot_ms + ticks * 1000 / per_second;
}

}

// The system may give a logged pid to a new process once the old one is gone. The writer of a line
// must have started before it wrote, so a process that started later is another one and is left
// alone.
bool kill_logged_process(Json const& line)
{
    auto pid = static_cast<pid_t>(common::integer_at(line, "pid").value_or(0));
    auto written = common::integer_at(line, "at_ms");
    // The pid must be positive, because kill treats zero and negative numbers as process groups.
    auto started = pid > 0 && written ? started_at_ms(pid) : std::nullopt;
    // A second's slack for the two clocks.
    if (!started || *started > *written + 1000)
        return false;
    // The negative pid addresses the whole group, which takes the process's children along. When
    // that fails, as it does if no group has this id, the process alone is killed.
    return ::kill(-pid, SIGKILL) == 0 || ::kill(pid, SIGKILL) == 0;
}

void write_registry(std::vector<Json> const& records, std::optional<std::string> default_orvik)
{
    Json registry = Json::object();
    registry["schema_version"] = 2;
    if (default_orvik)
        registry["default_orvik"] = *default_orvik;
    registry["orviks"] = records;
    std::filesystem::create_directories(standin::orvik_root());
    (void)common::write_file_atomically(standin::orvik_root() / "orviks.json", common::dump_json(registry));
}

std::expected<std::unique_ptr<StandinDaemon>, std::string> StandinDaemon::start(StandinOptions options)
{
    std::unique_ptr<StandinDaemon> daemon(new StandinDaemon());
    daemon->m_orvik_id = options.orvik_id;
    daemon->m_tcp = options.tcp;
    daemon->m_data_dir = options.data_dir.value_or(standin::orvik_root() / "bots" / options.orvik_id);
    std::filesystem::create_directories(daemon->m_data_dir);
    // Without a token no file is written, and one already in the data folder stays.
    if (!options.token.empty())
        (void)common::write_file_atomically(daemon->m_data_dir / "ipc-token", options.token + "\n");

    common::ProcessSpec spec;
    spec.program = standin_binary().string();
    spec.args = { "serve", "--watchdog", "--log-file", (daemon->m_data_dir / "logs" / "agentd.log").string() };
    spec.cwd = daemon->m_data_dir;
    // Port 0 lets the system pick a free port, which is why the endpoint is taken from the log and
    // not from this setting.
    spec.set_env = {
        { "QUILLMERE_DATA_DIR", daemon->m_data_dir.string() },
        { "QUILLMERE_ORVIK_ID", options.orvik_id },
        { "QUILLMERE_IPC_TRANSPORT", options.tcp ? "tcp" : "uds" },
        { "QUILLMERE_IPC_ADDR", options.tcp ? "127.0.0.1:0" : (daemon->m_data_dir / "agentd.sock").string() },
    };
    // A variable the caller gives replaces the default of the same name.
    for (auto const& pair : options.env) {
        std::erase_if(spec.set_env, [&](auto const& set) { return set.first == pair.first; });
        spec.set_env.push_back(pair);
    }
    auto pid = common::spawn_detached(spec);
    if (!pid)
        return std::unexpected(pid.error());
    // From here on, a return that drops the daemon also stops the child through the destructor.
    daemon->m_pid = *pid;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto const& line : read_log("listening")) {
            // The log can hold "listening" lines of other daemons, so only the pid tells which one
            // is this child's.
            if (common::integer_at(line, "pid") == *pid) {
                daemon->m_endpoint = common::string_at(line, "endpoint").value_or("");
                return daemon;
            }
        }
        int status = 0;
        if (::waitpid(*pid, &status, WNOHANG) == *pid) {
            // waitpid has reaped the child, so its pid may be reused; clearing it keeps the
            // destructor from signalling a stranger.
            daemon->m_pid = -1;
            return std::unexpected(std::string("the stand-in daemon exited before it listened"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::unexpected(std::string("the stand-in daemon did not listen within 10 s"));
}

Json StandinDaemon::registry_record() const
{
    Json record = Json::object();
    record["orvik_id"] = m_orvik_id;
    record["display_name"] = "Stand-in " + m_orvik_id;
    record["data_dir"] = m_data_dir.string();
    record["ipc_transport"] = m_tcp ? "tcp" : "uds";
    record["ipc_endpoint"] = m_endpoint;
    return record;
}

void StandinDaemon::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    // Zero means the child is still running. Its pid or an error ends the loop; after 3 s the
    // child is killed, and the blocking wait then reaps it so that no zombie remains.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
}

StandinDaemon::~StandinDaemon() { stop(); }

// Sends the request's bytes as given and returns what comes back until the peer closes. The limit
// applies to each receive and not to the whole exchange, so a peer that keeps sending can hold the
// call longer.
std::string bare_exchange(std::string const& socket_path, std::string_view request, std::chrono::milliseconds limit)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return "connect failed";
    }
    auto ms = limit.count();
    // Splits the limit into seconds and microseconds: 2500 ms becomes 2 and 500000. A limit of 0
    // sets no timeout at all.
    timeval wait { static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000) };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[1 << 16];
    for (;;) {
        auto got = ::recv(fd, buffer, sizeof buffer, 0);
        // A close, a timeout and an error all end the reading alike, and the caller gets the bytes
        // received so far.
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

}
