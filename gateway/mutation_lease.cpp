/*
 * Keeps the lease, the record on disk that says a removal is running, and the file lock that
 * guards changes to it. A record is written in full under a temporary name and then moved into
 * place; reading it back checks its keys, its values and the report path it names. Advancing or
 * releasing a lease takes the exclusive lock first, while inspecting reads without it and so
 * allows for the record vanishing meanwhile. Most doubts end in the same "uncertain" error, which
 * is not the same answer as "no lease".
 */
#include "gateway/mutation_lease.h"
#include "gateway/removal_services.h"
#include "common/text.h"
#include "uninstall_protocol/contract.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::gateway {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> uncertain() { return std::unexpected(mutation_admission_uncertain()); }

// Indexed by the value of MutationLeaseStage, so the order must follow the enum. The names are
// stored in the record, so changing one makes records already on disk unreadable.
constexpr std::array<std::string_view, 6> kStageNames = {
    "lease_acquired", "report_created", "monitor_spawn_intent", "monitor_spawned", "identity_published",
    "cancel_requested",
};

// Reading demands exactly these twelve. A key added to lease_to_json_text but not here would make
// the program refuse its own records.
constexpr std::array<std::string_view, 12> kKeys = {
    "schema", "generation", "owner_token", "operation", "mode", "plan_digest", "report_path",
    "created_at_unix_ms", "desktop_pid", "desktop_start_identity", "executor_kind", "stage",
};

// Takes whole numbers from 0 to max; a negative number, a fraction such as 1.0 or a string gives
// nothing. The unsigned kind is tested first because it counts as an integer too, and a value
// above the signed range would not survive the second branch.
std::optional<std::uint64_t> unsigned_value(common::Json const& value, std::uint64_t max)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        return number <= max ? std::optional(number) : std::nullopt;
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max)
            return std::nullopt;
        return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

// write may take fewer bytes than it was offered, so the loop drops what went out and goes on with
// the rest; a call interrupted by a signal is repeated.
LeaseResult write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return uncertain();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<std::string, std::string> read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return uncertain();
        }
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after appending, so a text of exactly 1 MiB passes and a larger one is given up
        // at most one buffer later.
        if (text.size() > (1u << 20))
            return uncertain();
    }
}

}

std::expected<UpdateLock, std::string> lock_exclusively(fs::path const& root, bool wait);

std::string mutation_admission_uncertain()
{
    return "Quillmere couldn't verify whether removal is still running. Check the saved removal report before "
           "trying another device change.";
}

std::string_view stage_name(MutationLeaseStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

std::optional<MutationLeaseStage> stage_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < kStageNames.size(); ++i)
        if (kStageNames[i] == name)
            return static_cast<MutationLeaseStage>(i);
    return std::nullopt;
}

std::expected<std::string, std::string> lease_to_json_text(MutationLeaseBinding const& b)
{
    auto report = b.report_path.string();
    // A path on Linux may hold arbitrary bytes, but JSON text has to be Unicode, so a path that is
    // not UTF-8 cannot be recorded faithfully.
    if (!common::is_valid_utf8(report))
        return uncertain();
    common::Json out = common::Json::object();
    out["schema"] = b.schema;
    out["generation"] = b.generation;
    out["owner_token"] = b.owner_token;
    out["operation"] = b.operation;
    out["mode"] = b.mode;
    out["plan_digest"] = b.plan_digest;
    out["report_path"] = report;
    out["created_at_unix_ms"] = b.created_at_unix_ms;
    out["desktop_pid"] = b.desktop_pid;
    out["desktop_start_identity"] = b.desktop_start_identity;
    // Not a field of the binding: it is written as a constant, and reading refuses any other
    // value.
    out["executor_kind"] = "detached_erase";
    out["stage"] = std::string(stage_name(b.stage));
    return common::dump_json(out);
}

