/*
 * Runs the managed daemon program as a child process, reads back the JSON report from a private
 * file, and turns it into a summary, a retry time and a notice. refresh_if_due drives this: it
 * admits one caller at a time, decides from m_state whether a pass is due, takes an admission,
 * calls run_pass and stores the result. m_running is held for the whole pass but m_state_lock only
 * around m_state, so state() and take_notice() don't wait for the child.
 * publish_orvik_update_notice hands the notice on once.
 */
#include "provision/orvik_refresh.h"
#include "provision/provision_pass.h"
#include "common/env.h"
#include "common/process.h"
#include "daemon_link/strict_json.h"
#include "gateway/admission.h"
#include "platform/fs.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace quillmere::provision {

namespace fs = std::filesystem;

namespace {

// Size and modification time stand for the program's identity, so a replaced file is noticed
// without reading it.
std::optional<FileIdentity> identity_of(fs::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity { info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec };
}

// Decodes a waitpid status: a child that returned 3 gives "exit status: 3", one ended by SIGKILL
// gives "signal: 9".
std::string exit_text(int status)
{
    if (WIFEXITED(status))
        return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal: " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The bare form follows a sentence that already said "of your ORviks": subject(2, true) is "2",
// subject(2, false) is "2 of your ORviks".
std::string subject(std::size_t count, bool bare) { return bare ? std::to_string(count) : std::to_string(count) + " of your ORviks"; }

// A private folder of this user for the report: its name is unpredictable
// and the file inside is created exclusively, never through a link.
struct ReportFile {
    fs::path folder;
    fs::path path;
    // The file goes first because rmdir removes only an empty folder. An empty path means that
    // step was never reached, so there is nothing to remove.
    ~ReportFile()
    {
        if (!path.empty())
            ::unlink(path.c_str());
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }
};

}

std::expected<OrvikRefreshSummary, std::string> parse_refresh_report(std::string_view bytes)
{
    auto parsed = daemon_link::parse_json_refusing_duplicates(bytes);
    if (!parsed)
        return std::unexpected(parsed.error());
    auto const& report = *parsed;
    if (!report.is_object())
        return std::unexpected(std::string("invalid type, expected struct RefreshCliReport"));
    auto updated = report.find("updated");
    if (updated == report.end())
        return std::unexpected(std::string("missing field `updated`"));
    // A non-negative integer may be stored as signed or unsigned, so both are accepted; -1 and 5.0
    // are refused.
    if (!updated->is_number_unsigned() && !(updated->is_number_integer() && updated->get<std::int64_t>() >= 0))
        return std::unexpected(std::string("invalid type for `updated`, expected u64"));
    auto entries = report.find("entries");
    if (entries == report.end())
        return std::unexpected(std::string("missing field `entries`"));
    if (!entries->is_array())
        return std::unexpected(std::string("invalid type for `entries`, expected a sequence"));
    OrvikRefreshSummary summary;
    summary.updated = updated->get<std::uint64_t>();
    for (auto const& entry : *entries) {
        if (!entry.is_object())
            return std::unexpected(std::string("invalid type, expected struct RefreshCliEntry"));
        auto id = entry.find("orvik_id");
        auto outcome = entry.find("outcome");
        if (id == entry.end())
            return std::unexpected(std::string("missing field `orvik_id`"));
        if (outcome == entry.end())
            return std::unexpected(std::string("missing field `outcome`"));
        if (!id->is_string() || !outcome->is_string())
            return std::unexpected(std::string("invalid type, expected struct RefreshCliEntry"));
        // Any other outcome word is no error: its entry simply joins no list. A malformed entry,
        // however, rejects the whole report, including the entries already sorted.
        auto word = outcome->get<std::string>();
        if (word == "busy")
            summary.busy.push_back(id->get<std::string>());
        else if (word == "deferred")
            summary.deferred.push_back(id->get<std::string>());
        else if (word == "failed")
            summary.failed.push_back(id->get<std::string>());
    }
    return summary;
}

std::chrono::seconds refresh_backoff(std::uint32_t failures)
{
    // Waits are 120 s for zero or one failure, then 240, 480, 960, and 1800 from the fifth on,
    // where 1920 is capped. Stopping after 16 doublings keeps the product far from overflow
    // however large the count.
    std::uint64_t delay = 120;
    for (std::uint32_t step = 1; step < failures && step <= 16; ++step)
        delay *= 2;
    return std::chrono::seconds(std::min<std::uint64_t>(delay, 1800));
}

OrvikRefresher::OrvikRefresher(common::Clock const& clock, Sleeper sleep, std::chrono::seconds limit)
    : m_clock(clock), m_sleep(std::move(sleep)), m_limit(limit)
{
}

OrvikRefreshState OrvikRefresher::state() const
{
    std::lock_guard held(m_state_lock);
    return m_state;
}

std::optional<OrvikUpdateNotice> OrvikRefresher::take_notice()
{
    std::lock_guard held(m_state_lock);
    if (!m_state.pending_notice)
        return std::nullopt;
    // Copied before the reset, so each notice is handed out once. pending_attention is left as it
    // is, since it is read only together with a notice.
    OrvikUpdateNotice notice { *m_state.pending_notice, m_state.pending_attention };
    m_state.pending_notice.reset();
    return notice;
}

// The caller must already hold m_state_lock, as both calls in refresh_if_due do. The count stops
// at its maximum, because wrapping to 0 would bring back the shortest wait. The identity is kept
// so that the wait binds only this program file.
void OrvikRefresher::record_failure(FileIdentity const& identity)
{
    if (m_state.failures < UINT32_MAX)
        ++m_state.failures;
    m_state.retry_after = m_clock.steady_now() + refresh_backoff(m_state.failures);
    m_state.retry_identity = identity;
}

std::expected<OrvikRefreshSummary, std::string> OrvikRefresher::run_pass(fs::path const& managed)
{
    // Declared before the descriptors, so on every return they are closed before the file and
    // folder are removed.
    ReportFile report;
    std::string pattern = (common::system_temp_dir() / "quillmere-orvik-refresh-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, which is why `pattern` is a mutable
    // string.
    if (!::mkdtemp(pattern.data()))
        return std::unexpected("could not prepare the update report: " + std::string(std::strerror(errno)));
    report.folder = pattern;
    report.path = report.folder / ("quillmere-orvik-refresh-" + std::to_string(::getpid()) + ".json");
    int out = ::open(report.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        // errno is saved before later calls can change it. Clearing the path keeps the destructor
        // from unlinking a file that this pass did not create.
        int code = errno;
        report.path.clear();
        return std::unexpected("could not prepare the update report: " + std::string(std::strerror(code)));
    }
    platform::FileDescriptor output(out);

    // The pass is waited for below: it ends with the application too.
    platform::FileDescriptor null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    platform::FileDescriptor null_err(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_in.get() < 0 || null_err.get() < 0)
        return std::unexpected("could not start the update pass: " + std::string(std::strerror(errno)));
    common::ProcessSpec spec;
    spec.program = managed.string();
    spec.args = { "daemon", "refresh-orviks", "--json", "--budget-secs", "60" };
    auto started = common::spawn_waited_typed(spec, null_in.get(), out, null_err.get());
    // The parent's copy is closed whether or not the start worked; the report is later reopened by
    // its path.
    output.reset();
    if (!started)
        return std::unexpected("could not start the update pass: " + started.error().reason());
    pid_t const pid = *started;

    // The negative pid signals the child's process group, so its own children go too; the second
    // kill covers a child that leads no group. Waiting afterwards keeps it from staying a zombie,
    // and EINTR only means waiting again.
    auto kill_and_reap = [&] {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    };
    auto deadline = m_clock.steady_now() + m_limit;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs. The exit is looked for before the deadline, so a
        // child that finished during the last pause still counts. Time comes only from m_clock and
        // m_sleep: with a substitute clock, the sleeper must move it or the timeout is never
        // reached.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            int code = errno;
            kill_and_reap();
            return std::unexpected("could not wait for the update pass: " + std::string(std::strerror(code)));
        }
        if (m_clock.steady_now() >= deadline) {
            kill_and_reap();
            return std::unexpected("the update pass did not finish within " + std::to_string(m_limit.count()) + "s");
        }
        m_sleep(std::chrono::milliseconds(100));
    }
    // A report that can't be read becomes empty text, which fails to parse instead of passing for
    // a summary with nothing in it. The exit status is judged first, so a failed child is reported
    // as such.
    std::string bytes;
    if (auto file = platform::open_file_no_follow(report.path))
        bytes = platform::read_to_end(file->get(), 4096).value_or("");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected("the update pass failed: " + exit_text(status));
    auto summary = parse_refresh_report(bytes);
    if (!summary)
        return std::unexpected("unreadable ORvik update report: " + summary.error());
    return summary;
}

