/*
 * Mints, replaces and turns off an orvik's public reception invite, keeping the saved history and
 * the daemon's links in step. Rotation saves the new invite before it turns the old one off, and
 * both rotation and revocation finish in reception_snapshot_after_revoke, which marks the outcome
 * and reads the view again. An invite that was minted but not recorded is withdrawn, or queued in
 * memory for retry_unsaved_invite_cleanup. The reception lock orders work on one orvik, while a
 * separate mutex guards the queue.
 */
#include "features/sessions/reception_lifecycle.h"
#include "features/sessions/reception_commands.h"
#include "features/sessions/reception_state.h"
#include "features/sessions/reception_view.h"
#include "common/text.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "gateway/diagnostics.h"
#include "runtime/tool_call_acquisition.h"

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace quillmere::features::sessions {

namespace {

using namespace std::chrono_literals;
using gateway::RuntimeFailureCategory;
using gateway::RuntimeSurfaceError;

// Holds the whole record, not just the link id, because the retry also reads the invite's expiry
// from it. save_may_have_landed means the failed save could still have put the record on disk, so
// the history must be consulted before the link is revoked.
struct QueuedInvite {
    Json record;
    bool save_may_have_landed { false };
};

// Held only around work on the map, never across a daemon call, so unsaved_invites_queued doesn't
// wait on the network.
std::mutex g_queue_mutex;
// Keyed by orvik id and kept only in memory, so it ends with the process. A key exists only while
// its list has entries, which lets unsaved_invites_queued test for the key alone.
std::map<std::string, std::vector<QueuedInvite>> g_unsaved_invites;

// A missing key, a value that isn't text and a record that isn't an object all read as "", so
// callers can compare a status without handling each case.
std::string text_at(Json const& record, char const* key)
{
    auto it = record.is_object() ? record.find(key) : record.end();
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

RuntimeSurfaceError integrity(std::string message)
{
    return RuntimeSurfaceError::make(RuntimeFailureCategory::DataIntegrity, std::move(message));
}

// A link is queued once; a second call for the same link_id leaves the first entry and its flag as
// they were.
void queue_unsaved(std::string const& orvik_id, Json const& record, bool landed)
{
    std::lock_guard lock(g_queue_mutex);
    auto& list = g_unsaved_invites[orvik_id];
    auto link = text_at(record, "link_id");
    for (auto const& entry : list)
        if (text_at(entry.record, "link_id") == link)
            return;
    list.push_back({ record, landed });
}

bool revoked_rows_hold(Json const& pairing_check, std::string const& link_id)
{
    auto it = pairing_check.is_object() ? pairing_check.find("revoked_links") : pairing_check.end();
    if (it == pairing_check.end() || !it->is_array())
        return false;
    for (auto const& row : *it)
        if (text_at(row, "link_id") == link_id)
            return true;
    return false;
}

Json pairing_invite_arguments()
{
    Json arguments = Json::object();
    arguments["max_uses"] = 50;
    arguments["ttl_hours"] = 72;
    arguments["include_qr_svg"] = true;
    return arguments;
}

}

std::expected<Json, std::string> reception_revoke_args(std::string_view link_id)
{
    auto trimmed = common::trim(link_id);
    if (trimmed.empty())
        return std::unexpected(std::string(kChooseActiveInvite));
    Json arguments = Json::object();
    arguments["link_id"] = std::string(trimmed);
    return arguments;
}

// Works on a pairing_check answer and on a finished snapshot alike, since both carry active_links.
// False also covers a missing or malformed list, so it doesn't prove that the link is off.
bool reception_ledger_lists(Json const& value, std::string_view link_id)
{
    auto it = value.is_object() ? value.find("active_links") : value.end();
    if (it == value.end() || !it->is_array())
        return false;
    for (auto const& row : *it)
        if (auto id = row.is_object() ? row.find("link_id") : row.end();
            id != row.end() && id->is_string() && id->get_ref<std::string const&>() == link_id)
            return true;
    return false;
}

std::expected<Json, std::string> revoke_unsaved_invite(daemon_link::ProjectionBot const& orvik, std::string_view link_id)
{
    auto arguments = reception_revoke_args(link_id);
    if (!arguments)
        return std::unexpected(arguments.error());
    return daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(orvik), "pairing_revoke",
                                         *arguments, 10s);
}

// Returns the sentence for the owner about an invite whose save failed. A link found in the
// history is left alone. One whose save may have landed is queued without a revoke, and any other
// is revoked at once, being queued unless the daemon answers "revoked".
std::string withdraw_unrecorded_invite(daemon_link::ProjectionBot const& orvik, Json const& record,
                                       bool save_may_have_landed)
{
    auto link = text_at(record, "link_id");
    if (link.empty())
        return kUnconfirmedSave;
    // A history that can't be read falls through and is treated like one that doesn't list the
    // link.
    if (auto recorded = invite_is_recorded(orvik, link); recorded && *recorded)
        return kUnconfirmedSave;
    std::string chosen;
    if (save_may_have_landed) {
        chosen = kUnconfirmedSave;
    } else {
        auto answer = revoke_unsaved_invite(orvik, link);
        auto status = answer ? text_at(*answer, "status") : std::string();
        if (status == "revoked")
            return kWithdrawn;
        if (status == "revoked_partial") {
            chosen = kWithdrawnHere;
        } else {
            gateway::diagnostic_trace("reception", "withdraw unsaved invite failed");
            chosen = kNotWithdrawn;
        }
    }
    // "revoked_partial" is queued too, so later cleanups keep trying until the answer is "revoked"
    // or the invite expires.
    queue_unsaved(orvik.orvik_id, record, save_may_have_landed);
    return chosen;
}

void retry_unsaved_invite_cleanup(daemon_link::ProjectionBot const& orvik)
{
    std::vector<QueuedInvite> entries;
    {
        // The list is moved out under the mutex and worked on without it, because the loop below
        // makes daemon calls. Until the leftovers are put back, unsaved_invites_queued answers
        // false.
        std::lock_guard lock(g_queue_mutex);
        auto it = g_unsaved_invites.find(orvik.orvik_id);
        if (it == g_unsaved_invites.end())
            return;
        entries = std::move(it->second);
        g_unsaved_invites.erase(it);
    }
    std::vector<QueuedInvite> kept;
    for (auto& entry : entries) {
        if (invite_clock_expired(entry.record))
            continue;
        if (entry.save_may_have_landed) {
            // Three outcomes: a recorded link leaves the queue because the history now holds it,
            // an unreadable history keeps the entry for another try, and a link known to be absent
            // goes on to the revoke.
            auto recorded = invite_is_recorded(orvik, text_at(entry.record, "link_id"));
            if (recorded && *recorded)
                continue;
            if (!recorded) {
                kept.push_back(std::move(entry));
                continue;
            }
        }
        auto answer = revoke_unsaved_invite(orvik, text_at(entry.record, "link_id"));
        if (answer && text_at(*answer, "status") == "revoked")
            continue;
        kept.push_back(std::move(entry));
    }
    if (kept.empty())
        return;
    std::lock_guard lock(g_queue_mutex);
    // Replaces the list and doesn't append, so nothing may be queued for this orvik while the loop
    // runs. rotate_reception_invite ensures that by holding the reception lock.
    g_unsaved_invites[orvik.orvik_id] = std::move(kept);
}

bool unsaved_invites_queued(std::string_view orvik_id)
{
    std::lock_guard lock(g_queue_mutex);
    return g_unsaved_invites.contains(std::string(orvik_id));
}

void clear_unsaved_invites_for_tests()
{
    std::lock_guard lock(g_queue_mutex);
    g_unsaved_invites.clear();
}

// With no link_id this only reads and builds the snapshot. `previous` picks the key names: true
// for the link a rotation replaced, false for one the owner turned off. The caller holds the
// reception lock.
std::expected<Json, std::string> reception_snapshot_after_revoke(daemon_link::ProjectionBot const& orvik,
                                                                 std::optional<std::string> const& link_id, bool previous)
{
    bool confirmed = true;
    std::optional<Json> kept;
    if (link_id) {
        auto arguments = reception_revoke_args(*link_id);
        if (!arguments)
            return std::unexpected(arguments.error());
        auto id = (*arguments)["link_id"].get<std::string>();
        auto answer = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(orvik),
                                                    "pairing_revoke", *arguments, 10s);
        auto status = answer ? text_at(*answer, "status") : std::string();
        if (status == "revoked" || status == "revoked_partial") {
            // If the mark can't be written, the error is returned even though the daemon has
            // already accepted the revoke.
            if (auto marked = mark_reception_invite_state(orvik.orvik_id, id, status); !marked)
                return std::unexpected(marked.error());
            kept = *answer;
        } else {
            gateway::diagnostic_trace("reception", "revoke invite failed");
            // A failed call and an unexpected status are treated alike: the link's state is
            // unknown, so it is marked "unconfirmed" and the snapshot is still built.
            if (auto marked = mark_reception_invite_state(orvik.orvik_id, id, "unconfirmed"); !marked)
                return std::unexpected(marked.error());
            confirmed = false;
        }
    }
    // Read only after the mark is written, so that the snapshot shows the new status.
    auto state = read_json_value(reception_invite_state_path(orvik.orvik_id));
    auto view = read_reception_invite_view(orvik, state);
    auto snapshot = reception_snapshot(orvik, view);
    if (!link_id)
        return snapshot;
    auto id = std::string(common::trim(*link_id));
    // The fresh ledger can settle an unconfirmed revoke. If revoked_links lists the id, the result
    // counts as partial below; if not, the link is reported as still open.
    if (!confirmed && !revoked_rows_hold(view.pairing_check, id)) {
        snapshot["previous_link_open"] = true;
        return snapshot;
    }
    // For example, "revoked_partial" with a hint gives revoke_partial and revoke_hint, or
    // previous_link_partial and previous_link_hint in a rotation. An unconfirmed revoke has no
    // kept answer and so no hint.
    if (!confirmed || (kept && text_at(*kept, "status") == "revoked_partial")) {
        snapshot[previous ? "previous_link_partial" : "revoke_partial"] = true;
        if (kept && kept->is_object() && kept->contains("hint"))
            snapshot[previous ? "previous_link_hint" : "revoke_hint"] = (*kept)["hint"];
    }
    return snapshot;
}

