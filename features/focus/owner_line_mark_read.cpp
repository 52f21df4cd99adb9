/*
 * Moves the owner line's read cursor on one orvik's daemon: it checks the optional time, finds the
 * registry record, sends the request and wraps the answer with the orvik id. Each step returns
 * early on failure, so a bad time reaches no daemon.
 */
#include "features/focus/owner_line_mark_read.h"
#include "common/clock.h"
#include "features/conversations/conversation_summaries.h"
#include "features/conversations/mark_read.h"
#include "daemon_link/registry.h"

namespace quillmere::features::focus {

std::expected<common::Json, std::string> desktop_owner_line_mark_read_blocking(std::string const& orvik_id,
                                                                               std::optional<std::int64_t> read_at,
                                                                               common::Clock const& clock)
{
    // Stays an empty object when no time is given. A given time is in seconds, hence the clock's
    // milliseconds divided by 1000 below.
    common::Json body = common::Json::object();
    if (read_at) {
        // Checked before anything is resolved or sent: a time far ahead
        // would hide every later message of the line.
        if (!conversations::read_time_in_range(*read_at, clock.unix_ms() / 1000))
            return std::unexpected(std::string(kOwnerLineBadReadTime));
        body["read_at"] = *read_at;
    }
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto answer = conversations::legacy_mark_read_request(*record, "/api/v1/owner-line/mark-read",
                                                          common::dump_json(body));
    // A failed request leaves before the summaries cache is reached.
    if (!answer)
        return std::unexpected(answer.error());
    conversations::CONVERSATION_SUMMARIES_CACHE().empty();
    common::Json out = common::Json::object();
    // The record's own id wins over the caller's when it has one.
    out["orvik_id"] = record->orvik_id.value_or(orvik_id);
    out["result"] = std::move(*answer);
    return out;
}

}
