/*
 * Keeps a reader thread per subscribed orvik that parses the daemon's server-sent events and
 * passes them to the page's event sink. A scheduled sync reads the registry, probes which orviks
 * serve, retires subscriptions of those that do not and ensures one for each that does. Each
 * reader thread loops over connections, pausing longer after repeated failures, until its
 * StopSignal is set. The subscription map in ProjectionLive is shared by syncs and direct calls,
 * and generation numbers keep a slow sync from ending a subscription newer than its probe.
 */
#include "daemon_link/event_stream.h"
#include "daemon_link/transport.h"
#include "common/json.h"
#include "common/pools.h"
#include "gateway/diagnostics.h"

#include <asio/post.hpp>

#include <utility>

namespace quillmere::daemon_link {

namespace {

constexpr char const* kSubscriptionsUnavailable = "event subscriptions are unavailable";

// A buffered line reader over the stream that notices a stop between reads.
class LineReader {
public:
    LineReader(LocalIpcStream& stream, StopSignal& stop) : m_stream(stream), m_stop(stop) {}

    // Bytes of the line read (0 at the end or on a stop); the line keeps its
    // line feed.
    std::expected<std::size_t, IoError> read_line(std::string& line)
    {
        line.clear();
        for (;;) {
            // Lines are cut from the buffer by moving m_start, without touching the bytes. With
            // "a\nb\nc" buffered, two calls return "a\n" and "b\n"; the third finds no feed, drops
            // the four consumed bytes and reads on after "c".
            if (auto feed = m_buffer.find('\n', m_start); feed != std::string::npos) {
                line.assign(m_buffer, m_start, feed + 1 - m_start);
                m_start = feed + 1;
                return line.size();
            }
            // Reached only when no whole line is buffered, so lines already received are still
            // returned after a stop; callers that must end sooner check the signal themselves.
            if (m_stop.stopped())
                return 0;
            if (m_start > 0) {
                m_buffer.erase(0, m_start);
                m_start = 0;
            }
            char chunk[8192];
            auto got = m_stream.read_some(chunk, sizeof chunk);
            if (!got) {
                auto kind = got.error().kind;
                // A quiet stream is not an error. Going round again brings the loop back to the
                // stop check, which is how a reader on a silent connection notices a stop.
                if (kind == ErrorKind::WouldBlock || kind == ErrorKind::TimedOut || kind == ErrorKind::Interrupted)
                    continue;
                return std::unexpected(got.error());
            }
            if (*got == 0) {
                // The end: whatever is left is the last line.
                line = m_buffer.substr(m_start);
                m_buffer.clear();
                m_start = 0;
                return line.size();
            }
            m_buffer.append(chunk, *got);
        }
    }

private:
    LocalIpcStream& m_stream;
    StopSignal& m_stop;
    std::string m_buffer;
    std::size_t m_start { 0 };
};

void emit(platform::EventSink& sink, std::string const& orvik_id, std::string const& kind, common::Json payload)
{
    // Every event has the same three keys, whether it comes from the daemon or, like "open" and
    // "connection_error", from the reader itself.
    common::Json event = common::Json::object();
    event["orvik_id"] = orvik_id;
    event["kind"] = kind;
    event["payload"] = std::move(payload);
    try {
        sink.emit(kDaemonEventName, std::move(event));
    } catch (...) {
        // A page that cannot take the event loses only that event.
    }
}

void strip_line_end(std::string& line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

// The thread holds its own record and id and shares the stop signal and flag, so it does not
// depend on the map entry staying in place. The sink is a bare pointer and must outlive the
// thread.
void reader_thread(platform::EventSink* sink, RegistryRecord record, std::string orvik_id,
                   std::shared_ptr<StopSignal> stop, std::shared_ptr<std::atomic<bool>> connected, StreamPause pause)
{
    unsigned failures = 0;
    while (!stop->stopped()) {
        auto read = read_event_stream(*sink, record, orvik_id, *stop, *connected);
        // Cleared after each connection, because read_event_stream sets the flag and leaves it set
        // on every way out.
        connected->store(false);
        if (!read) {
            common::Json payload = common::Json::object();
            payload["message"] = read.error();
            emit(*sink, orvik_id, "connection_error", std::move(payload));
            // Held at the maximum, since wrapping to 0 would bring back the shortest pause.
            failures = failures == UINT_MAX ? failures : failures + 1;
        } else {
            // A stream that opened and ended cleanly wipes out earlier failures, so the next
            // attempt follows after 500 ms.
            failures = 0;
        }
        if (pause(*stop, reconnect_pause(failures)))
            break;
    }
    connected->store(false);
}

}

// The time is counted in whole slices, so a pause of 250 ms takes three of them, about 300 ms. A
// pause of zero does not wait and only reports whether the stop is set.
bool pause_in_slices(StopSignal& stop, std::chrono::milliseconds pause)
{
    std::chrono::milliseconds elapsed { 0 };
    while (elapsed < pause) {
        if (stop.wait_for(std::chrono::milliseconds(100)))
            return true;
        elapsed += std::chrono::milliseconds(100);
    }
    return stop.stopped();
}

std::chrono::milliseconds reconnect_pause(unsigned consecutive_failures)
{
    // Capping the exponent at 5 bounds the pause at 500 * 32 = 16000 ms and keeps the shift within
    // the width of the integer.
    return std::chrono::milliseconds(500) * (1u << std::min(consecutive_failures, 5u));
}

// The records are asked one after another, so the time adds up: three daemons that each use their
// full 1000 ms hold the caller for about 3 s. An orvik that fails to answer is simply left out of
// the set.
std::set<std::string> probe_running_by_health(std::vector<std::pair<std::string, RegistryRecord>> const& records)
{
    std::set<std::string> running;
    for (auto const& [id, record] : records) {
        auto answer = request_text_with_status(record, "GET", "/healthz", std::nullopt, std::chrono::milliseconds(1000));
        if (answer && answer->first >= 200 && answer->first < 300)
            running.insert(id);
    }
    return running;
}

void emit_sse_event(platform::EventSink& sink, std::string const& orvik_id, std::optional<std::string> const& event,
                    std::optional<std::string> const& last_id, std::string const& data)
{
    common::Json payload = common::Json::object();
    payload["id"] = last_id ? common::Json(*last_id) : common::Json(nullptr);
    auto parsed = common::parse_json(data);
    // Data that parses as JSON is passed on as a value, so "42" reaches the page as a number;
    // anything else stays text.
    payload["data"] = parsed ? std::move(*parsed) : common::Json(data);
    // An event without a name is a "message", as in the server-sent events standard.
    emit(sink, orvik_id, event.value_or("message"), std::move(payload));
}

// Returns success when the stream ends or a stop arrives, and an error when connecting, the status
// line or a read fails. reader_thread relies on that difference to choose its pause.
std::expected<void, std::string> read_event_stream(platform::EventSink& sink, RegistryRecord const& record,
                                                   std::string const& orvik_id, StopSignal& stop,
                                                   std::atomic<bool>& connected)
{
    auto stream = open_ipc_stream_typed_with(record, std::chrono::milliseconds(1000), false);
    if (!stream)
        return std::unexpected(stream.error().technical_message());
    if (auto written = write_http_request(*stream, record, "GET", "/api/v1/events", std::nullopt, true); !written)
        return std::unexpected("write IPC request: " + written.error());
    LineReader reader(*stream, stop);
    std::string line;
    auto first = reader.read_line(line);
    if (!first)
        return std::unexpected("open event stream: " + first.error().message);
    strip_line_end(line);
    auto status = parse_status_line(line);
    if (!status)
        return std::unexpected(status.error());
    if (*status < 200 || *status > 299)
        return std::unexpected("event stream returned HTTP " + std::to_string(*status));
    // Set as soon as the status is 2xx, before the headers are read; clearing it is left to the
    // caller.
    connected.store(true);
    // Headers are read past without being interpreted, up to the blank line that ends them or the
    // end of the stream.
    for (;;) {
        auto got = reader.read_line(line);
        if (!got)
            return std::unexpected("read event headers: " + got.error().message);
        strip_line_end(line);
        bool blank = line.find_first_not_of(" \t") == std::string::npos;
        if (*got == 0 || blank)
            break;
    }
    emit(sink, orvik_id, "open", common::Json::object());

    std::vector<std::string> data_lines;
    std::optional<std::string> event_name;
    std::optional<std::string> last_id;
    for (;;) {
        // Needed besides the check in read_line, which would first hand out every line still
        // buffered.
        if (stop.stopped())
            return {};
        auto got = reader.read_line(line);
        if (!got)
            return std::unexpected("read event stream: " + got.error().message);
        // An event whose closing blank line never came is dropped here, not emitted half-read.
        if (*got == 0)
            return {};
        strip_line_end(line);
        if (line.empty()) {
            // A blank line completes an event only if it had data or a name, so repeated blank
            // lines and lone ids emit nothing. For example, "event: tick", "data: 1", "data: 2"
            // and a blank line give kind "tick" with the data "1\n2".
            if (!data_lines.empty() || event_name) {
                std::string data;
                for (std::size_t i = 0; i < data_lines.size(); ++i)
                    data += (i ? "\n" : "") + data_lines[i];
                emit_sse_event(sink, orvik_id, event_name, last_id, data);
                data_lines.clear();
                // last_id is deliberately not reset with the rest: it carries over to later events
                // that have no id of their own, until this connection ends.
                event_name.reset();
            }
            continue;
        }
        // A line starting with a colon is a comment in the event-stream format, often used as a
        // keep-alive.
        if (line.front() == ':')
            continue;
        // Without a colon the whole line is the field name and the value is empty, so a bare
        // "data" adds an empty data line.
        auto colon = line.find(':');
        std::string field = line.substr(0, colon);
        std::string value;
        if (colon != std::string::npos) {
            value = line.substr(colon + 1);
            // Only one space belongs to the separator: "data:  x" with two spaces keeps the value
            // " x".
            if (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
        }
        // Fields other than these three, such as "retry", are ignored.
        if (field == "event")
            event_name = value;
        else if (field == "data")
            data_lines.push_back(value);
        else if (field == "id")
            last_id = value;
    }
}

std::expected<void, std::string> ensure_event_subscription(platform::EventSink& sink, ProjectionLive& live,
                                                           RegistryRecord record, std::string const& orvik_id,
                                                           StreamPause pause)
{
    // Taking a new number on every call makes this subscription newer than any sync that read the
    // counter earlier.
    auto generation = live.subscription_generation.fetch_add(1) + 1;
    auto done = live.event_subscriptions.with([&](std::map<std::string, EventSubscription>& map) {
        if (auto found = map.find(orvik_id); found != map.end()) {
            // With the same data directory the running reader stays, along with the record it was
            // started with; only its generation is renewed.
            if (found->second.data_dir == record.data_dir) {
                found->second.generation = generation;
                return;
            }
            // A changed directory means the old reader follows the wrong daemon. Its entry must be
            // erased as well, because emplace does not replace an existing key.
            live.retire(std::move(found->second));
            map.erase(found);
        }
        EventSubscription subscription;
        subscription.stop_sender = std::make_shared<StopSignal>();
        subscription.data_dir = record.data_dir;
        subscription.connected = std::make_shared<std::atomic<bool>>(false);
        subscription.generation = generation;
        subscription.reader = std::thread(reader_thread, &sink, record, orvik_id, subscription.stop_sender,
                                          subscription.connected, std::move(pause));
        map.emplace(orvik_id, std::move(subscription));
    });
    if (!done)
        return std::unexpected(std::string(kSubscriptionsUnavailable));
    return {};
}

std::expected<void, std::string> sync_running_event_subscriptions(platform::EventSink& sink, ProjectionLive& live,
                                                                  RunningProbe probe, StreamPause pause)
{
    // Read before the registry and the probe, so it dates their answer. If it reads 7 and another
    // call subscribes during the probe, that subscription gets 8 and survives the sweep below even
    // when the probe did not list it.
    auto generation = live.subscription_generation.load();
    std::vector<std::pair<std::string, RegistryRecord>> records;
    if (auto registry = read_registry_shared(orvik_root_dir()); *registry && **registry)
        for (auto const& record : (**registry)->orviks)
            if (record.orvik_id)
                records.emplace_back(*record.orvik_id, record);
    // The liveness answer alone says which orviks run: an open stream is no
    // proof that its daemon still serves.
    std::set<std::string> running_ids;
    try {
        // With no records the probe is not called and the set stays empty, so the sweep retires
        // every subscription that is not newer than this sync.
        if (!records.empty())
            running_ids = probe(records);
    } catch (std::exception const& error) {
        // The probe could not run at all (no thread for its workers): no
        // subscription is ended on an answer nobody gave.
        return std::unexpected(std::string("liveness probe failed: ") + error.what());
    }
    auto removed = live.event_subscriptions.with([&](std::map<std::string, EventSubscription>& map) {
        for (auto it = map.begin(); it != map.end();) {
            if (!running_ids.contains(it->first) && it->second.generation <= generation) {
                live.retire(std::move(it->second));
                it = map.erase(it);
            } else {
                ++it;
            }
        }
    });
    if (!removed)
        return std::unexpected(std::string(kSubscriptionsUnavailable));
    // Runs after the sweep and outside its callback, since ensure_event_subscription enters the
    // map itself. The first failure ends the sync and leaves the remaining orviks to a later one.
    for (auto const& [id, record] : records)
        if (running_ids.contains(id))
            if (auto ensured = ensure_event_subscription(sink, live, record, id, pause); !ensured)
                return ensured;
    return {};
}

void schedule_running_event_subscription_sync(platform::EventSink& sink, ProjectionLive& live, RunningProbe probe,
                                              std::shared_future<void> not_before)
{
    bool expected = false;
    // A request made while a sync is pending is dropped, not queued.
    if (!live.subscription_sync_in_flight.compare_exchange_strong(expected, true))
        return;
    // Ends the sync for the state's destructor when the job is done with it,
    // run or dropped unrun.
    struct Ending {
        ProjectionLive* live;
        explicit Ending(ProjectionLive& state) : live(&state) {}
        // The moved-from object is emptied, so the sync is ended once, by the last holder, however
        // often the job is moved on its way to the pool.
        Ending(Ending&& other) noexcept : live(std::exchange(other.live, nullptr)) {}
        Ending& operator=(Ending&&) = delete;
        ~Ending()
        {
            if (live)
                live->end_subscription_sync();
        }
    };
    // The job refers to sink and live without owning them, so both must stay alive until it has
    // run or been dropped.
    asio::post(common::blocking_pool(), [&sink, &live, probe = std::move(probe), not_before = std::move(not_before),
                                         ending = Ending(live)] {
        // The default argument is a future without shared state, on which wait must not be called.
        if (not_before.valid())
            not_before.wait();
        auto synced = sync_running_event_subscriptions(sink, live, probe);
        if (!synced)
            gateway::diagnostic_trace("event-subscription", synced.error());
    });
}

}
