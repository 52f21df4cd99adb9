/*
 * Carries one HTTP exchange with an orvik's daemon over its IPC stream and sorts the end of it
 * into lost, refused or answered. Control runs from exchange through transfer, which moves the
 * bytes, to settle, which judges status and body; owner_line_answer then flattens the result into
 * one JSON object. owner_line_request returns the raw result, while focus_owner_request_until adds
 * members and reports to the gateway diagnostics. The read and write entry points look up the
 * registry record first and differ in time limit and in the thread they run on.
 */
#include "features/focus/owner_route.h"
#include "common/text.h"
#include "daemon_link/transport.h"
#include "gateway/diagnostics.h"
#include "gateway/runners.h"

#include <algorithm>

namespace quillmere::features::focus {

namespace {

using common::Json;
using Clock = std::chrono::steady_clock;

// Shared by the check before the write in transfer and the check before each read in read_until;
// the prefix put before it tells which one ended the exchange.
constexpr char kDeadlineReached[] = "Collaboration catalog read deadline reached";
constexpr std::size_t kReadPiece = 4096;

// What differs between the two clients: the words of their read and parse
// failures, and whether a caller's deadline paces the read.
struct ExchangeWords {
    // Used only without a caller's deadline, since read_until words its own failures.
    char const* read_prefix;
    // Goes before the parser's reason when a 2xx body is not valid JSON.
    char const* parse_prefix;
};

// A 2xx body parsed, anything else refused, a broken exchange lost. The
// status rides along for the diagnostics line.
OwnerLineResult settle(std::uint16_t status, std::string const& body, char const* parse_prefix)
{
    // The raw body is kept beside the parsed refusal because focus_owner_request_until later reads
    // the "detail" object from it. Redirects and 1xx replies count as refused too.
    if (status < 200 || status > 299)
        return OwnerLineRefused { status, owner_line_refusal(status, body), body };
    // An empty 2xx body gets no special case here: it goes to the parser like any other, and a
    // parse failure makes the exchange lost although the status was a success.
    auto parsed = daemon_link::parse_json_with_reason(common::trim(body));
    if (!parsed)
        return OwnerLineLost { parse_prefix + parsed.error() };
    return std::move(*parsed);
}

// Reads the reply in pieces of at most 4096 bytes, re-arming the stream's
// deadline before each, and never past the link's answer cap.
std::expected<std::string, std::string> read_until(daemon_link::LocalIpcStream& stream, Clock::time_point deadline)
{
    std::string bytes;
    char piece[kReadPiece];
    for (;;) {
        // Checked on every turn, so a daemon that keeps sending small pieces cannot carry the loop
        // past the deadline.
        if (deadline <= Clock::now())
            return std::unexpected(std::string("set IPC read deadline: ") + kDeadlineReached);
        stream.set_deadline(deadline);
        auto got = stream.read_some(piece, sizeof piece);
        if (!got)
            return std::unexpected("read IPC response: " + got.error().message);
        // Zero bytes mark the end of the stream, the only way out of the loop that leads to a
        // reply.
        if (*got == 0)
            break;
        // Tested before appending, so the buffer never grows past the cap; a reply of exactly the
        // cap is accepted.
        if (bytes.size() + *got > daemon_link::kMaxAnswerBytes)
            return std::unexpected("read IPC response: the daemon's answer is larger than "
                                   + std::to_string(daemon_link::kMaxAnswerBytes) + " bytes");
        bytes.append(piece, *got);
    }
    // Checked on the whole reply and not on each piece, because a character of several bytes may
    // be split between two reads.
    if (!common::is_valid_utf8(bytes))
        return std::unexpected(std::string("decode IPC response: stream did not contain valid UTF-8"));
    return bytes;
}

// Opens, writes and reads one exchange; the stream is closed on return.
// Connecting, each write and each read end by `timeout` of their own, so a
// daemon that begins late and sends its answer in slow pieces is still read
// whole. The exchange as a whole ends by the daemon link's bound of that
// limit, so one that trickles without end holds nobody; a caller's deadline
// ends it sooner, and then no sooner than now plus `timeout` either.
std::expected<std::string, std::string> transfer(daemon_link::RegistryRecord const& record, std::string_view method,
                                                 std::string_view route, std::string_view body,
                                                 std::chrono::milliseconds timeout,
                                                 std::optional<Clock::time_point> deadline, ExchangeWords words)
{
    // Taken before connecting, so the time spent on the connection counts against the whole
    // exchange. The clock is steady, so a change of the wall clock does not move the end.
    auto const started = Clock::now();
    // With a timeout of 4 s, a caller's deadline 1 s away ends the exchange after 1 s, and one 10
    // s away ends it after 4 s. Without a deadline the link's bound applies instead of the timeout
    // itself.
    auto ends = deadline ? std::min(*deadline, started + timeout) : started + daemon_link::exchange_bound(timeout);
    auto stream = daemon_link::open_ipc_stream_typed_with(record, timeout, false);
    if (!stream)
        return std::unexpected(stream.error().technical_message());
    // Connecting may have used up the time. Stopping here means that the request is not written.
    if (deadline && ends <= Clock::now())
        return std::unexpected(std::string("set IPC deadline: ") + kDeadlineReached);
    stream->set_deadline(ends);
    if (auto written = daemon_link::write_http_request(*stream, record, method, route, body, false); !written)
        return std::unexpected(written.error());
    // Only a paced exchange reads in pieces; the other reads to the end under the deadline set
    // above, with the same cap on the answer.
    if (deadline)
        return read_until(*stream, ends);
    auto read = stream->read_to_end(daemon_link::kMaxAnswerBytes);
    if (!read)
        return std::unexpected(words.read_prefix + read.error().message);
    return std::move(*read);
}

// A failure in moving the bytes or in splitting the reply gives OwnerLineLost. That can happen
// after the request was written, so a lost exchange does not prove that the daemon did nothing.
OwnerLineResult exchange(daemon_link::RegistryRecord const& record, std::string_view method, std::string_view route,
                         std::string_view body, std::chrono::milliseconds timeout,
                         std::optional<Clock::time_point> deadline, ExchangeWords words)
{
    auto reply = transfer(record, method, route, body, timeout, deadline, words);
    if (!reply)
        return OwnerLineLost { reply.error() };
    auto split = daemon_link::split_http_response(*reply);
    if (!split)
        return OwnerLineLost { split.error() };
    return settle(split->first, split->second, words.parse_prefix);
}

// Returns a pointer into `body`, so the parsed value must outlive it. Null covers a body that is
// no object, a missing "error" and an "error" of another type, such as a plain text.
Json const* error_object(Json const& body)
{
    if (!body.is_object())
        return nullptr;
    auto found = body.find("error");
    return found != body.end() && found->is_object() ? &*found : nullptr;
}

std::string outcome_word(Json const& answer)
{
    auto found = answer.find("outcome");
    return found != answer.end() && found->is_string() ? found->get<std::string>() : "unknown";
}

// The owner-route diagnostics line of a failed exchange.
std::string failure_note(std::string_view route, std::string const& orvik_id, Json const& answer,
                         std::optional<std::uint16_t> status)
{
    // A refusal with status 409, code "busy" and no reason on route /x of orvik a1 reads: POST /x
    // for a1: refused: HTTP 409 code busy reason none can_retry false.
    auto outcome = outcome_word(answer);
    auto head = "POST " + std::string(route) + " for " + orvik_id + ": " + outcome;
    if (outcome == "transport_lost") {
        auto found = answer.find("error");
        std::string error = found != answer.end() && found->is_string() ? found->get<std::string>() : "";
        // The compared length, 24, is that of the phrase, so it matches as a prefix and whatever
        // follows it is left out of the line. Change both together.
        if (error.compare(0, 24, "invalid HTTP status line") == 0)
            error = "the reply was not an HTTP answer";
        return head + ": " + error;
    }
    // The answer is const, so each member is tested with contains before it is read by name.
    auto code = answer.contains("code") ? answer["code"] : Json(nullptr);
    auto reason = answer.contains("reason") && answer["reason"].is_string() && !answer["reason"].get<std::string>().empty()
        ? answer["reason"].get<std::string>()
        : std::string("none");
    bool can_retry = answer.contains("can_retry") && answer["can_retry"].is_boolean() && answer["can_retry"].get<bool>();
    bool missing = answer.contains("route_missing") && answer["route_missing"] == Json(true);
    return head + ": HTTP " + (status ? std::to_string(*status) : std::string("unknown")) + " code "
        + (code.is_string() ? code.get<std::string>() : common::dump_json(code)) + " reason " + reason + " can_retry "
        + (can_retry ? "true" : "false") + (missing ? " (route missing)" : "");
}

}

OwnerLineRefusal owner_line_refusal(std::uint16_t status, std::string_view body)
{
    OwnerLineRefusal refusal;
    refusal.code = nullptr;
    // Built from status and body before any parsing here, so the refusal has its message even when
    // the body is not JSON.
    refusal.message = daemon_link::daemon_response_error_message(status, body);
    auto parsed = common::parse_json(common::trim(body));
    if (!parsed || !parsed->is_object() || !parsed->contains("error"))
        return refusal;
    // An error that is no object carries no members: the defaults stand.
    auto const* error = error_object(*parsed);
    if (!error)
        return refusal;
    // Code is kept whatever its type, while reason and can_retry are taken only with the right
    // type. For example {"error": {"code": 7, "can_retry": "yes"}} gives code 7, an empty reason
    // and can_retry false.
    if (auto code = error->find("code"); code != error->end())
        refusal.code = *code;
    if (auto reason = error->find("reason"); reason != error->end() && reason->is_string())
        refusal.reason = reason->get<std::string>();
    if (auto retry = error->find("can_retry"); retry != error->end() && retry->is_boolean())
        refusal.can_retry = retry->get<bool>();
    return refusal;
}

OwnerLineAnswer owner_line_answer(OwnerLineResult const& result)
{
    Json answer = Json::object();
    if (auto const* lost = std::get_if<OwnerLineLost>(&result)) {
        answer["outcome"] = "transport_lost";
        answer["error"] = lost->error;
    } else if (auto const* value = std::get_if<Json>(&result)) {
        // A daemon's object is copied whole and a list such as [1, 2] becomes "data". The outcome
        // is written afterwards, so an "outcome" sent by the daemon cannot pass for this one.
        if (value->is_object())
            answer = *value;
        else
            answer["data"] = *value;
        answer["outcome"] = "answered";
    } else {
        // The one alternative left in the variant, so this get cannot meet another type.
        auto const& refusal = std::get<OwnerLineRefused>(result).refusal;
        answer["outcome"] = refusal.reason == "client_operation_conflict" ? "conflict" : "refused";
        answer["code"] = refusal.code;
        answer["reason"] = refusal.reason;
        answer["message"] = refusal.message;
        answer["can_retry"] = refusal.can_retry;
    }
    return answer;
}

OwnerLineResult owner_line_request(daemon_link::RegistryRecord const& record, std::string_view method,
                                   std::string_view route, std::string_view body, std::chrono::milliseconds timeout)
{
    return exchange(record, method, route, body, timeout, std::nullopt,
                    { "read IPC response: ", "parse daemon response: " });
}

OwnerLineAnswer focus_owner_request_until(daemon_link::RegistryRecord const& record, std::string const& orvik_id,
                                          std::string_view route, Json const& body, std::chrono::milliseconds timeout,
                                          std::optional<Clock::time_point> deadline)
{
    // The result is held in a variable because status, error code and raw body are still needed
    // after the answer is built.
    auto result = exchange(record, "POST", route, common::dump_json(body), timeout, deadline,
                           { "read Focus response: ", "parse Focus response: " });
    // These three stay at their defaults unless the daemon refused, so a lost exchange has no
    // status and gains neither extra member.
    std::optional<std::uint16_t> status;
    bool route_missing = false;
    std::optional<Json> detail;
    if (auto const* refused = std::get_if<OwnerLineRefused>(&result)) {
        status = refused->status;
        // A 404 whose body names no error code comes from a daemon that does
        // not know the route at all; one with a code refuses through it.
        route_missing = refused->status == 404 && refused->refusal.code.is_null();
        if (auto parsed = common::parse_json(common::trim(refused->body)))
            if (auto const* error = error_object(*parsed))
                if (auto found = error->find("detail"); found != error->end() && found->is_object())
                    detail = *found;
    }
    auto answer = owner_line_answer(result);
    // Added before failure_note runs, which reads this member to write its "(route missing)"
    // ending.
    if (route_missing)
        answer["route_missing"] = true;
    if (detail)
        answer["detail"] = *detail;
    answer["orvik_id"] = orvik_id;
    // Success and failure are reported under the same source, route and orvik, so both speak of
    // the same entry.
    if (answer["outcome"] == "answered")
        gateway::read_failure_cleared("owner-route", route, orvik_id);
    else
        gateway::note_read_failure("owner-route", route, orvik_id, failure_note(route, orvik_id, answer, status));
    return answer;
}

// An error means only that the record was not found. A refused or lost write comes back as a
// value, so the caller must read "outcome" before taking the write as done.
std::expected<Json, std::string> focus_owner_write(std::string const& orvik_id, std::string_view route,
                                                  Json const& body)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    return focus_owner_request_until(*record, orvik_id, route, body, kOwnerWriteLimit);
}

// Takes its arguments by value and moves them into the task, because the work may run after the
// caller's own strings are gone. As with the write, only a failed record lookup becomes an error.
void focus_owner_read(std::string orvik_id, std::string route, Json body, platform::Reply reply)
{
    gateway::desktop_blocking(
        "focus read",
        [orvik_id = std::move(orvik_id), route = std::move(route),
         body = std::move(body)]() -> std::expected<Json, std::string> {
            auto record = daemon_link::record_for_orvik(orvik_id);
            if (!record)
                return std::unexpected(record.error());
            return focus_owner_request_until(*record, orvik_id, route, body, kOwnerReadLimit);
        },
        std::move(reply));
}

}
