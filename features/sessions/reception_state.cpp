/*
 * Keeps each orvik's invite links in a JSON file and replaces that file whole, so that a reader
 * finds either the old content or the new. Recording a link or marking a status builds a changed
 * state and hands it to the one writer, which goes through a locked temporary, a flush and a
 * rename. The temporary's name ties that writer to the sweep that clears up after killed writes. A
 * caller that reads, changes and writes must hold the mutex from reception_invite_lock across all
 * three steps.
 */
#include "features/sessions/reception_state.h"
#include "features/sessions/reception_view.h"
#include "common/files.h"
#include "common/text.h"
#include "daemon_link/registry.h"
#include "platform/abandoned.h"
#include "platform/fs.h"
#include "uninstall_protocol/contract.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::features::sessions {

namespace fs = std::filesystem;

namespace {

constexpr char kReadFailed[] = "Could not read invite history: ";
// The same text stands as a literal in reception_invite_state_path. The two must change together,
// or the sweep no longer recognises the temporaries that writes leave.
constexpr std::string_view kStatePrefix = "desktop_reception_front_desk_";
constexpr std::size_t kTemporaryHexDigits = 32;
constexpr std::string_view kTemporarySuffix = ".tmp";

// "desktop_reception_front_desk_<mapped id>.<32 hex digits>.tmp", the
// temporary a state write makes beside its file.
bool is_state_temporary(std::string_view name)
{
    // The tail is 1 dot, 32 digits and 4 characters of suffix, 37 in all. With the 29 of the
    // prefix a name needs at least 67, which leaves one for the mapped id and keeps the
    // subtractions below from wrapping.
    auto tail = kTemporaryHexDigits + 1 + kTemporarySuffix.size();
    if (!name.starts_with(kStatePrefix) || name.size() <= kStatePrefix.size() + tail)
        return false;
    auto mapped = name.substr(kStatePrefix.size(), name.size() - kStatePrefix.size() - tail);
    bool mapped_ok = std::ranges::all_of(
        mapped, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_'; });
    return mapped_ok && platform::is_hex_name(name.substr(kStatePrefix.size() + mapped.size()), ".", kTemporaryHexDigits,
                                              kTemporarySuffix);
}

platform::AbandonedTemporaries const& state_temporaries()
{
    static platform::AbandonedTemporaries const temporaries { is_state_temporary, {} };
    return temporaries;
}

std::mutex g_fault_mutex;
std::function<std::optional<std::string>(std::string_view)> g_write_fault;

// With no hook set the answer is nothing and the write goes on. The hook runs with g_fault_mutex
// held, so it must not install another hook from inside.
std::optional<std::string> injected_fault(std::string_view step)
{
    std::lock_guard lock(g_fault_mutex);
    return g_write_fault ? g_write_fault(step) : std::nullopt;
}

bool non_blank_text(Json const& record, char const* key)
{
    auto it = record.is_object() ? record.find(key) : record.end();
    return it != record.end() && it->is_string() && !common::trim(it->get_ref<std::string const&>()).empty();
}

bool names_a_link(Json const& record) { return non_blank_text(record, "link_id") && non_blank_text(record, "invite_url"); }

// An empty `current` passes only beside an empty `history`, because recording a link fills both at
// once. A filled `current` beside an empty history is accepted.
bool valid_state(Json const& value)
{
    if (!value.is_object())
        return false;
    auto history = value.find("history");
    if (history == value.end() || !history->is_array())
        return false;
    auto current = value.find("current");
    bool empty_current = current != value.end() && current->is_object() && current->empty();
    if (!(current != value.end() && names_a_link(*current)) && !(empty_current && history->empty()))
        return false;
    for (auto const& record : *history)
        if (!names_a_link(record))
            return false;
    return true;
}

std::string errno_text(int error) { return std::strerror(error); }

// The record's link: `link_id` when text, else `linkId` when text.
std::string record_link(Json const& record)
{
    // The first text wins even when it is empty: a `link_id` of 5 falls through to `linkId`, but a
    // `link_id` of "" is returned as it is.
    for (char const* key : { "link_id", "linkId" })
        if (auto it = record.find(key); it != record.end() && it->is_string())
            return it->get<std::string>();
    return {};
}

}

std::filesystem::path reception_invite_state_path(std::string_view orvik_id)
{
    std::string mapped;
    for (std::size_t i = 0; i < orvik_id.size();) {
        auto c = static_cast<unsigned char>(orvik_id[i]);
        // One `_` per character: a multi-byte character is skipped whole.
        std::size_t width = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        bool keep = width == 1 && (std::isalnum(c) != 0 || c == '-') && c < 0x80;
        mapped += keep ? static_cast<char>(c) : '_';
        // The width comes from the lead byte alone, so a character cut off at the end of the id
        // could claim more bytes than are left; the minimum stops the step at the end.
        i += std::min(width, orvik_id.size() - i);
    }
    return daemon_link::orvik_root_dir() / ("desktop_reception_front_desk_" + mapped + ".json");
}

Json empty_reception_state()
{
    Json state = Json::object();
    state["current"] = Json::object();
    state["history"] = Json::array();
    return state;
}

std::expected<Json, std::string> read_json_value(fs::path const& path)
{
    // Plain descriptors, so a folder at the path or a read that fails
    // partway reports the system's own error rather than a parse failure.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied first because lstat may change it. open reports ENOENT both for a
        // missing file and for a link to nowhere; lstat doesn't follow the link, so only a path
        // with nothing at it reads as the empty state.
        int error = errno;
        if (error == ENOENT) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
                return empty_reception_state();
        }
        return std::unexpected(kReadFailed + errno_text(error));
    }
    auto bytes = common::read_descriptor(fd);
    ::close(fd);
    if (!bytes)
        return std::unexpected(kReadFailed + errno_text(bytes.error()));
    auto parsed = common::parse_json(*bytes);
    if (!parsed)
        return std::unexpected(kReadFailed + parsed.error());
    if (!valid_state(*parsed))
        return std::unexpected(std::string(kReadFailed) + "invalid state.");
    return *parsed;
}

