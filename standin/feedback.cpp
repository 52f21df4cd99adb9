/*
 * Answers the feedback tools from two files in the data folder, one for receipts and one for
 * contacts. feedback_tool picks the handler by name; each handler reads its file, works on it
 * under the default control lock, and writes it back whole if something changed. Sending creates
 * or requeues a receipt and then announces it as a data event, and status reads the same receipts
 * back.
 */
#include "standin/feedback.h"
#include "standin/store.h"
#include "standin/control.h"
#include "standin/pairing.h"
#include "common/files.h"
#include "common/text.h"

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr char kLineId[] = "feedback-agent";

fs::path receipts_path(fs::path const& data_dir) { return data_dir / "feedback-receipts.json"; }

// The reference points into the store, so edits made through it are saved when the store is
// written, and the store must outlive it.
Json& receipts_of(Json& store)
{
    list_in(store, "receipts");
    return store["receipts"];
}

// A missing key and a blank value both come back as an empty string, so callers need a single test
// for "not given".
std::string text_at(Json const& object, char const* key)
{
    return std::string(common::trim(common::string_at(object, key).value_or("")));
}

Json not_found(char const* key, std::string const& id)
{
    Json answer = Json::object();
    answer["status"] = "not_found";
    answer[key] = id;
    answer["message"] = "No feedback with that id is kept on this ORvik.";
    return answer;
}

void announce(fs::path const& data_dir, std::string const& receipt_id)
{
    append_data_event(data_dir, "feedback_receipts_changed", "fb-" + common::random_hex(6),
                      Json { { "receipt_id", receipt_id } });
}

// The words are kept in the store only; receipts never hand them back.
Json receipt_view(Json receipt)
{
    receipt.erase("text");
    return receipt;
}

// The lock spans the read, the check and the write, so two concurrent calls cannot both append the
// row. A repeated call leaves the file alone and gives the same answer.
Json add_contact(fs::path const& data_dir)
{
    ControlLock lock;
    auto path = data_dir / "contacts.json";
    auto seed = read_object(path);
    if (!seed.contains("contacts") || !seed["contacts"].is_array())
        seed["contacts"] = Json::array();
    bool present = false;
    for (auto const& row : seed["contacts"])
        present = present || common::string_at(row, "contact_id") == kLineId;
    if (!present) {
        seed["contacts"].push_back(Json { { "contact_id", kLineId }, { "display_name", "kvd" },
                                          { "contact_class", "service_account" } });
        (void)common::write_file_atomically(path, common::dump_json_pretty(seed));
    }
    return Json { { "status", "added" }, { "contact_id", kLineId } };
}

Json send(fs::path const& data_dir, std::string const& orvik, Json const& arguments)
{
    std::string changed;
    Json answer;
    {
        // The lock ends with this block, before the event is announced. The early returns inside
        // it leave the function with nothing written and nothing announced.
        ControlLock lock;
        auto store = read_object(receipts_path(data_dir));
        auto& receipts = receipts_of(store);
        auto receipt_id = text_at(arguments, "receipt_id");
        auto operation = text_at(arguments, "client_operation_id");
        // A receipt id asks for another try of a kept receipt: its state is reset and any "text"
        // in the arguments is ignored.
        if (!receipt_id.empty()) {
            for (auto& receipt : receipts)
                if (common::string_at(receipt, "receipt_id") == receipt_id) {
                    receipt["state"] = receipt["status"] = "awaiting_channel";
                    receipt["will_retry_automatically"] = true;
                    receipt["retryable"] = false;
                    receipt["message"] = "Quillmere is trying again to send this.";
                    changed = receipt_id;
                    answer = receipt_view(receipt);
                }
            if (changed.empty())
                return not_found("receipt_id", receipt_id);
        } else {
            auto words = text_at(arguments, "text");
            if (words.empty())
                return Json { { "error", "feedback_empty" }, { "hint", "Write something before sending." } };
            // Repeating a client operation id returns the receipt already made for it, so a client
            // that resends after losing the answer does not create a second one. The new words are
            // not compared with the stored ones.
            if (!operation.empty())
                for (auto const& receipt : receipts)
                    if (common::string_at(receipt, "client_operation_id") == operation)
                        return receipt_view(receipt);
            // The store itself can steer the next receipt through "next_state" and
            // "next_will_retry". With "needs_attention" the receipt is retryable, yet it still
            // says it will retry automatically unless "next_will_retry" is false.
            auto state = common::string_at(store, "next_state").value_or("awaiting_channel");
            Json receipt = Json::object();
            receipt["receipt_id"] = common::random_hex(16);
            receipt["state"] = state;
            receipt["status"] = state;
            receipt["received_by_quillmere"] = false;
            receipt["retryable"] = state == "needs_attention";
            receipt["will_retry_automatically"] = common::bool_at(store, "next_will_retry").value_or(true);
            receipt["message"] = "";
            if (!operation.empty())
                receipt["client_operation_id"] = operation;
            receipt["orvik_id"] = orvik;
            receipt["text"] = words;
            // New receipts go to the front, which is why a limited status listing shows the newest
            // ones.
            receipts.insert(receipts.begin(), receipt);
            changed = receipt["receipt_id"].get<std::string>();
            answer = receipt_view(receipt);
        }
        (void)common::write_file_atomically(receipts_path(data_dir), common::dump_json_pretty(store));
    }
    announce(data_dir, changed);
    return answer;
}

Json status(fs::path const& data_dir, Json const& arguments)
{
    ControlLock lock;
    auto store = read_object(receipts_path(data_dir));
    auto const& receipts = receipts_of(store);
    // The first id given decides alone: with both present, an unknown receipt id answers not_found
    // without trying the operation id.
    for (auto key : { "receipt_id", "client_operation_id" }) {
        auto id = text_at(arguments, key);
        if (id.empty())
            continue;
        for (auto const& receipt : receipts)
            if (common::string_at(receipt, key) == id)
                return receipt_view(receipt);
        return not_found(key, id);
    }
    // A limit of zero or less lists nothing. The count is that of the listed receipts, not the
    // stored ones: 25 kept with no limit given answers 20.
    auto limit = common::integer_at(arguments, "limit").value_or(20);
    Json listed = Json::array();
    for (auto const& receipt : receipts)
        if (static_cast<std::int64_t>(listed.size()) < limit)
            listed.push_back(receipt_view(receipt));
    // Braced initialisers are evaluated left to right, so the size is read before the list is
    // moved away; "count" must stay ahead of "receipts".
    return Json { { "status", "ok" }, { "count", listed.size() }, { "receipts", std::move(listed) } };
}

}

std::optional<Json> feedback_tool(fs::path const& data_dir, std::string const& orvik, std::string const& tool,
                                  Json const& arguments)
{
    // Arguments that are not an object are treated as none, so a send then answers feedback_empty
    // and a status lists receipts. An empty result tells the caller that the tool is not one of
    // these.
    Json args = arguments.is_object() ? arguments : Json::object();
    if (tool == "feedback_contact_add")
        return add_contact(data_dir);
    if (tool == "feedback_send")
        return send(data_dir, orvik, args);
    if (tool == "feedback_status")
        return status(data_dir, args);
    return std::nullopt;
}

}
