// HTTP over the local IPC stream: writing a request, reading the status
// line and splitting the answer, and the request helpers every caller of
// the daemon's routes goes through.

#include "daemon_link/transport.h"
#include "common/files.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "gateway/diagnostics.h"

#include <algorithm>
#include <charconv>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmere::daemon_link {

// Carries one request and its answer over a local stream and turns the result into one of several
// error styles. The central path is exchange: it opens the stream, writes the request, reads to
// the end of the answer and splits off the body, in that order, and tags a failure with the step
// it came from. The plain helpers flatten that failure to a string, while the system helpers map
// it to a runtime category and a fixed user message. No state is kept between requests, since each
// exchange opens its own stream. The request bytes are complete before the first write, so a
// failure to build them sends nothing.
std::expected<void, IoError> write_http_request_typed(LocalIpcStream& stream, RegistryRecord const& record,
                                                      std::string_view method, std::string_view path,
                                                      std::optional<std::string_view> body, bool stream_mode)
{
    auto message = http_request_bytes(stream.fd(), stream.is_tcp(), record, method, path, body, stream_mode);
    if (!message)
        return std::unexpected(message.error());
    return stream.write_all(message->expose());
}

// Same write for callers that handle plain string errors: the error kind is dropped and only its
// message survives, behind a prefix naming the step.
std::expected<void, std::string> write_http_request(LocalIpcStream& stream, RegistryRecord const& record,
                                                    std::string_view method, std::string_view path,
                                                    std::optional<std::string_view> body, bool stream_mode)
{
    auto written = write_http_request_typed(stream, record, method, path, body, stream_mode);
    if (!written)
        return std::unexpected("write IPC request: " + written.error().message);
    return {};
}

// Takes the second whitespace-separated word as the status, so "HTTP/1.1 204 No Content" gives
// 204. The first word is not checked, and the reason phrase may be missing. The result is bounded
// by 16 bits, not by the range of real HTTP statuses, so callers must judge the value themselves.
std::expected<std::uint16_t, std::string> parse_status_line(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // Stops after two words, so the length of the reason phrase costs nothing. Leading and
    // repeated whitespace is skipped.
    while (at < line.size() && words.size() < 2) {
        while (at < line.size() && is_space(line[at]))
            ++at;
        auto start = at;
        while (at < line.size() && !is_space(line[at]))
            ++at;
        // Trailing whitespace leaves an empty span here, which must not count as a word: "HTTP/1.1
        // " has to fail as a line with one word.
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    if (words.size() < 2)
        return std::unexpected("invalid HTTP status line: " + daemon_link::quoted(line));
    auto digits = words[1];
    // One leading plus sign is accepted, so "+200" reads as 200. A lone "+" leaves no digits and
    // is refused just below; a minus sign fails the digit test.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::unexpected(std::string(words[1].empty() ? "invalid HTTP status: cannot parse integer from empty string"
                                                            : "invalid HTTP status: invalid digit found in string"));
    unsigned long value = 0;
    bool too_large = false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::unexpected(std::string("invalid HTTP status: invalid digit found in string"));
        // Accumulation stops once the value passes 65535, so a digit run of any length cannot
        // overflow. The loop still goes on, because a bad character later on takes precedence:
        // "70000x" is reported as an invalid digit, "70000" as too large.
        if (!too_large) {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            too_large = value > 65535;
        }
    }
    if (too_large)
        return std::unexpected(std::string("invalid HTTP status: number too large to fit in target type"));
    return static_cast<std::uint16_t>(value);
}

namespace {

// The status and where the body starts.
std::expected<std::pair<std::uint16_t, std::size_t>, std::string> http_head(std::string_view answer)
{
    // The offset returned is where the body begins. For "HTTP/1.1 200 OK", CRLF CRLF and "{}", the
    // separator is at 15, the width is 4 and the body starts at 19. Apart from the status line,
    // the head is not interpreted.
    std::size_t separator = answer.find("\r\n\r\n");
    std::size_t width = 4;
    // Bare line feeds are accepted as a fallback. The width must change along with the separator,
    // or the body would lose its first two characters.
    if (separator == std::string_view::npos) {
        separator = answer.find("\n\n");
        width = 2;
    }
    if (separator == std::string_view::npos)
        return std::unexpected(std::string("daemon response had no HTTP body"));
    auto head = answer.substr(0, separator);
    // When the head is only a status line, find gives npos and substr then takes the whole head.
    auto line = head.substr(0, head.find('\n'));
    // The cut at the line feed leaves the carriage return of a CRLF ending on the line, so it is
    // removed here.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    auto status = parse_status_line(line);
    if (!status)
        return std::unexpected(status.error());
    return std::pair { *status, separator + width };
}

// The same split keeping the answer's own buffer for its body: a long answer
// is not held twice.
std::expected<std::pair<std::uint16_t, std::string>, std::string> split_http_response_in_place(std::string answer)
{
    auto head = http_head(answer);
    if (!head)
        return std::unexpected(head.error());
    // The offset was computed against this same buffer, so it has to be used before anything else
    // changes the string. Erasing shifts the body to the front without a second allocation.
    answer.erase(0, head->second);
    return std::pair { head->first, std::move(answer) };
}

}

