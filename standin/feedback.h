#pragma once
// The stand-in's official feedback line. The data folder's
// "feedback-receipts.json" holds {"receipts": [...] } newest first, each
// receipt {receipt_id (32 hex), state, status, received_by_quillmere,
// retryable, will_retry_automatically, message, client_operation_id,
// orvik_id}; a test may seed it, and may set there "next_state" (default
// "awaiting_channel") and "next_will_retry" (default true) for the receipts
// that sends file from then on.
//
// Tools:
// - feedback_contact_add: plants `feedback-agent` (service account "kvd")
//   in contacts.json; {"status":"added","contact_id":"feedback-agent"}.
// - feedback_send {text, client_operation_id?} files one receipt, at most one
//   per client_operation_id (a repeat answers the receipt already filed);
//   {receipt_id} re-arms a held receipt (state "awaiting_channel", still
//   retrying) or answers {"status":"not_found"} with the asked id. Blank
//   words are refused.
// - feedback_status {receipt_id} | {client_operation_id} | {limit}: one
//   receipt, or not_found echoing the asked id; or {"status":"ok", count,
//   receipts} of the newest `limit`.
// Every send and re-arm appends a "feedback_receipts_changed" event.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::standin {

// The payload of one of these tools, or nullopt when the tool is not one.
std::optional<common::Json> feedback_tool(std::filesystem::path const& data_dir, std::string const& orvik,
                                          std::string const& tool, common::Json const& arguments);

}