// An id that is blank after trimming is refused by reception_revoke_args, before any daemon call
// or mark.
std::expected<Json, std::string> revoke_reception_invite(daemon_link::ProjectionBot const& orvik,
                                                         std::string_view link_id)
{
    auto lock = reception_invite_lock(orvik.orvik_id);
    std::lock_guard held(*lock);
    return reception_snapshot_after_revoke(orvik, std::string(common::trim(link_id)), false);
}

std::expected<Json, RuntimeSurfaceError> rotate_reception_invite(daemon_link::ProjectionBot const& orvik)
{
    auto lock = reception_invite_lock(orvik.orvik_id);
    std::lock_guard held(*lock);
    retry_unsaved_invite_cleanup(orvik);
    auto path = reception_invite_state_path(orvik.orvik_id);
    auto state = read_json_value(path);
    if (!state)
        return std::unexpected(integrity(state.error()));
    // Taken before minting, since the old link's id, status and ledger entry are needed later to
    // decide whether to turn it off.
    auto view = read_reception_invite_view(orvik, state);
    auto old_link = text_at(view.invite, "link_id");
    // Writes the state back unchanged to find out whether the file can be written. If it can't,
    // rotation stops here and no link is minted that couldn't be recorded.
    if (auto written = write_json_value_with_install_status(path, *state); !written)
        return std::unexpected(integrity(written.error().message));
    // Changes only the copy in memory, which is handed to write_reception_invite_state along with
    // the new record.
    if (!old_link.empty())
        (*state)["current"] = view.invite;
    auto minted = runtime::daemon_tool_call_by_endpoint_with_runtime_acquisition(orvik, "pairing_invite_qr",
                                                                                pairing_invite_arguments(), 10s);
    if (!minted)
        return std::unexpected(minted.error());
    // The record keeps only its own keys: the acquisition's block is dropped.
    auto record = finalize_reception_invite(std::move(*minted));
    if (!minted_invite_is_usable(record))
        return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::ServerRejected, kMintWithoutLink));
    if (auto recorded = write_reception_invite_state(orvik.orvik_id, record, *state); !recorded) {
        gateway::diagnostic_trace("reception", "save invite failed");
        // The `installed` flag of the failed write becomes save_may_have_landed, which decides
        // between an immediate revoke and queueing.
        return std::unexpected(integrity(withdraw_unrecorded_invite(orvik, record, recorded.error().installed)));
    }
    std::optional<std::string> turn_off;
    // The old link is turned off only if it was active, the ledger listed it and the mint gave a
    // different one. If the daemon answered with the same link_id again, revoking it would turn
    // off the invite just saved.
    if (!old_link.empty() && text_at(view.invite, "status") == "active"
        && reception_ledger_lists(view.pairing_check, old_link) && text_at(record, "link_id") != old_link)
        turn_off = old_link;
    auto snapshot = reception_snapshot_after_revoke(orvik, turn_off, true);
    if (!snapshot)
        return std::unexpected(integrity("Quillmere couldn't save the invite history. Try again."));
    // When the ledger couldn't be read before minting, the test above may have passed over a live
    // old link. The fresh snapshot decides: the link is reported open if it is listed there, or if
    // this read failed as well.
    if (!view.pairing_status_error.empty() && text_at(view.invite, "status") == "active") {
        auto const& error = (*snapshot)["pairing_status_error"];
        if (reception_ledger_lists(*snapshot, old_link) || (error.is_string() && !error.get_ref<std::string const&>().empty()))
            (*snapshot)["previous_link_open"] = true;
    }
    return *snapshot;
}

}
