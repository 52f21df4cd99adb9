/*
 * Asks the running daemons for their conversation summaries in parallel and answers, for each
 * candidate orvik, whether it replied in time and with what digest. The pool picks which ids may
 * start and holds a slot for each; a detached Reader then does one HTTP exchange, frees its slot
 * and sends the digest through a Channel. The caller collects answers until the started readers
 * have reported, their senders are gone or the deadline passes. Readers can outlive the call, so
 * they own a copy of their record and share ownership of the channel and the pool.
 */
#include "features/conversations/conversation_activity.h"
#include "common/text.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/transport.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <pthread.h>
#include <thread>
#include <tuple>

namespace quillmere::features::conversations {

namespace {

using Clock = std::chrono::steady_clock;

// A channel of reader messages: many senders, one receiver. The receiver
// stops waiting once every sender is gone.
struct Channel {
    // Guards both messages and senders; the receiver's wait condition reads the two together.
    std::mutex lock;
    std::condition_variable changed;
    // The orvik id and its digest. A message without a digest is a reader that finished but got no
    // usable answer.
    std::deque<std::pair<std::string, std::optional<std::string>>> messages;
    std::size_t senders { 0 };
};

class Sender {
public:
    explicit Sender(std::shared_ptr<Channel> channel) : m_channel(std::move(channel))
    {
        std::lock_guard hold(m_channel->lock);
        ++m_channel->senders;
    }
    // A moved-from Sender is left with a null channel, and the destructor skips it. Without that,
    // passing a Sender into a thread would lower the count more than once.
    Sender(Sender&& other) noexcept = default;
    ~Sender()
    {
        if (!m_channel)
            return;
        {
            std::lock_guard hold(m_channel->lock);
            --m_channel->senders;
        }
        // A sender that goes away without sending must also wake the receiver, which otherwise
        // would sleep until the deadline.
        m_channel->changed.notify_all();
    }
    void send(std::string id, std::optional<std::string> digest)
    {
        {
            std::lock_guard hold(m_channel->lock);
            m_channel->messages.emplace_back(std::move(id), std::move(digest));
        }
        m_channel->changed.notify_all();
    }

private:
    std::shared_ptr<Channel> m_channel;
};

// Nothing once the deadline is reached, so a caller never hands a zero or negative duration on as
// a timeout.
std::optional<Clock::duration> time_left(Clock::time_point deadline)
{
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return std::nullopt;
    return left;
}

// Read and write limits of the stream: whatever is left to the deadline.
void conversation_activity_timeouts(daemon_link::LocalIpcStream& stream, Clock::time_point deadline)
{
    stream.set_deadline(deadline);
}

struct Reader {
    daemon_link::RegistryRecord record;
    ConversationActivityRunning slot;
    Clock::time_point deadline;
    Sender sender;

