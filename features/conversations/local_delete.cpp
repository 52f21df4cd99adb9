#include "features/conversations/local_delete.h"
#include "features/conversations/conversation_summaries.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"

namespace quillmere::features::conversations {

std::expected<common::Json, std::string> desktop_local_delete_blocking(std::string const& orvik_id,
                                                                       std::vector<std::string> const& note_ids,
                                                                       std::vector<std::string> const& message_ids)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    common::Json body = common::Json::object();
    body["note_ids"] = note_ids;
    body["message_ids"] = message_ids;
    auto answer = daemon_link::request_json(*record, "POST", "/api/v1/local-delete", common::dump_json(body),
                                            std::chrono::seconds(6));
    if (!answer)
        return std::unexpected(answer.error());
    CONVERSATION_SUMMARIES_CACHE().empty();
    return std::move(*answer);
}

}
