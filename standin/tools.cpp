/*
 * Answers one JSON-RPC tool request by trying a chain of handlers in turn and wrapping the first
 * answer found. A scripted rule comes first, then the two-turn tools, then the area handlers, each
 * of which returns an empty optional when the tool is not its own. Two-turn tools share state
 * through the pending file in the orvik's data folder: first_turn stores the arguments under a new
 * id, and a later "confirm" call takes that entry off and runs the commit step. Both change the
 * file under the same ControlLock, so a confirmation settles at most once.
 */
#include "standin/tools.h"
#include "standin/store.h"
#include "standin/backup.h"
#include "standin/feedback.h"
#include "standin/control.h"
#include "standin/role_card.h"
#include "standin/skills.h"
#include "standin/skill_updates.h"
#include "standin/templates.h"
#include "standin/pairing.h"
#include "standin/groups.h"
#include "standin/group_files.h"
#include "standin/messages.h"
#include "standin/transfers.h"
#include "standin/quarantine.h"
#include "standin/sharing.h"
#include "common/files.h"
#include "common/text.h"

#include <functional>
#include <map>

namespace quillmere::standin {

namespace {

// The caller's id is echoed so it can pair the answer with its request; a request without one gets
// null. Callers then add either "result" or "error".
Json envelope(Json const& request)
{
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    answer["id"] = request.contains("id") ? request["id"] : Json(nullptr);
    return answer;
}

Json text_result(Json const& request, std::string text, bool is_error)
{
    Json answer = envelope(request);
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::move(text);
    answer["result"] = Json::object();
    answer["result"]["content"] = Json::array({ item });
    // The key is left out on success rather than written as false, so a reader must treat its
    // absence as success.
    if (is_error)
        answer["result"]["isError"] = true;
    return answer;
}

// The payload travels as JSON text inside the content item, not as a nested object, so the
// receiver parses twice: first the envelope, then the "text" string.
Json payload_result(Json const& request, Json const& payload, bool is_error = false)
{
    return text_result(request, common::dump_json(payload), is_error);
}

Json rpc_error(Json const& request, int code, std::string message)
{
    Json answer = envelope(request);
    answer["error"] = Json::object();
    answer["error"]["code"] = code;
    answer["error"]["message"] = std::move(message);
    return answer;
}

// How a two-turn tool words its waiting and its settled state.
struct TwoTurnWords {
    char const* key;
    char const* waiting;
    char const* settled;
};

// Doubles as the test for a built-in two-turn tool and as the source of its wording.
// transfer_accept and quarantine_release are left out on purpose: tool_answer must first look
// whether their target exists, and an entry here would open a confirmation without that look.
std::optional<TwoTurnWords> built_in_two_turn(std::string const& tool)
{
    if (tool == "skill_content_write" || tool == "skill_catalog_import_confirm")
        return TwoTurnWords { "state", "awaiting_user_confirmation", "completed" };
    if (tool == "orvik_template_apply_confirm")
        return TwoTurnWords { "status", "pending_confirmation", "applied" };
    if (tool == "orvik_template_import_confirm")
        return TwoTurnWords { "status", "pending_confirmation", "accepted" };
    return std::nullopt;
}

std::filesystem::path pending_path(ToolContext const& context) { return context.data_dir / "standin-pending.json"; }

// An absent, unparsable or non-object file reads as no pending confirmations, so a confirm then
// answers "unknown_pending_confirmation" instead of failing.
Json read_pending(ToolContext const& context)
{
    if (auto text = common::read_file(pending_path(context)))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            return *parsed;
    return Json::object();
}

// Stores what confirm needs later, then answers with the waiting state. A tool without wording of
// its own, such as a scripted one or transfer_accept, uses "state" with
// "awaiting_user_confirmation" and later "completed".
Json first_turn(ToolContext const& context, std::string const& tool, Json const& arguments, Json resupply)
{
    auto words = built_in_two_turn(tool).value_or(TwoTurnWords { "state", "awaiting_user_confirmation", "completed" });
    if (!resupply.is_array())
        resupply = Json::array();
    auto id = "pc-" + common::random_hex(8);
    {
        // The lock spans the read and the write: two first turns at once would otherwise both
        // start from the same file, and the later write would drop the other's entry.
        ControlLock lock;
        auto pending = read_pending(context);
        Json entry = Json::object();
        entry["tool"] = tool;
        entry["arguments"] = arguments;
        entry["resupply_args_on_confirm"] = resupply;
        // The wording is stored with the entry, so confirm can settle it without looking the tool
        // up again.
        entry["state_key"] = words.key;
        entry["settled"] = words.settled;
        pending[id] = entry;
        (void)common::write_file_atomically(pending_path(context), common::dump_json(pending));
    }
    Json payload = Json::object();
    payload[words.key] = words.waiting;
    payload["pending_confirmation_id"] = id;
    payload["resupply_args_on_confirm"] = resupply;
    payload["summary"] = "The stand-in waits for the owner's confirmation of " + tool + ".";
    return payload;
}


// Second turn of a two-turn tool. It checks the id, the user's words and the resupplied arguments,
// removes the entry, and only then commits with the arguments of the first turn, not those sent
// now.
Json confirm(ToolContext const& context, Json const& arguments)
{
    auto id = common::string_at(arguments, "pending_confirmation_id");
    if (!id)
        return refusal("invalid_arguments", "pending_confirmation_id is required.");
    if (!common::string_at(arguments, "user_response_text"))
        return refusal("invalid_arguments", "user_response_text is required.");
    // Held until the function returns, so the commit steps below run under it too. A commit that
    // takes a lock of its own, as transfer_accept_committed does, nests it inside this one; keep
    // that order.
    ControlLock lock;
    auto pending = read_pending(context);
    if (!pending.contains(*id))
        return refusal("unknown_pending_confirmation", "That confirmation is no longer pending.");
    Json entry = pending[*id];
    // With "offer_id" to be resupplied and "o1" stored, a confirm carrying "o2" or no offer_id is
    // refused. The refusal comes before the erase, so the entry stays pending and a corrected
    // confirm can still settle it. A listed key that the first turn did not carry is refused as
    // well.
    for (auto const& name : entry["resupply_args_on_confirm"]) {
        if (!name.is_string())
            continue;
        auto key = name.get<std::string>();
        if (!arguments.contains(key) || !entry["arguments"].contains(key) || arguments[key] != entry["arguments"][key])
            return refusal("resupply_mismatch", "The confirmation must carry " + key + " again, unchanged.");
    }
    // Removed before the commit runs, so the id is used up even when the commit answers
    // "not_found". The entry was copied above because this erase destroys the stored one.
    pending.erase(*id);
    (void)common::write_file_atomically(pending_path(context), common::dump_json(pending));
    if (entry["tool"] == "skill_catalog_import_confirm")
        return skill_import_committed(context.data_dir, entry["arguments"]);
    if (entry["tool"] == "transfer_accept")
        return transfer_accept_committed(context.data_dir, entry["arguments"]);
    if (entry["tool"] == "quarantine_release")
        return quarantine_release_committed(context.data_dir, entry["arguments"]);
    if (entry["tool"] == "skill_content_write")
        return skill_content_committed(context.data_dir, entry["arguments"]);
    if (entry["tool"] == "orvik_template_import_confirm")
        return template_import_committed(context.data_dir, entry["arguments"]);
    if (entry["tool"] == "group_file_download")
        return group_file_download_confirmed(context.data_dir, context.orvik, entry["arguments"]);
    // Unlike the branches above, this one does not return: after the card is written, the generic
    // payload below reports "status" as "applied".
    if (entry["tool"] == "orvik_template_apply_confirm")
        write_previewed_card(context.data_dir, entry["arguments"]);
    // Generic answer for tools without a commit step here, such as scripted two-turn ones: the
    // stored key and settled word, with the first turn's arguments echoed back.
    Json payload = Json::object();
    payload[entry["state_key"].get<std::string>()] = entry["settled"];
    payload["pending_confirmation_id"] = *id;
    payload["tool"] = entry["tool"];
    payload["arguments"] = entry["arguments"];
    payload["user_response_text"] = arguments["user_response_text"];
    return payload;
}

using BuiltInTool = std::function<Json(ToolContext const&, Json const&)>;

std::map<std::string, BuiltInTool> const& built_in_tools()
{
    static std::map<std::string, BuiltInTool> const table = {
        { "echo", [](ToolContext const& context, Json const& arguments) {
             Json payload = Json::object();
             payload["tool"] = "echo";
             payload["orvik"] = context.orvik;
             payload["arguments"] = arguments;
             return payload;
         } },
        { "confirm", [](ToolContext const& context, Json const& arguments) { return confirm(context, arguments); } },
        { "orvik_template_apply_preview",
          [](ToolContext const& context, Json const& arguments) { return card_patch_preview(context.data_dir, arguments); } },
    };
    return table;
}

}

Json tool_answer(ToolContext const& context, Json const& request, std::optional<Json> const& rule)
{
    Json const& params = request.contains("params") ? request["params"] : Json::object();
    auto tool = common::string_at(params, "name").value_or("");
    Json arguments = params.is_object() && params.contains("arguments") ? params["arguments"] : Json(nullptr);
    // Rule keys are tried from the rawest to the most processed: a whole error, a whole result,
    // payload text, a payload, then a two-turn start. With several keys present the first wins,
    // and a rule with none of them falls through to the built-in handling.
    if (rule) {
        if (rule->contains("rpc_error")) {
            Json answer = envelope(request);
            answer["error"] = (*rule)["rpc_error"];
            return answer;
        }
        if (rule->contains("result")) {
            Json answer = envelope(request);
            answer["result"] = (*rule)["result"];
            return answer;
        }
        bool is_error = common::bool_at(*rule, "is_error").value_or(false);
        if (auto text = common::string_at(*rule, "payload_text"))
            return text_result(request, *text, is_error);
        if (rule->contains("payload"))
            return payload_result(request, (*rule)["payload"], is_error);
        // Opens a real pending entry, so a later confirm settles a scripted tool by the same path
        // as a built-in one.
        if (rule->contains("two_turn")) {
            auto const& two_turn = (*rule)["two_turn"];
            auto resupply = two_turn.is_object() && two_turn.contains("resupply_args_on_confirm")
                ? two_turn["resupply_args_on_confirm"] : Json::array();
            return payload_result(request, first_turn(context, tool, arguments, resupply));
        }
    }
    // Checked after the rule, so a script can also answer a request with another method.
    if (common::string_at(request, "method").value_or("") != "tools/call")
        return rpc_error(request, -32601, "unknown method");
    if (built_in_two_turn(tool))
        return payload_result(request, first_turn(context, tool, arguments, Json::array()));
    // The confirmation opens only while the offer is listed. This look does not reserve the offer,
    // so the commit looks again.
    if (tool == "transfer_accept")
        return payload_result(request, transfer_offer_pending(context.data_dir, arguments)
                                           ? first_turn(context, tool, arguments, Json::array({ "offer_id" }))
                                           : Json { { "status", "not_found" } });
    if (auto payload = transfer_tool(context.data_dir, tool, arguments))
        return payload_result(request, *payload);
    if (tool == "quarantine_release")
        return payload_result(request, quarantine_item_held(context.data_dir, arguments)
                                           ? first_turn(context, tool, arguments, Json::array())
                                           : Json { { "status", "not_found" } });
    if (auto payload = quarantine_tool(context.data_dir, tool, arguments))
        return payload_result(request, *payload);
    if (auto payload = sharing_tool(context.data_dir, context.orvik, tool, arguments))
        return payload_result(request, *payload);
    // A backup handler can fail at protocol level; its value then goes into "error" as it stands
    // rather than into a tool result.
    if (auto backup = backup_tool(context.data_dir, context.orvik, tool, arguments)) {
        if (!backup->rpc_error)
            return payload_result(request, backup->value);
        Json answer = envelope(request);
        answer["error"] = backup->value;
        return answer;
    }
    if (auto payload = feedback_tool(context.data_dir, context.orvik, tool, arguments))
        return payload_result(request, *payload);
    if (auto payload = message_tool(context.data_dir, tool, arguments))
        return payload_result(request, *payload);
    if (auto payload = pairing_tool(context.data_dir, tool, arguments))
        return payload_result(request, *payload);
    if (auto payload = skill_tool(context.data_dir, tool, arguments))
        return payload_result(request, *payload);
    if (auto payload = skill_subscription_tool(context.data_dir, tool, arguments))
        return payload_result(request, *payload);
    if (auto payload = template_tool(context.data_dir, tool, arguments))
        return payload_result(request, *payload);
    // When is_error is set the payload must be a JSON string, since it is sent as plain text; a
    // payload of another type would make the get throw.
    if (auto group = group_two_turn_tool(context.data_dir, context.orvik, tool, arguments))
        return group->is_error ? text_result(request, group->payload.get<std::string>(), true)
                               : payload_result(request, group->payload);
    auto const& table = built_in_tools();
    if (auto found = table.find(tool); found != table.end())
        return payload_result(request, found->second(context, arguments));
    if (auto payload = group_file_tool(context.data_dir, context.orvik, tool, arguments))
        return payload_result(request, *payload);
    if (auto group = group_tool(context.orvik, tool, arguments))
        return group->is_error ? text_result(request, group->payload.get<std::string>(), true)
                               : payload_result(request, group->payload);
    // Reached only when no handler claimed the tool. A new handler must stand above this line and
    // return an empty optional for names it does not know, or it would hide those after it.
    return rpc_error(request, -32601, "unknown tool: " + tool);
}

}