// Failures before the rename leave the target as it was and report `installed` false. Failures
// after it report true, since the new content already stands under the final name and only its
// survival of a power loss is in doubt.
std::expected<void, StateWriteFailure> write_json_value_with_install_status(fs::path const& path, Json const& value)
{
    auto fail = [](std::string prefix, std::string text, bool installed = false) {
        return std::unexpected(StateWriteFailure { std::move(prefix) + text, installed });
    };
    std::error_code ec;
    if (auto parent = path.parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec)
            return fail("prepare desktop state: ", ec.message());
    }
    std::string bytes;
    // dump throws on text that isn't valid UTF-8. Serialising comes before the temporary is made,
    // so this failure leaves nothing to clean up.
    try {
        bytes = value.dump(2);
    } catch (std::exception const& error) {
        return fail("serialize desktop state: ", error.what());
    }
    // Temporaries that killed writes left in this folder go before a new one.
    if (auto parent = path.parent_path(); !parent.empty())
        (void)platform::sweep_abandoned_in(parent.string(), state_temporaries());
    auto hex = uninstall_protocol::secure_random_hex(kTemporaryHexDigits / 2);
    if (!hex)
        return std::unexpected(StateWriteFailure { hex.error(), false });
    auto temp = path;
    // Staying in the target's folder keeps the rename within one filesystem, which it needs to be
    // atomic. `..._a.json` becomes `..._a.<32 hex digits>.tmp`, the form is_state_temporary
    // accepts.
    temp.replace_extension(*hex + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("save desktop state: ", errno_text(errno));
    // Held until this write is over, rename included, whatever ends it: the
    // lock tells a sweep that this temporary is still being written. The
    // second descriptor keeps it past the checked close of the first.
    (void)platform::try_lock_exclusive(fd);
    platform::FileDescriptor holding(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    // For use only until the rename succeeds. Callers turn errno into text before calling, since
    // close and unlink may change it.
    auto abandon = [&](std::string text) {
        ::unlink(temp.c_str());
        return fail("save desktop state: ", std::move(text));
    };
    std::size_t written = 0;
    // write may take only part of the bytes, so the loop goes on from `written`. A result of 0
    // ends it as a failure, so it can't spin without progress.
    while (written < bytes.size()) {
        auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            auto text = errno_text(errno);
            ::close(fd);
            return abandon(text);
        }
        written += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename does. Otherwise a power loss could leave
    // the final name on an empty or partial file.
    if (::fsync(fd) != 0) {
        auto text = errno_text(errno);
        ::close(fd);
        return abandon(text);
    }
    if (::close(fd) != 0)
        return abandon(errno_text(errno));
    if (auto fault = injected_fault("rename"))
        return abandon(*fault);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return abandon(errno_text(errno));
    auto parent = path.parent_path();
    if (parent.empty())
        return {};
    // From here on the new content is in place, so failures pass `installed` as true and nothing
    // is unlinked.
    if (auto fault = injected_fault("flush_folder"))
        return fail("save desktop state: ", *fault, true);
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail("save desktop state: ", errno_text(errno), true);
    // EINVAL is how a filesystem says that it can't flush a folder at all. It counts as flushed,
    // or each write there would be reported as failed.
    bool flushed = ::fsync(dir) == 0 || errno == EINVAL;
    auto text = flushed ? std::string() : errno_text(errno);
    ::close(dir);
    if (!flushed)
        return fail("save desktop state: ", text, true);
    return {};
}

std::expected<Json, StateWriteFailure> write_reception_invite_state(std::string_view orvik_id, Json const& current,
                                                                   Json const& prior)
{
    Json now = normalize_reception_invite(current);
    // Order decides which copy survives the check for repeats below. The prior current link also
    // stands in the prior history, where it may still say "active"; its "rotated" copy comes
    // earlier in this list, so that one is kept and the other dropped.
    std::vector<Json> candidates { now };
    if (prior.is_object()) {
        if (auto it = prior.find("current"); it != prior.end()) {
            Json previous = normalize_reception_invite(*it);
            if (previous.is_object() && previous.value("status", "") == "active")
                previous["status"] = "rotated";
            candidates.push_back(std::move(previous));
        }
        if (auto it = prior.find("history"); it != prior.end() && it->is_array())
            for (auto const& record : *it)
                candidates.push_back(normalize_reception_invite(record));
    }
    Json history = Json::array();
    for (auto const& candidate : candidates) {
        if (history.size() >= kInviteHistoryLimit)
            break;
        // Repeats are judged by address, not by link id. An empty prior `current` has no address
        // and drops out here, so the first link recorded gives a history of one.
        auto url = candidate.is_object() ? candidate.find("invite_url") : candidate.end();
        if (url == candidate.end() || !url->is_string() || url->get_ref<std::string const&>().empty())
            continue;
        bool seen = false;
        for (auto const& kept : history)
            seen = seen || kept["invite_url"] == *url;
        if (!seen)
            history.push_back(candidate);
    }
    Json state = Json::object();
    state["current"] = now;
    state["history"] = std::move(history);
    if (auto written = write_json_value_with_install_status(reception_invite_state_path(orvik_id), state); !written)
        return std::unexpected(written.error());
    return state;
}

// Returns true only when the record changed. "closed" leaves the link revocable and carries an
// existing partial mark over; "revoked_partial" and "unconfirmed" set both flags, the latter
// keeping the status the record has; any other word becomes the status with both flags false.
bool set_invite_status_if_link_matches(Json& record, std::string_view link_id, std::string_view request)
{
    if (!record.is_object() || record_link(record) != link_id)
        return false;
    auto partial_now = record.find("revoke_partial");
    bool already_partial = partial_now != record.end() && partial_now->is_boolean() && partial_now->get<bool>();
    std::string status;
    bool can_revoke = false;
    bool partial = false;
    if (request == "closed") {
        status = "closed";
        can_revoke = true;
        partial = already_partial;
    } else if (request == "revoked_partial") {
        status = "revoked";
        can_revoke = partial = true;
    } else if (request == "unconfirmed") {
        auto it = record.find("status");
        status = it != record.end() && it->is_string() ? it->get<std::string>() : "active";
        can_revoke = partial = true;
    } else {
        status = std::string(request);
    }
    auto st = record.find("status");
    auto cr = record.find("can_revoke");
    auto rp = record.find("revoke_partial");
    bool same_status = st != record.end() && st->is_string() && st->get_ref<std::string const&>() == status;
    bool same_can = cr != record.end() && cr->is_boolean() && cr->get<bool>() == can_revoke;
    // A missing `revoke_partial` counts as false, but a missing `can_revoke` counts as a
    // difference. So "unconfirmed" changes a record that holds just a link and "active", although
    // its status stays.
    bool same_partial = (rp != record.end() && rp->is_boolean()) ? rp->get<bool>() == partial : !partial;
    if (same_status && same_can && same_partial)
        return false;
    record["status"] = status;
    record["revoke_partial"] = partial;
    record["can_revoke"] = can_revoke;
    return true;
}

// A link the file doesn't hold is a success that writes nothing. A failed write gives its text
// alone, so the caller can't see from it whether the new content was installed.
std::expected<void, std::string> mark_reception_invite_state(std::string_view orvik_id, std::string_view link_id,
                                                             std::string_view request)
{
    auto path = reception_invite_state_path(orvik_id);
    auto state = read_json_value(path);
    if (!state)
        return std::unexpected(state.error());
    bool changed = false;
    // The current link stands in `history` as well, so both places are marked. The call comes
    // before `|| changed`, because the other order would skip later records once one had changed.
    if (auto it = state->find("current"); it != state->end())
        changed = set_invite_status_if_link_matches(*it, link_id, request) || changed;
    if (auto it = state->find("history"); it != state->end() && it->is_array())
        for (auto& record : *it)
            changed = set_invite_status_if_link_matches(record, link_id, request) || changed;
    if (!changed)
        return {};
    if (auto written = write_json_value_with_install_status(path, *state); !written)
        return std::unexpected(written.error().message);
    return {};
}

std::expected<bool, std::string> invite_is_recorded(daemon_link::ProjectionBot const& orvik, std::string_view link_id)
{
    auto state = read_json_value(reception_invite_state_path(orvik.orvik_id));
    if (!state)
        return std::unexpected(state.error());
    auto names = [&](Json const& record) {
        auto it = record.is_object() ? record.find("link_id") : record.end();
        return it != record.end() && it->is_string() && it->get_ref<std::string const&>() == link_id;
    };
    if (names((*state)["current"]))
        return true;
    for (auto const& record : (*state)["history"])
        if (names(record))
            return true;
    return false;
}

std::shared_ptr<std::mutex> reception_invite_lock(std::string_view orvik_id)
{
    // Entries stay for the life of the process, so callers for one path get the same mutex each
    // time. It orders threads of this process only, not other processes.
    static std::mutex map_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    auto key = reception_invite_state_path(orvik_id).string();
    std::lock_guard guard(map_mutex);
    auto& lock = locks[key];
    if (!lock)
        lock = std::make_shared<std::mutex>();
    return lock;
}

void remove_abandoned_reception_temporaries(std::filesystem::path const& folder)
{
    (void)platform::sweep_abandoned_in(folder.string(), state_temporaries());
}

void set_reception_write_fault_for_tests(std::function<std::optional<std::string>(std::string_view)> fault)
{
    std::lock_guard lock(g_fault_mutex);
    g_write_fault = std::move(fault);
}

}