std::expected<MutationLeaseBinding, std::string> lease_from_json_text(std::string_view text)
{
    auto parsed = common::read_json(text, common::DuplicateKeys::Refuse);
    // Twelve entries here and twelve known names present below together rule out an unknown key.
    // The presence check also has to come before value[key], because a const object must not be
    // asked for a key it lacks.
    if (!parsed || !parsed->is_object() || parsed->size() != kKeys.size())
        return uncertain();
    auto const& value = *parsed;
    for (auto key : kKeys)
        if (!value.contains(std::string(key)))
            return uncertain();
    auto text_of = [&](char const* key) -> std::optional<std::string> {
        auto const& field = value[key];
        return field.is_string() ? std::optional(field.get<std::string>()) : std::nullopt;
    };
    MutationLeaseBinding b;
    // The limits are those of the target fields, so the casts below lose nothing: a schema of 256
    // is refused here instead of turning into 0. Whether it is 1 is left to
    // validate_binding_for_root.
    auto schema = unsigned_value(value["schema"], UINT8_MAX);
    auto created = unsigned_value(value["created_at_unix_ms"], UINT64_MAX);
    auto pid = unsigned_value(value["desktop_pid"], UINT32_MAX);
    auto generation = text_of("generation");
    auto owner = text_of("owner_token");
    auto operation = text_of("operation");
    auto mode = text_of("mode");
    auto digest = text_of("plan_digest");
    auto report = text_of("report_path");
    auto identity = text_of("desktop_start_identity");
    auto executor = text_of("executor_kind");
    auto stage_text = text_of("stage");
    if (!schema || !created || !pid || !generation || !owner || !operation || !mode || !digest || !report
        || !identity || !executor || !stage_text || *executor != "detached_erase")
        return uncertain();
    auto stage = stage_from_name(*stage_text);
    if (!stage)
        return uncertain();
    b.schema = static_cast<std::uint8_t>(*schema);
    b.generation = *generation;
    b.owner_token = *owner;
    b.operation = *operation;
    b.mode = *mode;
    b.plan_digest = *digest;
    b.report_path = *report;
    b.created_at_unix_ms = *created;
    b.desktop_pid = static_cast<std::uint32_t>(*pid);
    b.desktop_start_identity = *identity;
    b.stage = *stage;
    return b;
}

// Leaves out the stage, so a caller with an earlier copy still matches after the record has moved
// on, for example from lease_acquired to monitor_spawned.
bool mutation_lease_binding_matches(MutationLeaseBinding const& a, MutationLeaseBinding const& b)
{
    return a.schema == b.schema && a.generation == b.generation && a.owner_token == b.owner_token
        && a.operation == b.operation && a.mode == b.mode && a.plan_digest == b.plan_digest
        && uninstall_protocol::same_path(a.report_path, b.report_path) && a.created_at_unix_ms == b.created_at_unix_ms
        && a.desktop_pid == b.desktop_pid && a.desktop_start_identity == b.desktop_start_identity;
}

std::expected<fs::path, std::string> canonical_mutation_runtime_root()
{
    auto root = canonical_runtime_root_path();
    if (!root)
        return std::unexpected(root.error());
    struct stat info {};
    if (::lstat(root->c_str(), &info) != 0) {
        if (errno != ENOENT)
            return uncertain();
        // Another thread or process may create it at the same moment; what
        // is there is then checked like any existing root.
        if (::mkdir(root->c_str(), 0700) != 0 && errno != EEXIST)
            return uncertain();
    }
    // Runs for a root made just now as well as for an old one. It has to come before realpath,
    // which follows links and would hide what kind of entry the name itself is.
    if (auto ok = validate_private_path(*root); !ok)
        return std::unexpected(ok.error());
    char resolved[PATH_MAX];
    if (!::realpath(root->c_str(), resolved))
        return uncertain();
    return fs::path(resolved);
}

// Judges the values, where lease_from_json_text judged the form. The generation is known to be 32
// hex digits before it becomes part of a path, so it cannot bring in a separator, and the report
// has to be the one file in the folder named after that generation under root.
LeaseResult validate_binding_for_root(fs::path const& root, MutationLeaseBinding const& b)
{
    if (b.schema != 1 || !common::is_hex(b.generation, 32) || !common::is_hex(b.owner_token, 32) || b.operation != "desktop_uninstall")
        return uncertain();
    if (!(b.mode.size() == 6 && b.mode == "remove") && !(b.mode.size() == 5 && b.mode == "erase"))
        return uncertain();
    if (!common::is_hex(b.plan_digest, 64) || b.report_path.filename() != "result.json" || b.created_at_unix_ms == 0
        || b.desktop_pid == 0 || common::trim(b.desktop_start_identity).empty())
        return uncertain();
    // Compared as paths: an inner "." or a doubled separator names the same file.
    auto expected = root / (std::string(kRemovalBundlePrefix) + b.generation) / "result.json";
    if (!uninstall_protocol::same_path(b.report_path, expected))
        return uncertain();
    return {};
}

