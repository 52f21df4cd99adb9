#pragma once
// Sending one file from this computer to one contact of a direct
// conversation through the daemon's `transfer_send`. A queued answer proves
// only that the daemon stored the send, so the answer is classified into one
// of six fixed outcomes, anything unclassifiable is refused, the answer must
// speak of the contact that was asked for, and the conversation's file list
// is read once to tell whether the new transfer is already visible there.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/projection_records.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::transfers {

using common::Json;

inline constexpr std::chrono::milliseconds kTransferSendLimit { 30000 };
inline constexpr std::chrono::milliseconds kTransferSendReadbackLimit { 8000 };

// Every refusal that has no better words.
inline constexpr char kTransferNotSent[] = "That file wasn't sent. Check the connection to your contact, then try again.";

// What one send became. `status` is one of "queued", "awaiting_recipient",
// "started", "resource_wait", "owner_deferred", "on_this_device".
struct TransferSendOutcome {
    std::string status;
    std::optional<std::string> transfer_id;
    std::optional<std::string> operation_id;
    std::optional<std::string> file_name; // trimmed
    std::optional<std::uint64_t> file_size;
};

// The daemon's answer read as an outcome, or the refusal text.
std::expected<TransferSendOutcome, std::string> classify_transfer_send_response(Json const& answer);

// Classifies, checks that the answer is about `contact_id` (already
// trimmed), reads the conversation's files back once, and builds the
// command's answer object.
std::expected<Json, std::string> classify_transfer_send_response_with_readback(Json const& answer,
                                                                              std::string const& orvik_id,
                                                                              std::string const& contact_id,
                                                                              daemon_link::ProjectionBot const& bot);

// The blocking work of desktop_transfer_send (the caller holds the mutation
// admission for all of it).
std::expected<Json, std::string> transfer_send_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                        std::string const& contact_id, std::string const& file_path);

}