// For callers that only hold a view: the body is copied out, so the result does not depend on the
// lifetime of the answer.
std::expected<std::pair<std::uint16_t, std::string>, std::string> split_http_response(std::string_view answer)
{
    auto head = http_head(answer);
    if (!head)
        return std::unexpected(head.error());
    return std::pair { head->first, std::string(answer.substr(head->second)) };
}

// Daemon answers are outside input: the common reader bounds their nesting,
// reads every byte (a NUL ends nothing) and stays linear in their size.
std::expected<Json, std::string> parse_json_with_reason(std::string_view text)
{
    return common::parse_json_with_reason(text);
}

std::expected<Json, std::string> read_daemon_answer(std::string_view body)
{
    // Surrounding whitespace is dropped before parsing. An empty body is not treated as null here
    // but goes to the parser like any other text.
    auto parsed = parse_json_with_reason(common::trim(body));
    if (!parsed)
        return std::unexpected("parse daemon response: " + parsed.error());
    return std::move(*parsed);
}

namespace {

// What is filled depends on the step: open is set for Open, io carries the error for Write and
// Read, and Split has neither. The text is set for every step, so the plain helpers can return it
// without looking at the step.
struct ExchangeFailure {
    enum class Step { Open, Write, Read, Split };
    Step step;
    std::optional<LocalIpcOpenError> open;
    IoError io;
    std::string text; // the plain family's failure text
};

std::expected<std::pair<std::uint16_t, std::string>, ExchangeFailure> exchange(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit, bool no_vacancy_probe)
{
    using Step = ExchangeFailure::Step;
    // The limit holds for each read and each write, as set on the stream,
    // and the exchange as a whole ends by its bound: an answer that keeps
    // arriving slowly is read to its end, one that trickles on without end
    // is not waited for.
    auto ends = std::chrono::steady_clock::now() + exchange_bound(limit);
    auto stream = open_ipc_stream_typed_with(record, limit, no_vacancy_probe);
    if (!stream)
        return std::unexpected(ExchangeFailure { Step::Open, stream.error(), {}, stream.error().technical_message() });
    stream->set_deadline(ends);
    if (auto written = write_http_request_typed(*stream, record, method, path, body, false); !written)
        return std::unexpected(ExchangeFailure { Step::Write, std::nullopt, written.error(), "write IPC request: " + written.error().message });
    // The body is whatever arrived by the end of the stream, so the split must wait until reading
    // has finished.
    auto answer = stream->read_to_end();
    if (!answer)
        return std::unexpected(ExchangeFailure { Step::Read, std::nullopt, answer.error(), "read IPC response: " + answer.error().message });
    // The answer is moved in, which lets the split reuse its buffer; it must not be read after
    // this.
    auto split = split_http_response_in_place(std::move(*answer));
    if (!split)
        return std::unexpected(ExchangeFailure { Step::Split, std::nullopt, {}, split.error() });
    return std::move(*split);
}

// The whole 2xx range counts, so 204 is a success and a redirect such as 304 is not.
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}

Duration exchange_bound(Duration limit) { return limit * 3; }

// Returns the body of a 2xx answer as received, neither trimmed nor checked to be JSON. For any
// other status the body is discarded and the error names only the number.
std::expected<std::string, std::string> request_json_text(RegistryRecord const& record, std::string_view method,
                                                          std::string_view path, std::optional<std::string_view> body,
                                                          Duration limit)
{
    auto answer = exchange(record, method, path, body, limit, false);
    if (!answer)
        return std::unexpected(answer.error().text);
    auto& [status, text] = *answer;
    if (!is_success(status))
        return std::unexpected("daemon returned HTTP " + std::to_string(status));
    return std::move(text);
}