    void operator()()
    {
        // Stays empty when the read fails or the answer has no data object. The message is sent
        // all the same, so the receiver can count this reader as done.
        std::optional<std::string> digest;
        if (auto answer = conversation_activity_read(record, deadline))
            digest = live_activity_digest(*answer);
        // The slot is freed before the message goes out, so whoever has received this answer finds
        // the slot free again.
        slot.release();
        sender.send(record.orvik_id.value_or(""), std::move(digest));
    }
};

// Starts one detached reader; false when no thread could be had.
bool start_reader(Reader reader)
{
    try {
        // The closure takes over the slot and the sender. If the thread cannot be created, the
        // closure is destroyed with both, which frees the slot and lowers the sender count without
        // further work here.
        std::thread thread([reader = std::move(reader)]() mutable {
            // Linux keeps 15 bytes of a thread's name.
            ::pthread_setname_np(::pthread_self(), "conv-activity");
            reader();
        });
        // Nobody joins the thread: a stalled daemon may keep it busy past the answer, and joining
        // would make the command wait for it.
        thread.detach();
        return true;
    } catch (std::system_error const&) {
        return false;
    }
}

}

std::vector<std::string> ConversationActivityPool::take(std::vector<std::string> const& ids)
{
    std::lock_guard hold(m_lock);
    // Turns are kept only for ids in this call, so the map does not grow with orviks that have
    // gone. m_running is left alone, as the reader of a missing id may still be alive.
    std::set<std::string> const given(ids.begin(), ids.end());
    std::erase_if(m_turns, [&](auto const& entry) { return !given.contains(entry.first); });

    std::set<std::string> met;
    std::vector<std::tuple<std::uint64_t, std::size_t, std::string>> keys;
    for (std::size_t position = 0; position < ids.size(); ++position) {
        auto const& id = ids[position];
        // A repeated id is considered once, at its first position, and an id whose reader is still
        // running is not started again.
        if (!met.insert(id).second || m_running.contains(id))
            continue;
        auto turn = m_turns.find(id);
        // Turn 0 stands for never started, since real turns begin at 1. Equal turns are settled by
        // position, which is unique, so the id never decides. With A to D at turns 1 to 4 and E
        // and F new, the order is E, F, A, B, C, D.
        keys.emplace_back(turn == m_turns.end() ? 0 : turn->second, position, id);
    }
    std::sort(keys.begin(), keys.end());
    auto busy = m_running.size();
    // The sizes are unsigned, so a plain subtraction would wrap to a huge number if busy were
    // above the capacity.
    auto free = m_capacity > busy ? m_capacity - busy : 0;
    if (keys.size() > free)
        keys.resize(free);

    std::vector<std::string> kept;
    for (auto& [turn, position, id] : keys) {
        // The counter goes up per started id, not per call, so ids started together keep their
        // order next time.
        m_turns[id] = ++m_turn_counter;
        m_running.insert(id);
        kept.push_back(std::move(id));
    }
    return kept;
}

void ConversationActivityPool::release(std::string const& id)
{
    std::lock_guard hold(m_lock);
    m_running.erase(id);
}

std::map<std::string, std::uint64_t> ConversationActivityPool::turns() const
{
    std::lock_guard hold(m_lock);
    return m_turns;
}

std::size_t ConversationActivityPool::running() const
{
    std::lock_guard hold(m_lock);
    return m_running.size();
}

std::shared_ptr<ConversationActivityPool> CONVERSATION_ACTIVITY_POOL()
{
    // Created on the first call and shared by later ones, which is what makes the limit hold for
    // the whole process.
    static auto pool = std::make_shared<ConversationActivityPool>();
    return pool;
}

ConversationActivityRunning::ConversationActivityRunning(std::string id, std::shared_ptr<ConversationActivityPool> pool)
    : m_id(std::move(id))
    , m_pool(std::move(pool))
{
}

void ConversationActivityRunning::release()
{
    // The exchange leaves a null pool behind, so the destructor does nothing after an explicit
    // release, and a moved-from object frees no slot. A second release could otherwise free an id
    // that had been taken again since.
    if (auto pool = std::exchange(m_pool, nullptr))
        pool->release(m_id);
}

std::optional<Json> conversation_activity_read(daemon_link::RegistryRecord const& record, Clock::time_point deadline)
{
    auto left = time_left(deadline);
    if (!left)
        return std::nullopt;
    // Lower-cased first so that "TCP" also meets the loopback check below. A missing transport, or
    // one other than tcp, is treated as uds.
    auto transport = common::to_lower_ascii(record.ipc_transport.value_or("uds"));
    if (!record.ipc_endpoint)
        return std::nullopt;
    // A TCP endpoint elsewhere than this computer is never dialled: the
    // request carries the orvik's token.
    if (transport == "tcp" && !daemon_link::loopback_ipc_endpoint(*record.ipc_endpoint))
        return std::nullopt;
    // A copy, so that the opener and the request writer both see the settled transport name and
    // not the registry's spelling.
    auto addressed = record;
    addressed.ipc_transport = transport == "tcp" ? "tcp" : "uds";
    auto stream = daemon_link::open_ipc_stream_typed_with(
        addressed, std::chrono::duration_cast<daemon_link::Duration>(*left), true);
    if (!stream || !time_left(deadline))
        return std::nullopt;
    conversation_activity_timeouts(*stream, deadline);
    if (!daemon_link::write_http_request(*stream, addressed, "GET", "/api/v1/conversation/summaries", std::nullopt,
                                         false))
        return std::nullopt;

    std::string bytes;
    std::string buffer(kActivityReadBytes, '\0');
    // The answer ends when the peer closes the stream, not by its Content-Length. The deadline is
    // checked before each read, so a daemon that trickles bytes cannot stretch the time.
    for (;;) {
        if (!time_left(deadline))
            return std::nullopt;
        conversation_activity_timeouts(*stream, deadline);
        auto got = stream->read_some(buffer.data(), buffer.size());
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        // The cap counts head and body together and is tested before appending: exactly 8388608
        // bytes pass, one more fails the read.
        if (bytes.size() + *got > kActivityAnswerCap)
            return std::nullopt;
        bytes.append(buffer.data(), *got);
    }
    if (!common::is_valid_utf8(bytes))
        return std::nullopt;
    auto split = daemon_link::split_http_response(bytes);
    if (!split || split->first < 200 || split->first > 299)
        return std::nullopt;
    auto parsed = common::parse_json(daemon_link::trim_unicode(split->second));
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> live_activity_digest(Json const& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_object())
        return std::nullopt;
    auto conversations = data->find("conversations");
    auto direct = data->find("direct");
    Json const empty = Json::array();
    // A missing or mistyped list counts as empty, so {"data":{}} still has a digest, equal to that
    // of an orvik without conversations. Likewise a direct value that is not an object counts as
    // none.
    Json const& list = conversations != data->end() && conversations->is_array() ? *conversations : empty;
    Json const* line = direct != data->end() && direct->is_object() ? &*direct : nullptr;
    return conversation_activity_digest(list, line);
}

Json conversation_activity_with(std::vector<daemon_link::RegistryRecord> const& records, ListedDigests const& listed,
                                std::shared_ptr<ConversationActivityPool> const& pool, Clock::time_point deadline)
{
    // Pointers into records, which stay valid because the vector is not changed during the call.
    // Duplicates of an id stay in both lists; take() reduces them to one reader.
    std::vector<daemon_link::RegistryRecord const*> candidates;
    std::vector<std::string> ids;
    for (auto const& record : records) {
        if (record.is_archived() || !record.orvik_id || daemon_link::is_blank_unicode(*record.orvik_id))
            continue;
        candidates.push_back(&record);
        ids.push_back(*record.orvik_id);
    }

    auto channel = std::make_shared<Channel>();
    std::size_t started = 0;
    {
        // Must be gone before the waiting starts. While it lives the sender count cannot reach
        // zero, and the receiver would not notice that the readers had ended.
        Sender own(channel);
        for (auto const& id : pool->take(ids)) {
            auto found = std::find_if(candidates.begin(), candidates.end(),
                                      [&](auto const* record) { return *record->orvik_id == id; });
            // The Reader copies the record, as the caller's vector may be gone before a detached
            // thread is done.
            Reader reader { **found, ConversationActivityRunning(id, pool), deadline, Sender(channel) };
            if (start_reader(std::move(reader)))
                ++started;
        }
    }

    std::map<std::string, std::string> digests;
    {
        std::unique_lock hold(channel->lock);
        for (std::size_t answered = 0; answered < started; ++answered) {
            // On timeout the condition is tested once more, so a message already queued is still
            // taken when the deadline has just passed.
            if (!channel->changed.wait_until(hold, deadline,
                                             [&] { return !channel->messages.empty() || channel->senders == 0; }))
                break;
            // No message and no sender left: the remaining readers ended without reporting, so
            // waiting longer brings nothing.
            if (channel->messages.empty())
                break;
            auto [id, digest] = std::move(channel->messages.front());
            channel->messages.pop_front();
            if (digest)
                digests[id] = std::move(*digest);
        }
    }

    Json rows = Json::array();
    // Rows follow the candidates, not the order of arrival, and duplicates of one id share its
    // digest. An orvik that was not started, failed or ran out of time gets the same short row.
    for (auto const* record : candidates) {
        auto const& id = *record->orvik_id;
        auto digest = digests.find(id);
        if (digest == digests.end()) {
            rows.push_back(Json { { "orvik_id", id }, { "live", false } });
            continue;
        }
        auto known = listed.find(id);
        rows.push_back(Json { { "orvik_id", id },
                              { "live", true },
                              { "digest", digest->second },
                              { "listed", known == listed.end() ? Json(nullptr) : Json(known->second) } });
    }
    return Json { { "orviks", std::move(rows) } };
}

std::expected<Json, std::string> conversation_activity_blocking()
{
    auto registry = daemon_link::read_registry(daemon_link::orvik_root_dir());
    std::vector<daemon_link::RegistryRecord> records;
    // No registry at all means no records and thus an empty list of orviks; a registry that could
    // not be read is an error.
    if (registry) {
        if (!*registry)
            return std::unexpected((*registry).error());
        records = std::move((*registry)->orviks);
    }
    auto listed = CONVERSATION_LISTED_ACTIVITY().copy();
    // Set after the registry is read, so that reading does not use up the time for the daemons.
    auto deadline = Clock::now() + kActivityDeadline;
    return conversation_activity_with(records, listed, CONVERSATION_ACTIVITY_POOL(), deadline);
}

}
