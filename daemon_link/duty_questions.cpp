/*
 * Asks many daemons for one number each from a single thread, driving non-blocking sockets from
 * one poll loop. Each Question is a small state machine that connects, writes and reads, going as
 * far as its socket allows at every step; begin opens the socket, so it has to run before advance.
 * Steps that end go through the settle lambda, which stores an answered figure and frees the place
 * for the next question. A failure of any kind shows only as nullopt in the result.
 */
#include "daemon_link/duty_questions.h"
#include "daemon_link/transport.h"
#include "common/secret.h"
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace quillmere::daemon_link {

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::string_view kDutyPath = "/api/v1/owner-line/duty";
// A Unix socket whose accept queue is full refuses a non-blocking connect
// at once; it is tried again after this pause until its limit passes, as a
// blocking connect would have waited.
constexpr std::chrono::milliseconds kConnectRetry { 2 };

// A socket closed when dropped.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    // Leaves -1 behind, so the moved-from object does not close a descriptor that now has a new
    // owner.
    Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        // The old descriptor goes to the other object and is closed when that one is destroyed.
        // When settle moves the last question over a finished one, the finished socket is thus
        // closed by the pop_back that follows.
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd { -1 };
};

// One question in flight: its socket and how far its exchange has come.
class Question {
public:
    enum class Stage { Connecting, Writing, Reading };
    enum class Step { Pending, Failed, Answered };

    Question(std::size_t index, Steady::time_point deadline) : m_index(index), m_deadline(deadline) {}

    std::size_t index() const { return m_index; }
    Steady::time_point deadline() const { return m_deadline; }
    bool retrying_connect() const { return m_retry_connect; }
    std::optional<std::uint64_t> figure() const { return m_figure; }

    // The events to wait for; 0 while a refused connect waits to try again.
    short events() const
    {
        if (m_retry_connect)
            return 0;
        return m_stage == Stage::Reading ? POLLIN : POLLOUT;
    }
    int fd() const { return m_socket.get(); }