std::expected<Json, std::string> request_json(RegistryRecord const& record, std::string_view method, std::string_view path,
                                              std::optional<std::string_view> body, Duration limit)
{
    auto text = request_json_text(record, method, path, body, limit);
    if (!text)
        return std::unexpected(text.error());
    return read_daemon_answer(*text);
}

// An error here means the exchange itself failed. A 404 or 500 is returned as a value with its
// body, so the caller has to check the status.
std::expected<std::pair<std::uint16_t, std::string>, std::string> request_text_with_status(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit)
{
    auto answer = exchange(record, method, path, body, limit, false);
    if (!answer)
        return std::unexpected(answer.error().text);
    return std::move(*answer);
}

std::expected<std::pair<std::uint16_t, Json>, std::string> request_json_with_status(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit)
{
    auto answer = exchange(record, method, path, body, limit, false);
    if (!answer)
        return std::unexpected(answer.error().text);
    auto parsed = parse_json_with_reason(common::trim(answer->second));
    // A body that does not parse becomes null instead of an error, so the status still reaches the
    // caller. The caller cannot tell this from a body that is literally null.
    return std::pair { answer->first, parsed ? std::move(*parsed) : Json(nullptr) };
}

std::expected<Json, std::string> request_json_with_daemon_message(RegistryRecord const& record, std::string_view method,
                                                                  std::string_view path,
                                                                  std::optional<std::string_view> body, Duration limit)
{
    auto answer = exchange(record, method, path, body, limit, false);
    if (!answer)
        return std::unexpected(answer.error().text);
    auto& [status, text] = *answer;
    // The status is judged before the body is parsed as a result, so a refusal that is not JSON
    // still yields a message naming its status.
    if (!is_success(status))
        return std::unexpected(daemon_response_error_message(status, text));
    return read_daemon_answer(text);
}

namespace {

// The parsed value together with the text it came from, so one request function can serve both the
// JSON and the text callers.
struct SystemAnswer {
    Json value;
    std::string text;
};

std::expected<SystemAnswer, RuntimeSurfaceError> request_system_answer(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit, bool no_vacancy_probe, common::Clock const& clock)
{
    using C = RuntimeFailureCategory;
    using Step = ExchangeFailure::Step;
    // Splits each failure in two: the technical detail goes to the diagnostic trace, and the
    // caller gets a category with a fixed sentence that holds none of that detail.
    auto fail = [&](std::string const& logged, C category, char const* message) {
        gateway::diagnostic_trace("runtime-acquisition", logged);
        return std::unexpected(RuntimeSurfaceError::make(category, message, clock));
    };
    constexpr char const* kNotRunning = "The local service is not running.";
    constexpr char const* kCrashed = kServiceStoppedMidRequest;
    constexpr char const* kNoPermission = "Quillmere does not have permission to use the local service.";

    auto answer = exchange(record, method, path, body, limit, no_vacancy_probe);
    if (!answer) {
        auto const& failure = answer.error();
        switch (failure.step) {
        case Step::Open: {
            // Dereferenced without a test because exchange sets open whenever the step is Open; a
            // new Open failure must keep doing so.
            auto const& open = *failure.open;
            auto logged = "connect: " + failure.text;
            using Shape = LocalIpcOpenError::Shape;
            // The shape is tested before stage and kind, so an unusable address is reported as bad
            // input and not as a service that is down.
            if (open.shape == Shape::MissingEndpoint || open.shape == Shape::InvalidTcpEndpoint)
                return fail(logged, C::InvalidInput, "Quillmere could not read the local service address.");
            if (open.shape == Shape::PortVacant)
                return fail(logged, C::NotRunning, kNotRunning);
            // Within the connect stage, a missing or refusing endpoint means not running, and
            // other errors apart from permission mean unreachable. The same kinds at another stage
            // fall through to the crash category below.
            if (open.stage == "connect") {
                if (open.kind == ErrorKind::NotFound || open.kind == ErrorKind::ConnectionRefused)
                    return fail(logged, C::NotRunning, kNotRunning);
                if (open.kind == ErrorKind::PermissionDenied)
                    return fail(logged, C::Permission, kNoPermission);
                return fail(logged, C::Unreachable, "The local service is not reachable yet.");
            }
            if (open.kind == ErrorKind::PermissionDenied)
                return fail(logged, C::Permission, kNoPermission);
            return fail(logged, C::RuntimeCrash, kCrashed);
        }
        case Step::Write:
            // Every failed write is a crash to the caller, a refused peer
            // (another account's socket or port, refused before the token
            // leaves) included: the category is what decides a start.
            return fail("write request: " + failure.text, C::RuntimeCrash, kCrashed);
        case Step::Read:
            // A socket whose receive timeout expires can report would-block instead of timed-out,
            // so both kinds count as a slow answer and not as a crash.
            if (failure.io.kind == ErrorKind::WouldBlock || failure.io.kind == ErrorKind::TimedOut)
                return fail("read response timed out (" + std::string(error_kind_name(failure.io.kind)) + "): " + failure.io.message,
                            C::TransportTimeout, "The local service is taking longer than usual to answer.");
            return fail("read response: " + failure.io.message, C::RuntimeCrash, kCrashed);
        case Step::Split:
            return fail(failure.text, C::RuntimeCrash, kCrashed);
        }
    }
    auto& [status, text] = *answer;
    // Parsing comes before the status check because the HTTP error is built from the parsed body.
    // As a result, a 500 with a body that is not JSON is reported as a crash, not as an HTTP
    // error.
    auto parsed = parse_json_with_reason(common::trim(text));
    if (!parsed)
        return fail("parse response: " + parsed.error(), C::RuntimeCrash, kCrashed);
    if (!is_success(status))
        return std::unexpected(RuntimeSurfaceError::from_http(status, *parsed, clock));
    return SystemAnswer { std::move(*parsed), std::move(text) };
}

}

