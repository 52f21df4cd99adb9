#pragma once
// The owner's online account as the account bridge answers it: the account
// snapshot read by its record's rules, then held to what a snapshot must
// hold together before the page sees it.

#include "features/devices/service_records.h"

#include <expected>
#include <string>

namespace quillmere::features::devices {

// The account snapshot written back: its twelve keys in order. A snapshot
// that holds together but whose allowance does not (another state than
// active, a reset time off the day, figures that do not add up, a change
// notice not for this day) keeps everything but gets `send_quota` null.
// A snapshot that contradicts itself (a password without an address, a
// waiting place without the waitlisted state or below 1) is not read.
std::expected<Json, std::string> read_account_snapshot(Json const& value);

}
