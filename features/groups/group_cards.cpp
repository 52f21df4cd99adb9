/*
 * Builds one summary card for each of a bot's rooms, up to a fixed number. The room list is read
 * first, then the rooms are worked through in batches, one thread per room, and each of those
 * starts three more threads for history, votes and broadcast. side_by_side runs both levels: it
 * joins its threads before returning and keeps answers in job order, which lets jobs hold
 * references to the caller's data. A failed or interrupted read becomes a placeholder, so one bad
 * read does not cost the card. The only shared state is the thread start hook, guarded by a mutex.
 */
#include "features/groups/group_cards.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillmere::features::groups {

namespace {

// Guards g_thread_hook, which is set by one thread and read by those that start reads.
std::mutex g_thread_hook_lock;
std::function<void()> g_thread_hook;

// Copies the hook under the lock and calls it after letting go, so a hook may itself set a new
// hook without a deadlock. It runs on the thread that is about to start another.
void thread_starting()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(g_thread_hook_lock);
        hook = g_thread_hook;
    }
    if (hook)
        hook();
}

// A placeholder answer: the empty list (or unavailable status) and why.
Json placeholder(char const* key, Json value, std::string error)
{
    Json out = Json::object();
    out[key] = std::move(value);
    out["error"] = std::move(error);
    return out;
}

// One room read on its own thread; a failed call and a worker that died
// each give that read's placeholder.
struct RoomRead {
    // The text members are bare pointers, so they must point at literals or other text that
    // outlives the read.
    char const* tool;
    Json arguments;
    char const* placeholder_key;
    Json placeholder_value;
    char const* interrupted;
};

// Runs on the worker thread and makes its own record from the bot. The placeholder carries the
// daemon's error text here; the `interrupted` text is for a job that threw.
Json read_or_placeholder(daemon_link::ProjectionBot const& bot, RoomRead const& read)
{
    auto record = daemon_link::registry_record_for_projection_bot(bot);
    auto payload = daemon_link::daemon_tool_call(record, read.tool, read.arguments, kCardReadLimit);
    if (!payload)
        return placeholder(read.placeholder_key, read.placeholder_value, payload.error());
    return std::move(*payload);
}

// A whole number in the signed 64-bit range as it stands, else 0.
std::int64_t count_of(Json const& value)
{
    // Unsigned comes first because is_number_integer() is true for unsigned values as well.
    // 9223372036854775808, one past the signed maximum, gives 0 instead of turning negative.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? static_cast<std::int64_t>(value.get<std::uint64_t>()) : 0;
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return 0;
}

// Null stands for "none", which is what read_group_card tests when it chooses the card's kind.
Json first_of(Json const& list) { return list.is_array() && !list.empty() ? list.front() : Json(nullptr); }

std::string text_or(Json const& value, char const* fallback)
{
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// A title that is present but not a string gives "open" and does not fall back to vote_id.
// {"title": "Lunch", "status": "closed"} reads: Vote "Lunch" is closed.
std::string vote_summary(Json const& vote)
{
    std::string title;
    if (vote.is_object() && vote.contains("title"))
        title = text_or(vote["title"], "open");
    else
        title = text_or(copied(vote, "vote_id"), "open");
    return "Vote \"" + title + "\" is " + text_or(copied(vote, "status"), "open") + ".";
}

std::string message_summary(Json const& latest)
{
    // Same rule as for the vote title: a `preview` that is present decides, even if it is not a
    // string, and `body` is not tried then.
    if (latest.is_object() && latest.contains("preview"))
        return text_or(latest["preview"], "Recent group activity.");
    return text_or(copied(latest, "body"), "Recent group activity.");
}

// Runs each job on a thread of its own and waits for all, in order; a job
// that throws gives `died(i)`. Fails when a thread cannot be started, after
// waiting for those that did.
template<typename Job, typename Died>
std::expected<std::vector<Json>, std::string> side_by_side(std::vector<Job>& jobs, Died died)
{
    // Declared before `threads`, so if something throws here the threads are joined first. The
    // jobs are moved into their tasks, so `jobs` cannot be run again.
    std::vector<std::future<Json>> results;
    std::vector<std::jthread> threads;
    std::optional<std::string> failure;
    for (auto& job : jobs) {
        std::packaged_task<Json()> task(std::move(job));
        // The future has to be taken before the task is moved into its thread.
        results.push_back(task.get_future());
        try {
            // Inside the try, so a hook that throws std::system_error is handled just like a
            // thread that would not start.
            thread_starting();
            threads.emplace_back(std::move(task));
        } catch (std::system_error const& error) {
            // Drops the future of the job that never ran; those left all belong to started
            // threads.
            results.pop_back();
            failure = std::string("could not start a group read: ") + error.what();
            break;
        }
    }
    // Must come before the failure return and the reads below: the jobs may refer to the caller's
    // locals, which have to outlive them.
    threads.clear(); // joins
    if (failure)
        return std::unexpected(*failure);
    std::vector<Json> out;
    for (std::size_t i = 0; i < results.size(); ++i) {
        try {
            // get() rethrows whatever the job threw, and index i still names the same job because
            // results were added in job order.
            out.push_back(results[i].get());
        } catch (...) {
            out.push_back(died(i));
        }
    }
    return out;
}

// Stands in for a whole room whose job threw. It has no group_id or name, because the callback
// that makes it does not know the room.
Json interrupted_card()
{
    Json card = Json::object();
    card["kind"] = "join";
    card["summary"] = "Group status read was interrupted.";
    card["status_source"] = kCardStatusSource;
    card["error"] = "Group status read was interrupted.";
    return card;
}

}

