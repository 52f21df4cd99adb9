/*
 * Appends rows to a JSON-lines history, one writer at a time, and serves the route that lets a
 * test record an expiry. The route checks the binding id and then uses the same append function as
 * other callers, so its rows have the same shape and locking.
 */
#include "standin/binding_history.h"
#include "standin/store.h"
#include "standin/control.h"
#include "common/text.h"

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

// Holds the history's lock file for the life of the object; the file is the
// owner's alone, like the folder it lies in.
class HistoryLock {
public:
    explicit HistoryLock(fs::path const& data_dir)
        : m_fd(::open((data_dir / "bindings_history.jsonl.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // flock waits until the other holder lets go; a signal can interrupt that wait, so EINTR
        // tries again.
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~HistoryLock()
    {
        // Closing the descriptor also releases the flock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    HistoryLock(HistoryLock const&) = delete;
    HistoryLock& operator=(HistoryLock const&) = delete;

private:
    int m_fd;
};

}

void append_binding_history(fs::path const& data_dir, std::string const& event, std::string const& binding_id,
                            Json const& extra)
{
    Json row = Json::object();
    row["event"] = event;
    if (!binding_id.empty())
        row["binding_id"] = binding_id;
    if (extra.is_object())
        for (auto const& [key, value] : extra.items())
            row[key] = value;
    // Set after the extra members, so an "at_ms" among them cannot replace the real time.
    row["at_ms"] = now_ms();
    std::error_code ignored;
    // The folder must come first, because the lock file is created inside it.
    fs::create_directories(data_dir, ignored);
    HistoryLock lock(data_dir);
    // One write of the whole line, so a reader never meets half of it.
    auto line = common::dump_json(row) + "\n";
    int fd = ::open((data_dir / "bindings_history.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Carries on after a short write: if 60 of 100 bytes went out, the next call sends the
    // remaining 40.
    for (std::size_t done = 0; done < line.size();) {
        auto wrote = ::write(fd, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
}

bool binding_history_route(int fd, fs::path const& data_dir, std::string_view method, std::string_view target,
                           std::string const& body)
{
    // False leaves the request for another handler.
    if (method != "POST" || target != "/api/v1/standin/binding/expire")
        return false;
    auto request = common::parse_json(body);
    auto binding = request && request->is_object() ? common::string_at(*request, "binding_id") : std::nullopt;
    if (!binding || common::trim(*binding).empty()) {
        send_json_answer(fd, 400, Json { { "error", Json { { "code", "invalid_binding_id" },
                                                           { "message", "Name the binding that went quiet." } } } });
        // The route was taken even though the request was refused, so the answer is still true.
        return true;
    }
    append_binding_history(data_dir, "ttl_expire", std::string(common::trim(*binding)));
    send_json_answer(fd, 200, Json { { "expired", *binding } });
    return true;
}

}
