/*
 * Supplies what the group features share: checked ids, the lookup of an orvik's registry record, a
 * hook told when group work starts, and JSON readers that treat a missing or mistyped member as
 * empty. The readers build on one member lookup, and their views and references point into the
 * caller's object, which must outlive them. The hook is the only state that changes, guarded by a
 * mutex.
 */
#include "features/groups/group_frame.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"

#include <mutex>

namespace quillmere::features::groups {

namespace {

std::mutex g_hook_lock;
std::function<void(std::string_view)> g_hook;

Json const* member(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

}

std::expected<std::string, std::string> group_id_arg(std::string_view group_id)
{
    auto trimmed = daemon_link::trim_unicode(group_id);
    if (trimmed.empty())
        return std::unexpected(std::string(kChooseGroupFirst));
    return std::string(trimmed);
}

std::expected<GroupOrvik, std::string> group_orvik_for(daemon_link::ProjectionLive& live, std::string const& orvik_id)
{
    // The lookup of projection_bot_for, worded as the group screens word an
    // orvik that is not here: without its id.
    auto id = daemon_link::trim_unicode(orvik_id);
    if (id.empty())
        return std::unexpected(std::string(kChooseOrvikFirst));
    // The result has two layers: a failed lookup passes its own error on, while a successful one
    // may still hold no row.
    auto row = daemon_link::find_projection_row(live, id);
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::unexpected(std::string(kOrvikNotHere));
    return GroupOrvik { (*row)->orvik_id, daemon_link::registry_record_for_projection_bot(**row) };
}

void set_group_work_hook(std::function<void(std::string_view label)> hook)
{
    std::lock_guard lock(g_hook_lock);
    g_hook = std::move(hook);
}

void group_work_started(std::string_view label)
{
    // The hook is copied under the lock and called after its release, so it may itself call
    // set_group_work_hook without deadlock. A replaced hook can therefore still be running.
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(g_hook_lock);
        hook = g_hook;
    }
    if (hook)
        hook(label);
}

std::string_view plain_view(Json const& object, std::string_view key)
{
    auto found = member(object, key);
    // get_ref gives the stored string itself; a view of a copy would dangle.
    return found && found->is_string() ? std::string_view(found->get_ref<std::string const&>()) : std::string_view();
}

std::string_view non_blank_view(Json const& object, std::string_view key)
{
    auto text = plain_view(object, key);
    // A text that opens with a printable ASCII character other than the
    // space holds more than white space, whatever follows (a long body is
    // then not walked through).
    if (!text.empty() && text.front() > ' ' && text.front() < 0x7f)
        return text;
    // Texts opening with a byte from 0x80 up also get here, since it may begin a multi-byte space.
    // The text is returned untrimmed.
    return daemon_link::is_blank_unicode(text) ? std::string_view() : text;
}

std::string plain_text(Json const& object, std::string_view key) { return std::string(plain_view(object, key)); }

std::string non_blank_text(Json const& object, std::string_view key) { return std::string(non_blank_view(object, key)); }

Json const& member_or_null(Json const& object, std::string_view key)
{
    // The static null gives the returned reference something lasting to point to.
    static Json const none;
    auto found = member(object, key);
    return found ? *found : none;
}

Json copied(Json const& object, std::string_view key) { return member_or_null(object, key); }

}
