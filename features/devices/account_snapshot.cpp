#include "features/devices/account_snapshot.h"

namespace quillmere::features::devices {

std::expected<Json, std::string> read_account_snapshot(Json const& value)
{
    auto read = AccountSnapshot::from_json(value);
    if (!read)
        return std::unexpected("account snapshot: " + read.error());
    auto& snapshot = *read;

    // A snapshot that contradicts itself is not the account's state.
    if (snapshot.password_set && !snapshot.masked_email)
        return std::unexpected("a password without an address");
    if (snapshot.waiting_position && (*snapshot.waiting_position < 1 || snapshot.state != AccountState::Waitlisted))
        return std::unexpected("a waiting place outside the waiting list");

    // An allowance that does not hold together is dropped, never shown in part.
    if (!snapshot.validate_send_quota())
        snapshot.send_quota.reset();
    return snapshot.to_json();
}

}