std::expected<Json, RuntimeSurfaceError> request_system_json_typed_with(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit, bool no_vacancy_probe, common::Clock const& clock)
{
    auto answer = request_system_answer(record, method, path, body, limit, no_vacancy_probe, clock);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return std::move(answer->value);
}

// Gives the daemon's own text, without a round trip through the parsed value, so key order and
// number spelling stay as sent. It has still been parsed once, so text that is not JSON never gets
// this far.
std::expected<std::string, RuntimeSurfaceError> request_system_text_typed_with(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit, bool no_vacancy_probe, common::Clock const& clock)
{
    auto answer = request_system_answer(record, method, path, body, limit, no_vacancy_probe, clock);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return std::string(common::trim(answer->text));
}

// Keeps the categorised mapping and its fixed sentences but passes on only the message, so callers
// cannot branch on the kind of failure.
std::expected<Json, std::string> request_system_json(RegistryRecord const& record, std::string_view method,
                                                     std::string_view path, std::optional<std::string_view> body,
                                                     Duration limit)
{
    auto answer = request_system_json_typed_with(record, method, path, body, limit, false);
    if (!answer)
        return std::unexpected(answer.error().message);
    return std::move(*answer);
}

// Picks the most specific text in an error body: error.message, then error as a string, then hint,
// then message. For {"error":{"code":7},"hint":"Retry"} the error object has no message, so the
// result is "Retry". Anything unusable gives the fallback with the status number.
std::string daemon_response_error_message(std::uint16_t status, std::string_view body)
{
    auto fallback = "daemon returned HTTP " + std::to_string(status);
    auto parsed = parse_json_with_reason(common::trim(body));
    if (!parsed)
        return fallback;
    // Points into parsed, so parsed has to stay alive and unchanged until the text is copied out
    // at the end.
    Json const* chosen = nullptr;
    if (parsed->is_object() && parsed->contains("error")) {
        auto const& error = (*parsed)["error"];
        if (error.is_object() && error.contains("message") && error["message"].is_string())
            chosen = &error["message"];
        else if (error.is_string())
            chosen = &error;
    }
    // The test on chosen keeps the order of preference: hint is tried only when error gave
    // nothing, and message only when hint did not either.
    for (char const* key : { "hint", "message" })
        if (!chosen && parsed->is_object() && parsed->contains(key) && (*parsed)[key].is_string())
            chosen = &(*parsed)[key];
    if (!chosen)
        return fallback;
    auto trimmed = common::trim(chosen->get_ref<std::string const&>());
    // Blankness is tested after the choice is made, so a chosen text of only spaces leads to the
    // fallback and not to the next key.
    return trimmed.empty() ? fallback : std::string(trimmed);
}

// The order of keys is the order of preference, and the first one that yields a text wins. With no
// match the result is an empty string, so a caller cannot tell a missing field from an empty one.
std::string string_field(Json const& value, std::vector<std::string_view> const& keys)
{
    for (auto key : keys)
        if (auto text = common::string_at(value, key))
            return *text;
    return {};
}

}
