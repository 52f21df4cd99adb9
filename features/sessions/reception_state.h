#pragma once
// The public invite's state file: one small JSON file per orvik in the orvik
// root that remembers the link handed out now and the most recent earlier
// ones, written as one atomic replacement. Every read-modify-write of it runs
// under the orvik's reception lock; nothing here takes that lock itself.

#include "common/json.h"
#include "daemon_link/projection_records.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::sessions {

using common::Json;

inline constexpr std::size_t kInviteHistoryLimit = 10;

// A failed atomic write. `installed` is true only when the new content was
// already in place under the final name and only the folder flush failed.
struct StateWriteFailure {
    std::string message;
    bool installed { false };
};

// desktop_reception_front_desk_<mapped id>.json in the orvik root; every
// character but an ASCII letter, digit or `-` maps to one `_`.
std::filesystem::path reception_invite_state_path(std::string_view orvik_id);

// The state as stored, or the empty state for a missing file; a failure
// text ("Could not read invite history: …") for anything unreadable.
std::expected<Json, std::string> read_json_value(std::filesystem::path const& path);
Json empty_reception_state();

std::expected<void, StateWriteFailure> write_json_value_with_install_status(std::filesystem::path const& path,
                                                                           Json const& value);

// Records `current` as the link handed out now; the prior current link moves
// into history ("active" becomes "rotated"); history keeps 10 distinct links.
std::expected<Json, StateWriteFailure> write_reception_invite_state(std::string_view orvik_id, Json const& current,
                                                                   Json const& prior);

// Status requests: "closed", "revoked_partial", "unconfirmed", else the word itself.
bool set_invite_status_if_link_matches(Json& record, std::string_view link_id, std::string_view request);
std::expected<void, std::string> mark_reception_invite_state(std::string_view orvik_id, std::string_view link_id,
                                                             std::string_view request);
std::expected<bool, std::string> invite_is_recorded(daemon_link::ProjectionBot const& orvik, std::string_view link_id);

// The lock of one orvik's state file. Keyed by the file's path: ids such as
// "a.b" and "a_b" share one file and therefore one lock.
std::shared_ptr<std::mutex> reception_invite_lock(std::string_view orvik_id);

// Removes the temporaries that killed state writes left in `folder` (the
// orvik root): unlocked and untouched for a minute. A write sweeps its own
// folder first; start-up sweeps the orvik root.
void remove_abandoned_reception_temporaries(std::filesystem::path const& folder);

// Tests only: a fault for one step of the atomic write ("rename" or
// "flush_folder"); answers the error text to fail with, or nothing.
void set_reception_write_fault_for_tests(std::function<std::optional<std::string>(std::string_view step)> fault);

}