    // Opens the socket and starts the connect.
    Step begin(RegistryRecord const& record)
    {
        // A record without a transport counts as "uds", and any word other than "tcp" is treated
        // as a Unix socket path too.
        m_tcp = common::to_lower_ascii(record.ipc_transport.value_or("uds")) == "tcp";
        if (!record.ipc_endpoint)
            return Step::Failed;
        auto const& endpoint = *record.ipc_endpoint;
        if (m_tcp) {
            auto address = loopback_ipc_endpoint(endpoint);
            if (!address)
                return Step::Failed;
            m_address = *address;
        } else {
            sockaddr_un local {};
            // An equal size is refused as well, because the copy below includes the terminating
            // null. With Linux's 108-byte sun_path the longest path that fits has 107 characters.
            if (endpoint.size() >= sizeof local.sun_path)
                return Step::Failed;
            local.sun_family = AF_UNIX;
            std::memcpy(local.sun_path, endpoint.c_str(), endpoint.size() + 1);
            std::memcpy(&m_address.storage, &local, sizeof local);
            m_address.length = sizeof local;
        }
        m_socket = Socket(::socket(m_address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd() < 0)
            return Step::Failed;
        return connect(record);
    }

    // Carries the exchange on as far as the socket lets it without waiting.
    Step advance(RegistryRecord const& record, short revents)
    {
        switch (m_stage) {
        case Stage::Connecting:
            // A refused connect has no events to wait for, so this retry must come before the
            // revents test, which would leave it pending until its deadline.
            if (m_retry_connect)
                return connect(record);
            if (!revents)
                return Step::Pending;
            {
                // Readiness only says that the connect has finished, not that it succeeded;
                // SO_ERROR holds the outcome.
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                    return Step::Failed;
            }
            return connected(record);
        case Stage::Writing:
            return write();
        case Stage::Reading:
            return read();
        }
        return Step::Failed;
    }

private:
    Step connect(RegistryRecord const& record)
    {
        m_stage = Stage::Connecting;
        m_retry_connect = false;
        if (::connect(fd(), reinterpret_cast<sockaddr const*>(&m_address.storage), m_address.length) == 0)
            return connected(record);
        // In both cases the kernel carries on with the connect, so calling it again is not needed:
        // poll reports the socket writable when it is done.
        if (errno == EINPROGRESS || errno == EINTR)
            return Step::Pending;
        // Only a Unix socket is tried again after EAGAIN; the same error on TCP fails the
        // question.
        if (!m_tcp && errno == EAGAIN) {
            m_retry_connect = true;
            return Step::Pending;
        }
        return Step::Failed;
    }

    Step connected(RegistryRecord const& record)
    {
        auto request = http_request_bytes(fd(), m_tcp, record, "POST", kDutyPath, std::string_view("{}"), false);
        if (!request)
            return Step::Failed;
        m_request = std::move(*request);
        m_stage = Stage::Writing;
        return write();
    }

    Step write()
    {
        auto bytes = m_request.expose();
        // m_sent outlives the call, so a partial send resumes where it stopped: after 100 of 300
        // bytes the next call starts at byte 100.
        while (m_sent < bytes.size()) {
            auto sent = ::send(fd(), bytes.data() + m_sent, bytes.size() - m_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Step::Pending;
            if (sent <= 0)
                return Step::Failed;
            m_sent += static_cast<std::size_t>(sent);
        }
        // The request is held as a secret and is dropped as soon as its last byte is handed to the
        // kernel. The view in bytes must not be used after this.
        m_request.clear();
        m_stage = Stage::Reading;
        return read();
    }

    Step read()
    {
        char buffer[16384];
        for (;;) {
            auto got = ::recv(fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Step::Pending;
            if (got < 0)
                return Step::Failed;
            // The peer closing its side marks the end of the answer; no length header is
            // consulted, so a connection left open runs into the deadline instead.
            if (got == 0)
                return answered();
            // Checked before the append, so m_answer never grows past kMaxAnswerBytes; an answer
            // of exactly that size is still accepted.
            if (m_answer.size() + static_cast<std::size_t>(got) > kMaxAnswerBytes)
                return Step::Failed;
            m_answer.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // The whole answer is in: the same checks as any JSON request.
    Step answered()
    {
        if (!common::is_valid_utf8(m_answer))
            return Step::Failed;
        auto split = split_http_response(m_answer);
        if (!split || split->first < 200 || split->first > 299)
            return Step::Failed;
        auto parsed = parse_json_with_reason(common::trim(split->second));
        if (!parsed)
            return Step::Failed;
        // The figure may be nullopt even here: well-formed JSON without a usable duty_sessions
        // still counts as answered.
        m_figure = duty_figure(*parsed);
        return Step::Answered;
    }

    std::size_t m_index;
    Steady::time_point m_deadline;
    Socket m_socket;
    bool m_tcp { false };
    Stage m_stage { Stage::Connecting };
    bool m_retry_connect { false };
    SocketAddress m_address;
    common::Secret m_request;
    std::size_t m_sent { 0 };
    std::string m_answer;
    std::optional<std::uint64_t> m_figure;
};

}

// For example, {"duty_sessions": 3} gives 3, while -1, 2.5, "3", a missing key or an answer that
// is not an object gives nullopt. The signed branch takes non-negative values that the JSON object
// happens to hold as signed.
std::optional<std::uint64_t> duty_figure(common::Json const& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    auto found = answer.find("duty_sessions");
    if (found == answer.end())
        return std::nullopt;
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

// The result has one entry per record, not per asked index, and every index in asked must be below
// records.size().
std::vector<std::optional<std::uint64_t>> ask_duty_questions(std::vector<RegistryRecord> const& records,
                                                             std::vector<std::size_t> const& asked,
                                                             Steady::time_point window_end,
                                                             std::chrono::milliseconds limit,
                                                             common::Clock const& clock)
{
    std::vector<std::optional<std::uint64_t>> figures(records.size());
    std::vector<Question> open;
    open.reserve(std::min(asked.size(), kDutyQuestionsInFlight));
    std::size_t next = 0;
    // Returns true when the question at this position was removed. The last question then takes
    // its place, so positions are not stable across a call and a forward loop must look at the
    // same index again.
    auto settle = [&](std::size_t at, Question::Step step) {
        if (step == Question::Step::Pending)
            return false;
        if (step == Question::Step::Answered)
            figures[open[at].index()] = open[at].figure();
        open[at] = std::move(open.back());
        open.pop_back();
        return true;
    };
    auto start_more = [&] {
        while (next < asked.size() && open.size() < kDutyQuestionsInFlight) {
            if (clock.steady_now() >= window_end) {
                // Skips all remaining questions for good, so later calls start nothing and the
                // loop ends once the open ones settle.
                next = asked.size();
                return;
            }
            auto index = asked[next++];
            open.emplace_back(index, Steady::now() + limit);
            // A connect can fail at once; settling it here frees the place within the same pass,
            // so dead endpoints do not use up places in flight.
            settle(open.size() - 1, open.back().begin(records[index]));
        }
    };

    start_more();
    std::vector<pollfd> waits;
    while (!open.empty()) {
        auto now = Steady::now();
        // The index advances only when nothing was removed, since settling moves another question
        // into this position.
        for (std::size_t i = 0; i < open.size();)
            if (now >= open[i].deadline())
                settle(i, Question::Step::Failed);
            else
                ++i;
        if (open.empty()) {
            start_more();
            continue;
        }
        auto soonest = std::min_element(open.begin(), open.end(), [](Question const& a, Question const& b) {
                           return a.deadline() < b.deadline();
                       })->deadline();
        // Rounded up so that poll does not return just short of the deadline and spin: 0.4 ms left
        // becomes a wait of 1 ms, not 0.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(soonest - now);
        waits.clear();
        for (auto const& question : open) {
            // poll ignores a negative descriptor, so a question waiting to retry keeps its entry
            // and waits[i] still belongs to open[i].
            waits.push_back(pollfd { question.events() ? question.fd() : -1, question.events(), 0 });
            if (question.retrying_connect())
                wait = std::min(wait, kConnectRetry);
        }
        // An interrupted poll leaves the revents at their initial 0, so the walk below then only
        // retries refused connects. Any other error gives up on the open questions and returns the
        // figures gathered so far.
        if (::poll(waits.data(), waits.size(), static_cast<int>(std::max<long long>(wait.count(), 0))) < 0
            && errno != EINTR)
            break;
        // Walked from the back, so a question settled and replaced by the
        // last one never skips a question not yet looked at.
        for (std::size_t i = open.size(); i-- > 0;) {
            auto revents = waits[i].revents;
            if (revents || open[i].retrying_connect())
                settle(i, open[i].advance(records[open[i].index()], revents));
        }
        start_more();
    }
    return figures;
}

}