// Blocks until its three reads are done. The order in `reads` is fixed: answers 0, 1 and 2 are
// taken as history, votes and broadcast below.
Json read_group_card(daemon_link::ProjectionBot const& bot, Json const& room)
{
    auto group_id = plain_text(room, "group_id");
    std::vector<RoomRead> const reads = {
        { "group_history", Json { { "group_id", group_id }, { "limit", 5 } }, "entries", Json::array(),
          "Group history read was interrupted." },
        { "group_vote_list", Json { { "group_id", group_id }, { "limit", 3 } }, "votes", Json::array(),
          "Group vote read was interrupted." },
        { "group_broadcast_status", Json { { "group_id", group_id }, { "include_members", false } }, "status",
          "unavailable", "Group broadcast read was interrupted." },
    };
    std::vector<std::function<Json()>> jobs;
    // `read` is copied into the job and `bot` is held by reference, which lasts because
    // side_by_side joins before it returns.
    for (auto const& read : reads)
        jobs.push_back([&bot, read] {
            group_work_started(read.tool);
            return read_or_placeholder(bot, read);
        });
    auto answers = side_by_side(jobs, [&reads](std::size_t i) {
        return placeholder(reads[i].placeholder_key, reads[i].placeholder_value, reads[i].interrupted);
    });
    if (!answers) // no thread for a read: each read counts as interrupted
        answers = std::vector<Json> {};
    // After a failed thread start the list is empty, so this fills in all three answers, even for
    // reads that had finished. It makes the fixed indexes below valid.
    for (std::size_t i = answers->size(); i < reads.size(); ++i)
        answers->push_back(placeholder(reads[i].placeholder_key, reads[i].placeholder_value, reads[i].interrupted));
    auto const& history = (*answers)[0];
    auto const& votes = (*answers)[1];
    // Not const, so that it can be moved into the card at the end.
    auto& broadcast = (*answers)[2];

    auto entries = copied(history, "entries");
    auto latest = first_of(entries);
    auto vote = first_of(copied(votes, "votes"));
    // The broadcast placeholder has "status" and "error" but no "state", so a failed read falls
    // through to the vote or message.
    auto state = copied(broadcast, "state");
    std::string name = text_or(copied(room, "name"), "Group");

    std::string kind;
    std::string summary;
    // The first match wins: broadcast, then vote, then message, then join. State "sending" with
    // sent 4 and pending 2 gives "Broadcast sending: 4 sent, 2 pending."
    if (state.is_string() && state.get_ref<std::string const&>() != "not_found"
        && state.get_ref<std::string const&>() != "unavailable") {
        kind = "broadcast";
        summary = "Broadcast " + state.get<std::string>() + ": " + std::to_string(count_of(copied(broadcast, "sent")))
                  + " sent, " + std::to_string(count_of(copied(broadcast, "pending"))) + " pending.";
    } else if (!vote.is_null()) {
        kind = "vote";
        summary = vote_summary(vote);
    } else if (!latest.is_null()) {
        kind = "message";
        summary = message_summary(latest);
    } else {
        kind = "join";
        summary = name + " has no recent local rows.";
    }

    Json card = Json::object();
    card["group_id"] = group_id;
    card["name"] = std::move(name);
    card["kind"] = std::move(kind);
    card["summary"] = std::move(summary);
    // Counts the entries this read brought back, for which a limit of 5 was asked, and not all
    // messages in the room.
    card["count"] = entries.is_array() ? entries.size() : std::size_t(0);
    card["latest"] = std::move(latest);
    card["vote"] = std::move(vote);
    card["broadcast"] = std::move(broadcast);
    card["status_source"] = kCardStatusSource;
    return card;
}

// Replaces the earlier hook for the whole process; an empty function turns it off.
void set_group_thread_start_hook(std::function<void()> hook)
{
    std::lock_guard lock(g_thread_hook_lock);
    g_thread_hook = std::move(hook);
}

// A failed room list is still a value: no cards, with the error text beside them. The unexpected
// branch is used only when a room's thread cannot be started.
std::expected<GroupCards, std::string> read_group_cards(daemon_link::ProjectionBot const& bot)
{
    auto record = daemon_link::registry_record_for_projection_bot(bot);
    auto list = daemon_link::daemon_tool_call(record, "group_list", Json::object(), kCardReadLimit);
    if (!list)
        return GroupCards { {}, "group_list unavailable: " + list.error() };
    auto rooms = copied(*list, "groups");
    GroupCards out;
    // A "groups" that is not an array gives no cards and no error text.
    if (!rooms.is_array())
        return out;
    std::size_t const kept = std::min(rooms.size(), kCardRooms);
    // Each batch is finished before the next begins, which bounds the threads alive at once. If 7
    // rooms were kept and 3 allowed at once, the batches would be 3, 3 and 1.
    for (std::size_t start = 0; start < kept; start += kCardRoomsAtOnce) {
        std::vector<std::function<Json()>> jobs;
        for (std::size_t i = start; i < std::min(kept, start + kCardRoomsAtOnce); ++i)
            jobs.push_back([&bot, &room = rooms[i]] {
                group_work_started("group card");
                return read_group_card(bot, room);
            });
        // A room that throws costs only its own card, and the others keep their places.
        auto cards = side_by_side(jobs, [](std::size_t) { return interrupted_card(); });
        // Cards from earlier batches are dropped too, unlike in read_group_card, where a failed
        // thread start ends in placeholders.
        if (!cards)
            return std::unexpected(cards.error());
        for (auto& card : *cards)
            out.cards.push_back(std::move(card));
    }
    return out;
}

}
