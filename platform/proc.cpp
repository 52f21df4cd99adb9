#include "platform/proc.h"

#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace quillmere::platform {

namespace {

// Reads a small /proc file whole. /proc files report a size of 0, so read
// until the end instead of trusting fstat.
std::optional<std::string> read_proc_file(std::string const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > (1u << 20))
            break; // a command line is capped far below this
    }
    ::close(fd);
    return out;
}

// Field 22 of /proc/<pid>/stat. The second field is the command name in
// parentheses and may itself hold spaces and ')', so counting starts after
// the last ')'.
std::optional<std::string> stat_field(std::string_view stat, int field)
{
    auto close = stat.rfind(')');
    if (close == std::string_view::npos || field < 3)
        return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    int index = 2;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == ' ')
            ++pos;
        if (pos >= rest.size())
            break;
        auto end = rest.find(' ', pos);
        if (end == std::string_view::npos)
            end = rest.size();
        ++index;
        if (index == field) {
            auto token = common::trim(rest.substr(pos, end - pos));
            if (token.empty())
                return std::nullopt;
            return std::string(token);
        }
        pos = end;
    }
    return std::nullopt;
}

}

std::optional<std::string> process_start_ticks(pid_t pid)
{
    auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return std::nullopt;
    auto ticks = stat_field(*stat, 22);
    if (!ticks)
        return std::nullopt;
    unsigned long long value = 0;
    auto [ptr, ec] = std::from_chars(ticks->data(), ticks->data() + ticks->size(), value);
    if (ec != std::errc {} || ptr != ticks->data() + ticks->size())
        return std::nullopt;
    return std::to_string(value);
}

std::optional<std::string> process_start_identity(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    std::string const base = "/proc/" + std::to_string(pid);
    // The start time is read on both sides of the command line, so a command
    // line read from a process that replaced ours under the same id is never
    // paired with our start time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto before = process_start_ticks(pid);
        if (!before)
            return std::nullopt;
        auto cmdline = read_proc_file(base + "/cmdline");
        if (!cmdline)
            return std::nullopt;
        auto after = process_start_ticks(pid);
        if (!after)
            return std::nullopt;
        if (*before != *after)
            continue;
        std::replace(cmdline->begin(), cmdline->end(), '\0', ' ');
        return "linux:" + *before + ":" + common::sha256_hex(common::trim(*cmdline));
    }
    return std::nullopt;
}

bool process_exists(pid_t pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) == 0)
        return true;
    return errno != ESRCH;
}

bool process_is_zombie(pid_t pid)
{
    if (pid <= 0)
        return false;
    auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    auto state = stat_field(*stat, 3);
    return state && (*state == "Z" || *state == "X");
}

std::vector<pid_t> list_process_ids()
{
    std::vector<pid_t> ids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return ids;
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pid_t value = 0;
        auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
        if (ec == std::errc {} && ptr == name.data() + name.size() && value > 0)
            ids.push_back(value);
    }
    ::closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}