// Tries to create the file first. When that fails, for whatever reason, a file already there is
// opened instead and a missing one is an error. Nothing here deletes the file after use: the lock
// is the flock on it, not its existence.
std::expected<PinnedFile, std::string> open_update_lock_file(fs::path const& root)
{
    auto path = root / kUpdateLockFileName;
    if (auto created = create_private_file(path)) {
        UniqueFd fd = std::move(*created);
        if (auto ok = write_all(fd.get(), kUpdateLockContent); !ok)
            return std::unexpected(ok.error());
        if (::fdatasync(fd.get()) != 0)
            return uncertain();
        auto identity = private_file_identity(fd.get());
        if (!identity)
            return std::unexpected(identity.error());
        if (auto ok = reopen_check(path, *identity); !ok)
            return std::unexpected(ok.error());
        return PinnedFile { std::move(fd), *identity };
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return uncertain();
    return open_private_file_pinned(path, true);
}

// The scope counts for the thread that makes the lock, so the lock must also be destroyed on that
// thread. Moving the lock hands the one scope on and leaves the count as it is.
UpdateLock::UpdateLock(PinnedFile file)
    : m_file(std::move(file))
    , m_scope(std::make_unique<ThreadLockScope>(ThreadLockRole::Exclusive))
{
}

UpdateLock::~UpdateLock()
{
    // A lock that was moved from has no descriptor left and must not unlock. LOCK_UN frees the
    // lock even while a forked child still has a copy of the descriptor, which closing alone would
    // not do.
    if (m_file.fd.valid())
        ::flock(m_file.fd.get(), LOCK_UN);
}

// Each call opens the file anew, and flock treats two opens as rivals even within one thread, so
// waiting for a lock the same thread already holds would never end. Without `wait`, a lock held
// elsewhere gives kUpdateLockBusy at once.
std::expected<UpdateLock, std::string> lock_exclusively(fs::path const& root, bool wait)
{
    auto file = open_update_lock_file(root);
    if (!file)
        return std::unexpected(file.error());
    int rc;
    do
        rc = ::flock(file->fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && !wait && errno == EWOULDBLOCK)
        return std::unexpected(kUpdateLockBusy);
    if (rc != 0)
        return uncertain();
    UpdateLock lock(std::move(*file));
    // The name may have come to mean another file while this call waited, and a lock on the old
    // file would not keep out anyone who opens the new one. On failure `lock` leaves scope and
    // unlocks.
    if (auto ok = reopen_check(root / kUpdateLockFileName, lock.identity()); !ok)
        return std::unexpected(ok.error());
    return lock;
}

std::expected<UpdateLock, std::string> acquire_update_lock(fs::path const& root) { return lock_exclusively(root, true); }

std::expected<UpdateLock, std::string> try_acquire_update_lock(fs::path const& root)
{
    return lock_exclusively(root, false);
}

// Takes no lock itself. The text is read through the open descriptor and the name is compared with
// that same file last, so a record replaced during the read is not returned as the current one.
// The descriptor goes back to the caller with the binding.
std::expected<ReadBinding, std::string> read_binding(fs::path const& root)
{
    if (auto ok = validate_private_path(root); !ok)
        return std::unexpected(ok.error());
    auto path = root / kLeaseFileName;
    auto file = open_private_file_pinned(path, false);
    if (!file)
        return std::unexpected(file.error());
    auto text = read_all(file->fd.get());
    if (!text)
        return std::unexpected(text.error());
    auto binding = lease_from_json_text(*text);
    if (!binding)
        return std::unexpected(binding.error());
    if (auto ok = validate_binding_for_root(root, *binding); !ok)
        return std::unexpected(ok.error());
    if (auto ok = reopen_check(path, file->identity); !ok)
        return std::unexpected(ok.error());
    return ReadBinding { std::move(*binding), file->identity, std::move(file->fd) };
}

std::expected<UniqueFd, std::string> write_new_binding(fs::path const& path, MutationLeaseBinding const& binding)
{
    auto bytes = lease_to_json_text(binding);
    if (!bytes)
        return std::unexpected(bytes.error());
    // The record is complete on disk before its name appears; the name is
    // taken without replacing, so a lease already there still refuses.
    auto staging = path.parent_path() / ("." + path.filename().string() + "." + common::random_hex(8) + ".new");
    auto created = create_private_file(staging);
    if (!created)
        return std::unexpected(created.error());
    UniqueFd fd = std::move(*created);
    // Clears away the staging file for failures up to the move. After the move that name is gone,
    // so the last check returns without calling it.
    auto fail = [&]() {
        ::unlink(staging.c_str());
        return uncertain();
    };
    if (!write_all(fd.get(), *bytes) || ::fdatasync(fd.get()) != 0)
        return fail();
    auto identity = private_file_identity(fd.get());
    if (!identity || !move_private_file_no_replace(staging, path))
        return fail();
    if (auto ok = reopen_check(path, *identity); !ok)
        return std::unexpected(ok.error());
    return fd;
}

// An empty optional means no lease is there; an error means this could not be told, and must not
// be taken for "none". As no lock is held, the answer may be out of date by the time the caller
// acts on it.
std::expected<std::optional<MutationLeaseBinding>, std::string> inspect_active_mutation_lease(fs::path const& root)
{
    if (auto ok = validate_private_path(root); !ok)
        return std::unexpected(ok.error());
    struct stat info {};
    if (::lstat((root / kLeaseFileName).c_str(), &info) != 0) {
        if (errno == ENOENT)
            return std::optional<MutationLeaseBinding>();
        return uncertain();
    }
    auto read = read_binding(root);
    if (!read) {
        // Released by another reader between the look and the read.
        if (::lstat((root / kLeaseFileName).c_str(), &info) != 0 && errno == ENOENT)
            return std::optional<MutationLeaseBinding>();
        return std::unexpected(read.error());
    }
    return std::optional(std::move(read->binding));
}

// Moves the lease straight to CancelRequested from whichever earlier stage it is in; a lease
// already there is refused, so a second call fails. It takes the update lock itself, so the
// calling thread must not hold it. `expected` may carry an older stage.
std::expected<MutationLeaseBinding, std::string> advance_active_mutation_lease(fs::path const& root,
                                                                               MutationLeaseBinding const& expected)
{
    auto lock = acquire_update_lock(root);
    if (!lock)
        return std::unexpected(lock.error());
    auto current = read_binding(root);
    if (!current)
        return std::unexpected(current.error());
    if (!mutation_lease_binding_matches(current->binding, expected)
        || current->binding.stage >= MutationLeaseStage::CancelRequested)
        return uncertain();
    auto next = current->binding;
    next.stage = MutationLeaseStage::CancelRequested;
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return uncertain();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Process id and time make the name differ between attempts, which matters because
    // write_new_binding refuses a name that is taken.
    auto temporary = root
        / (".active-mutation-lease." + next.generation + "." + next.owner_token + "." + std::to_string(::getpid())
           + "." + std::to_string(nanos) + ".next");
    auto written = write_new_binding(temporary, next);
    if (!written)
        return std::unexpected(written.error());
    // The last look before replacing: the name must still lead to the file that was read and
    // matched above, or a different lease would be overwritten.
    if (auto ok = reopen_check(root / kLeaseFileName, current->identity); !ok)
        return std::unexpected(ok.error());
    current->file.reset();
    if (auto ok = replace_private_file(temporary, root / kLeaseFileName); !ok)
        return std::unexpected(ok.error());
    // Success is reported on what is now stored under the lease's name, not just on the
    // replacement having returned without error.
    auto stored = read_binding(root);
    if (!stored || stored->binding != next)
        return uncertain();
    return next;
}

// Releases the lease at whatever stage it is, since matching ignores the stage, but leaves the
// lease of another removal in place and returns an error. Like the advance, it takes the update
// lock itself.
LeaseResult release_active_mutation_lease(fs::path const& root, MutationLeaseBinding const& expected)
{
    auto lock = acquire_update_lock(root);
    if (!lock)
        return std::unexpected(lock.error());
    auto path = root / kLeaseFileName;
    // Readers that find the same stale lease at once all release it (the
    // admission's clearing and an ended older removal's report both look
    // without the lock, from many threads at start-up); the one that waited
    // for the lock finds it gone, which is what it came to do. Nothing is
    // admitted on that alone: the admission looks again under its lock.
    struct stat gone {};
    if (::lstat(path.c_str(), &gone) != 0 && errno == ENOENT)
        return {};
    auto current = read_binding(root);
    if (!current)
        return std::unexpected(current.error());
    if (!mutation_lease_binding_matches(current->binding, expected))
        return uncertain();
    // unlink works on the name and not on the file that was read, so the two are compared directly
    // before it.
    if (auto ok = reopen_check(path, current->identity); !ok)
        return std::unexpected(ok.error());
    if (::unlink(path.c_str()) != 0)
        return uncertain();
    struct stat info {};
    // errno is looked at only when lstat failed. ENOENT is the one good outcome: an entry found,
    // or any other error, leaves it open whether the lease is gone.
    if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT)
        return uncertain();
    return {};
}

}
