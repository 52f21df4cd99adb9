/*
 * Decides whether a daemon is alive by opening its endpoint, sending one GET and looking at the
 * first bytes of the reply. daemon_ipc_reachable does the input and output, and
 * daemon_liveness_of_answer turns bytes or an error into a verdict, whether the error came from
 * writing or from reading. Connecting failures and endpoints of another account end the probe
 * before a verdict is formed.
 */
#include "runtime/health_probe.h"
#include "gateway/diagnostics.h"

namespace quillmere::runtime {

using daemon_link::ErrorKind;

LivenessVerdict daemon_liveness_of_answer(std::expected<std::string_view, ErrorKind> const& answer)
{
    if (!answer) {
        // These kinds mean the other side closed or dropped the connection. Anything else, a
        // timeout included, leaves open that the daemon is alive but slow, so it counts as Busy.
        switch (answer.error()) {
        case ErrorKind::ConnectionReset:
        case ErrorKind::ConnectionAborted:
        case ErrorKind::NotConnected:
        case ErrorKind::BrokenPipe:
        case ErrorKind::UnexpectedEof:
            return LivenessVerdict::Stopped;
        default:
            return LivenessVerdict::Busy;
        }
    }
    auto bytes = *answer;
    // A successful read of zero bytes is the end of the stream: the peer closed without answering.
    if (bytes.empty())
        return LivenessVerdict::Stopped;
    // Too short to hold "HTTP/", yet something did send it, so "HTT" gives Busy and not Stopped.
    if (bytes.size() < 5)
        return LivenessVerdict::Busy;
    // The status code plays no part: a 503 reply begins with "HTTP/" too and counts as Answered.
    return bytes.substr(0, 5) == "HTTP/" ? LivenessVerdict::Answered : LivenessVerdict::Busy;
}

bool daemon_ipc_reachable(daemon_link::RegistryRecord const& record)
{
    auto stream = daemon_link::open_ipc_stream_typed_with(record, std::chrono::milliseconds(500), false);
    if (!stream)
        return false;
    // An endpoint another account holds refuses every request before a
    // byte is written: this orvik's daemon is not serving there.
    if (!daemon_link::ipc_peer_is_ours(*stream)) {
        gateway::diagnostic_trace("runtime-acquisition",
                                  "liveness: the endpoint belongs to another account \xE2\x80\x94 treating this service as "
                                  "stopped");
        return false;
    }
    LivenessVerdict verdict;
    // A failed write is judged like a failed read: a broken pipe means Stopped, a timeout Busy. No
    // read is attempted after it.
    if (auto written = daemon_link::write_http_request_typed(*stream, record, "GET", "/healthz", std::nullopt, false);
        !written) {
        verdict = daemon_liveness_of_answer(std::unexpected(written.error().kind));
    } else {
        // One short read is enough, since the verdict looks at the first five bytes; the rest of
        // the reply is left unread.
        char buffer[32] = {};
        auto got = stream->read_some(buffer, sizeof buffer);
        verdict = got ? daemon_liveness_of_answer(std::string_view(buffer, *got))
                      : daemon_liveness_of_answer(std::unexpected(got.error().kind));
    }
    if (verdict == LivenessVerdict::Busy)
        gateway::diagnostic_trace("runtime-acquisition",
                                  "liveness: the endpoint accepted the connection but did not answer in time \xE2\x80\x94 "
                                  "treating this service as busy, not stopped");
    else if (verdict == LivenessVerdict::Stopped)
        gateway::diagnostic_trace("runtime-acquisition",
                                  "liveness: the endpoint accepted the connection and then hung up without answering "
                                  "\xE2\x80\x94 treating this service as stopped");
    // Busy counts as reachable, so a slow daemon is not mistaken for one that needs starting.
    return verdict != LivenessVerdict::Stopped;
}

}
