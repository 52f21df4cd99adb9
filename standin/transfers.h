#pragma once
// The stand-in's file transfers. Each orvik's data folder may hold a seed
// file "transfers.json":
//   { "transfers": { "<contact id>": [ <record>, ... ] },
//     "offers": [ <offer>, ... ] }
// Records and offers are answered as seeded (odd entries included), so a
// test writes exactly what the daemon would hand out, and moves a row's
// status by writing the file again.
//   transfer_list {contact_id}   -> {"contact_id", "transfers": that contact's records}
//   transfer_offers {}           -> {"offers": [...]}
//   transfer_accept {offer_id}   -> two-turn: a pending confirmation (asking
//       for "offer_id" again), or {"status":"not_found"} for an offer not
//       pending; a "two_turn" tool rule scripts its resupply list
//   confirm of a transfer_accept -> the offer leaves the list and becomes an
//       incoming record of its contact under a new transfer id, in the
//       offer's stand-in key "status_after_accept" (default "completed");
//       a "completed" one lands its file in "transfers/incoming" (the
//       offer's stand-in key "content", else "size_bytes" filler bytes), a
//       "quarantined" one lands it there as a held quarantine item;
//       answers {"status":"completed","transfer_id"}
//   transfer_decline {offer_id}  -> the offer leaves the list and a declined
//       incoming record is kept; {"status":"declined"} or "not_found"
//   transfer_status {transfer_id} -> {"transfer_id","status"} of the record
//       with that id in any conversation, or {"status":"not_found"}

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::standin {

// The payload of a transfer read or decline, or nullopt when `tool` is
// none of them.
std::optional<common::Json> transfer_tool(std::filesystem::path const& data_dir, std::string const& tool,
                                          common::Json const& arguments);

// Whether `arguments` name an offer still pending; the first turn of an
// accept opens a confirmation only for one.
bool transfer_offer_pending(std::filesystem::path const& data_dir, common::Json const& arguments);

// Adds one record to a contact's conversation, as transfer_list then lists
// it; a record whose transfer id is already there takes that one's place (a
// send moving on).
void add_transfer_record(std::filesystem::path const& data_dir, std::string const& contact_id, common::Json record);

// The settled answer of a confirmed accept, given the first turn's arguments.
common::Json transfer_accept_committed(std::filesystem::path const& data_dir, common::Json const& arguments);

}