std::optional<OrvikRefreshSummary> OrvikRefresher::refresh_if_due(fs::path const& managed)
{
    // A second caller leaves at once rather than queueing. The request flag is untouched at this
    // point, so a request made meanwhile waits for a later call.
    std::unique_lock running(m_running, std::try_to_lock);
    if (!running.owns_lock())
        return std::nullopt;
    // Taken before the pass: if the program is replaced while it runs, the stored identity is the
    // old one and the next call finds a difference.
    auto identity = identity_of(managed);
    if (!identity)
        return std::nullopt;
    auto& requested_flag = orvik_refresh_requested();
    bool requested = requested_flag.load();
    {
        std::lock_guard held(m_state_lock);
        auto now = m_clock.steady_now();
        // An explicit request skips the whole due test, including the wait after a failure.
        if (!requested) {
            bool due = false;
            // The wait holds only for the same program file. After a first failure, that file is
            // not due for 120 s, but a replaced one is due at once. Outside the wait, a pass is
            // due when none has succeeded yet, something is still pending, or the file changed.
            if (m_state.retry_after && m_state.retry_identity && *m_state.retry_identity == *identity
                && now < *m_state.retry_after)
                due = false;
            else
                due = !m_state.last_summary || m_state.last_summary->pending() > 0 || !m_state.last_identity
                    || *m_state.last_identity != *identity;
            if (!due)
                return std::nullopt;
        }
    }
    // Cleared before the pass starts, so a request arriving during it sets the flag again and is
    // kept. If admission is refused, the flag is put back, since nothing was run for it.
    bool was_requested = requested_flag.exchange(false);
    std::expected<OrvikRefreshSummary, std::string> outcome;
    {
        auto admission = gateway::acquire_native_mutation_admission();
        if (!admission) {
            std::fprintf(stderr, "[provision] ORvik update pass deferred: %s\n", admission.error().c_str());
            if (was_requested || requested)
                requested_flag.store(true);
            return std::nullopt;
        }
        outcome = run_pass(managed);
    }
    std::lock_guard held(m_state_lock);
    if (!outcome) {
        std::fprintf(stderr, "[provision] ORvik update pass: %s\n", outcome.error().c_str());
        // last_summary and last_identity stay as the last successful pass left them.
        record_failure(*identity);
        return std::nullopt;
    }
    auto const& summary = *outcome;
    std::fprintf(stderr, "[provision] ORvik update pass: updated=%llu waiting=%zu deferred=%zu failed=%zu\n",
                 static_cast<unsigned long long>(summary.updated), summary.busy.size(), summary.deferred.size(),
                 summary.failed.size());
    auto pending = summary.pending();
    auto later = summary.deferred.size() + summary.failed.size();
    // An update is always announced. Pending ones alone are announced only when their count
    // changed: 2 after 2 stays silent, 3 after 2 does not. This has to run before last_summary is
    // overwritten below.
    bool compose = summary.updated > 0
        || (pending > 0 && !(m_state.last_summary && m_state.last_summary->pending() == pending));
    if (compose) {
        // With 3 updated and 1 busy the text is "Updated 3 of your ORviks to the latest version. 1
        // is busy and will update when it finishes."
        bool bare = summary.updated > 0;
        std::vector<std::string> sentences;
        if (bare)
            sentences.push_back("Updated " + std::to_string(summary.updated) + " of your ORviks to the latest version.");
        if (summary.busy.size() == 1)
            sentences.push_back(subject(1, bare) + " is busy and will update when it finishes.");
        else if (summary.busy.size() > 1)
            sentences.push_back(subject(summary.busy.size(), bare) + " are busy and will update when they finish.");
        if (later > 0)
            sentences.push_back(subject(later, bare) + " will update a little later; Quillmere will try again shortly.");
        std::string text;
        for (auto const& sentence : sentences)
            text += (text.empty() ? "" : " ") + sentence;
        // Replaces an earlier notice that nobody has taken yet. Only failed entries ask for
        // attention; busy and deferred ones don't.
        m_state.pending_notice = text;
        m_state.pending_attention = !summary.failed.empty();
    }
    m_state.last_identity = *identity;
    m_state.last_summary = summary;
    // Any update clears the wait even with some still pending, so the next call is due at once.
    // Pending work with no update counts as a failure here and lengthens the wait, though the
    // summary is still returned.
    if (pending == 0 || summary.updated > 0) {
        m_state.failures = 0;
        m_state.retry_after.reset();
    } else {
        record_failure(*identity);
    }
    return summary;
}

bool publish_orvik_update_notice(OrvikRefresher& refresher, platform::EventSink& events, Json payload)
{
    auto notice = refresher.take_notice();
    if (!notice)
        return false;
    // A string key on an array or a number would make the JSON library throw, so a payload that is
    // not an object is replaced.
    if (!payload.is_object())
        payload = Json::object();
    payload["orvik_update_notice"] = notice->text;
    payload["orvik_update_attention"] = notice->attention;
    events.emit("desktop-keepalive://changed", std::move(payload));
    return true;
}

OrvikRefresher& orvik_refresher()
{
    // One instance for the whole process, so every caller shares the same locks, wait and notice.
    static OrvikRefresher refresher(common::system_clock(),
                                    [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    return refresher;
}

std::optional<OrvikRefreshSummary> refresh_resident_orviks_if_due()
{
    return orvik_refresher().refresh_if_due(managed_agentd_path());
}

}
