#include "uninstall_protocol/lease.h"

#include "uninstall_protocol/canonical_json.h"
#include "uninstall_protocol/private_files.h"
#include "common/text.h"

#include <array>

namespace quillmere::uninstall_protocol {

using common::Json;

namespace {
constexpr std::array<std::string_view, 6> kStageNames { "prepared", "worker_spawned", "worker_started",
                                                        "running", "terminal_pending", "terminal_published" };
constexpr std::array<std::string_view, 24> kLeaseKeys {
    "schema", "generation", "owner_token", "mode", "plan_digest", "report_path", "action_snapshot_hash",
    "lease_platform_identity", "stage", "transition_sequence", "previous_lease_sha256", "worker_pid",
    "worker_start_identity", "worker_object_identity", "worker_sha256", "terminal_sha256", "request_identity",
    "journal_identity", "worker_started_identity", "cancel_identity", "terminal_pending_identity",
    "terminal_ready_identity", "cleanup_receipt_identity", "terminal_identity",
};

bool well_formed(ObjectIdentity const& identity)
{
    return !identity.path.empty() && is_hex(identity.sha256, 64) && identity.size != 0
        && not_blank(identity.platform_identity);
}
bool well_formed(std::optional<ObjectIdentity> const& identity) { return !identity || well_formed(*identity); }
}

std::string_view lease_stage_name(LeaseStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

std::optional<LeaseStage> lease_stage_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < kStageNames.size(); ++i)
        if (kStageNames[i] == name)
            return static_cast<LeaseStage>(i);
    return std::nullopt;
}

bool Lease::operator==(Lease const& o) const
{
    return schema == o.schema && generation == o.generation && owner_token == o.owner_token && mode == o.mode
        && plan_digest == o.plan_digest && same_path(report_path, o.report_path)
        && action_snapshot_hash == o.action_snapshot_hash && lease_platform_identity == o.lease_platform_identity
        && stage == o.stage && transition_sequence == o.transition_sequence
        && previous_lease_sha256 == o.previous_lease_sha256 && worker_pid == o.worker_pid
        && worker_start_identity == o.worker_start_identity && worker_object_identity == o.worker_object_identity
        && worker_sha256 == o.worker_sha256 && terminal_sha256 == o.terminal_sha256
        && request_identity == o.request_identity && journal_identity == o.journal_identity
        && worker_started_identity == o.worker_started_identity && cancel_identity == o.cancel_identity
        && terminal_pending_identity == o.terminal_pending_identity
        && terminal_ready_identity == o.terminal_ready_identity
        && cleanup_receipt_identity == o.cleanup_receipt_identity && terminal_identity == o.terminal_identity;
}

Result<Json> lease_to_json(Lease const& l)
{
    if (!common::is_valid_utf8(l.report_path.native()))
        return contract_failure();
    auto optional_text = [](std::optional<std::string> const& text) { return text ? Json(*text) : Json(nullptr); };
    Json out = Json::object();
    out["schema"] = l.schema;
    out["generation"] = l.generation;
    out["owner_token"] = l.owner_token;
    out["mode"] = std::string(l.mode.name());
    out["plan_digest"] = l.plan_digest;
    out["report_path"] = l.report_path.native();
    out["action_snapshot_hash"] = l.action_snapshot_hash;
    out["lease_platform_identity"] = l.lease_platform_identity;
    out["stage"] = std::string(lease_stage_name(l.stage));
    out["transition_sequence"] = l.transition_sequence;
    out["previous_lease_sha256"] = l.previous_lease_sha256;
    out["worker_pid"] = l.worker_pid ? Json(*l.worker_pid) : Json(nullptr);
    out["worker_start_identity"] = optional_text(l.worker_start_identity);
    std::pair<char const*, std::optional<ObjectIdentity> const*> const optional_identities[] = {
        { "worker_started_identity", &l.worker_started_identity },
        { "cancel_identity", &l.cancel_identity },
        { "terminal_pending_identity", &l.terminal_pending_identity },
        { "terminal_ready_identity", &l.terminal_ready_identity },
        { "cleanup_receipt_identity", &l.cleanup_receipt_identity },
        { "terminal_identity", &l.terminal_identity },
    };
    auto worker_object = optional_identity_to_json(l.worker_object_identity);
    auto request = object_identity_to_json(l.request_identity);
    auto journal = object_identity_to_json(l.journal_identity);
    if (!worker_object || !request || !journal)
        return contract_failure();
    out["worker_object_identity"] = std::move(*worker_object);
    out["worker_sha256"] = l.worker_sha256;
    out["terminal_sha256"] = optional_text(l.terminal_sha256);
    out["request_identity"] = std::move(*request);
    out["journal_identity"] = std::move(*journal);
    for (auto const& [key, identity] : optional_identities) {
        auto json = optional_identity_to_json(*identity);
        if (!json)
            return json;
        out[key] = std::move(*json);
    }
    return out;
}

Result<Lease> lease_from_json(Json const& value)
{
    if (!value.is_object())
        return contract_failure();
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool known = false;
        for (auto key : kLeaseKeys)
            known = known || it.key() == key;
        if (!known)
            return contract_failure();
    }
    auto member = [&](char const* key) -> Json const* {
        auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    common::StrictReader read(value, "lease", common::StrictReader::Unknown::Ignore);
    Lease l;
    auto schema = narrow_u8(read.unsigned_integer("schema"));
    l.generation = read.string("generation");
    l.owner_token = read.string("owner_token");
    auto mode = Mode::parse(read.string("mode"));
    l.plan_digest = read.string("plan_digest");
    l.report_path = read.string("report_path");
    l.action_snapshot_hash = read.string("action_snapshot_hash");
    l.lease_platform_identity = read.string("lease_platform_identity");
    auto stage = lease_stage_from_name(read.string("stage"));
    l.transition_sequence = read.unsigned_integer("transition_sequence");
    l.previous_lease_sha256 = read.string("previous_lease_sha256");
    auto pid = read.optional_unsigned("worker_pid");
    l.worker_start_identity = read.optional_string("worker_start_identity");
    l.worker_sha256 = read.string("worker_sha256");
    l.terminal_sha256 = read.optional_string("terminal_sha256");
    if (!read.ok() || !schema || !mode || !stage || (pid && !narrow_u32(*pid)))
        return contract_failure();
    l.schema = *schema;
    l.mode = *mode;
    l.stage = *stage;
    if (pid)
        l.worker_pid = *narrow_u32(*pid);
    auto request = member("request_identity");
    auto journal = member("journal_identity");
    if (!request || !journal)
        return contract_failure();
    auto request_identity = object_identity_from_json(*request);
    auto journal_identity = object_identity_from_json(*journal);
    if (!request_identity || !journal_identity)
        return contract_failure();
    l.request_identity = *request_identity;
    l.journal_identity = *journal_identity;
    std::pair<char const*, std::optional<ObjectIdentity>*> const optional_identities[] = {
        { "worker_object_identity", &l.worker_object_identity },
        { "worker_started_identity", &l.worker_started_identity },
        { "cancel_identity", &l.cancel_identity },
        { "terminal_pending_identity", &l.terminal_pending_identity },
        { "terminal_ready_identity", &l.terminal_ready_identity },
        { "cleanup_receipt_identity", &l.cleanup_receipt_identity },
        { "terminal_identity", &l.terminal_identity },
    };
    for (auto const& [key, target] : optional_identities) {
        auto identity = optional_identity_from_json(member(key));
        if (!identity)
            return contract_failure();
        *target = *identity;
    }
    return l;
}

Result<std::string> lease_line(Lease const& lease)
{
    auto json = lease_to_json(lease);
    if (!json)
        return std::unexpected(json.error());
    return canonical_json(*json);
}

Result<void> validate_lease(Lease const& l)
{
    if (l.schema != 3 || !is_hex(l.generation, 32) || !is_hex(l.owner_token, 32) || !is_hex(l.plan_digest, 64)
        || !is_hex(l.action_snapshot_hash, 64) || !is_hex(l.worker_sha256, 64) || !is_hex(l.previous_lease_sha256, 64))
        return contract_failure();
    if (!not_blank(l.lease_platform_identity))
        return contract_failure();
    if (l.terminal_sha256 && !is_hex(*l.terminal_sha256, 64))
        return contract_failure();
    if (!well_formed(l.request_identity) || !well_formed(l.journal_identity) || !well_formed(l.worker_object_identity)
        || !well_formed(l.worker_started_identity) || !well_formed(l.cancel_identity)
        || !well_formed(l.terminal_pending_identity) || !well_formed(l.terminal_ready_identity)
        || !well_formed(l.cleanup_receipt_identity) || !well_formed(l.terminal_identity))
        return contract_failure();
    bool start_set = l.worker_start_identity && !l.worker_start_identity->empty();
    bool whole = l.worker_pid && start_set && l.worker_object_identity;
    bool none = !l.worker_pid && !start_set && !l.worker_object_identity;
    if (!whole && !none)
        return contract_failure();
    bool started = l.worker_started_identity.has_value();
    bool terminal = l.terminal_sha256.has_value();
    bool pending = l.terminal_pending_identity.has_value();
    bool ready = l.terminal_ready_identity.has_value();
    bool receipt = l.cleanup_receipt_identity.has_value();
    bool published = l.terminal_identity.has_value();
    bool ok = false;
    switch (l.stage) {
    case LeaseStage::Prepared:
        ok = none && !started && !terminal && !pending && !ready && !receipt && !published;
        break;
    case LeaseStage::WorkerSpawned:
        ok = whole && !started && !terminal && !pending && !ready && !receipt && !published;
        break;
    case LeaseStage::WorkerStarted:
    case LeaseStage::Running:
        ok = whole && started && !terminal && !pending && !ready && !receipt && !published;
        break;
    case LeaseStage::TerminalPending:
        ok = whole && started && terminal && pending && (!receipt || ready) && !published;
        break;
    case LeaseStage::TerminalPublished:
        ok = whole && started && terminal && pending && !ready && receipt && published;
        break;
    }
    if (!ok)
        return contract_failure();
    return {};
}

Result<std::string> lease_digest(Lease const& lease)
{
    auto line = lease_line(lease);
    if (!line)
        return line;
    return sha256_bytes(*line);
}

Result<Lease> decode_lease_log(std::string_view bytes)
{
    auto last_newline = bytes.rfind('\n');
    if (last_newline == std::string_view::npos)
        return contract_failure();
    auto complete = bytes.substr(0, last_newline + 1);
    std::optional<Lease> previous;
    std::size_t pos = 0;
    while (pos < complete.size()) {
        auto end = complete.find('\n', pos);
        auto line = complete.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty())
            continue;
        auto json = parse_record_json(line);
        if (!json)
            return std::unexpected(json.error());
        auto lease = lease_from_json(*json);
        if (!lease)
            return lease;
        if (auto ok = validate_lease(*lease); !ok)
            return std::unexpected(ok.error());
        if (!previous) {
            if (lease->transition_sequence != 0 || lease->previous_lease_sha256 != kZeroDigest)
                return contract_failure();
        } else {
            if (previous->transition_sequence == UINT64_MAX
                || lease->transition_sequence != previous->transition_sequence + 1)
                return contract_failure();
            auto digest = lease_digest(*previous);
            if (!digest || lease->previous_lease_sha256 != *digest)
                return contract_failure();
            if (lease->stage < previous->stage)
                return contract_failure();
        }
        previous = std::move(*lease);
    }
    if (!previous)
        return contract_failure();
    return std::move(*previous);
}

Result<void> write_initial_lease(fs::path const& path, Lease const& lease)
{
    if (lease.transition_sequence != 0 || lease.previous_lease_sha256 != kZeroDigest)
        return contract_failure();
    auto fd = open_private_file(path, true);
    if (!fd)
        return std::unexpected(fd.error());
    auto st = platform::status_of(fd->get());
    if (!st || st->st_size != 0)
        return contract_failure();
    auto identity = file_handle_identity(fd->get());
    if (!identity || *identity != lease.lease_platform_identity)
        return contract_failure();
    auto line = lease_line(lease);
    if (!line)
        return std::unexpected(line.error());
    if (!platform::write_all(fd->get(), *line + "\n") || !platform::flush_to_storage(fd->get()))
        return contract_failure();
    if (auto ok = validate_file_path_identity(fd->get(), path); !ok)
        return ok;
    if (path.parent_path().empty())
        return contract_failure();
    return sync_directory(path.parent_path());
}

Result<void> append_lease_transition(fs::path const& path, Lease const& current, Lease& next)
{
    if (next.stage < current.stage || current.transition_sequence == UINT64_MAX)
        return contract_failure();
    auto digest = lease_digest(current);
    if (!digest)
        return std::unexpected(digest.error());
    next.transition_sequence = current.transition_sequence + 1;
    next.previous_lease_sha256 = *digest;
    if (auto ok = validate_lease(next); !ok)
        return ok;
    auto fd = open_private_file(path, true);
    if (!fd)
        return std::unexpected(fd.error());
    if (!platform::lock_exclusive(fd->get()))
        return contract_failure();
    auto identity = file_handle_identity(fd->get());
    if (!identity || *identity != current.lease_platform_identity)
        return contract_failure();
    if (!platform::seek_to(fd->get(), 0))
        return contract_failure();
    auto bytes = platform::read_to_end(fd->get(), 0);
    if (!bytes)
        return contract_failure();
    auto decoded = decode_lease_log(*bytes);
    if (!decoded || !(*decoded == current))
        return contract_failure();
    auto complete = bytes->rfind('\n') + 1;
    if (complete < bytes->size()) {
        // A fragment of an interrupted append: no reader counts it.
        if (!platform::truncate_to(fd->get(), static_cast<off_t>(complete)) || !platform::flush_to_storage(fd->get()))
            return contract_failure();
    }
    if (!platform::seek_to(fd->get(), static_cast<off_t>(complete)))
        return contract_failure();
    auto line = lease_line(next);
    if (!line)
        return std::unexpected(line.error());
    *line += "\n";
    if (line->size() > kLargestLeaseLog || complete > kLargestLeaseLog - line->size())
        return contract_failure();
    if (!platform::write_all(fd->get(), *line) || !platform::flush_to_storage(fd->get()))
        return contract_failure();
    if (auto ok = validate_file_path_identity(fd->get(), path); !ok)
        return ok;
    if (path.parent_path().empty())
        return contract_failure();
    return sync_directory(path.parent_path());
}

Result<Lease> read_lease(fs::path const& path)
{
    auto fd = open_private_file(path, false);
    if (!fd)
        return std::unexpected(fd.error());
    auto first = platform::status_of(fd->get());
    if (!first || first->st_size < 1 || static_cast<std::uint64_t>(first->st_size) > kLargestLeaseLog)
        return contract_failure();
    auto bytes = platform::read_to_end(fd->get(), static_cast<std::size_t>(first->st_size));
    if (!bytes)
        return contract_failure();
    auto second = platform::status_of(fd->get());
    if (!second || !same_file_metadata(*first, *second))
        return contract_failure();
    auto handle_identity = file_handle_identity(fd->get());
    auto path_identity = file_identity_at_path(path);
    if (!handle_identity || !path_identity || *handle_identity != *path_identity)
        return contract_failure();
    auto lease = decode_lease_log(*bytes);
    if (!lease)
        return lease;
    if (lease->lease_platform_identity != *handle_identity)
        return contract_failure();
    return lease;
}

bool is_journal_file_name(std::string_view name)
{
    if (name == "journal.v3.json")
        return true;
    constexpr std::string_view prefix = "journal.v3.transition-";
    constexpr std::string_view suffix = ".json";
    return name.size() == 59 && name.starts_with(prefix) && name.ends_with(suffix)
        && is_hex(name.substr(prefix.size(), 32), 32);
}

Result<void> validate_lease_for_request(Lease const& l, Request const& r)
{
    if (auto ok = validate_lease(l); !ok)
        return ok;
    if (l.generation != r.generation || l.owner_token != r.owner_token || !(l.mode == r.mode)
        || l.plan_digest != r.plan_digest || l.action_snapshot_hash != r.action_snapshot_hash
        || l.lease_platform_identity != r.lease_platform_identity || !same_path(l.report_path, r.report_path))
        return contract_failure();
    if (l.worker_sha256 != r.runtime_worker.sha256)
        return contract_failure();
    if (l.worker_object_identity && !(*l.worker_object_identity == r.runtime_worker)
        && !(*l.worker_object_identity == r.runtime_recovery_worker))
        return contract_failure();
    auto bundle = r.report_path.parent_path();
    if (bundle.empty() || r.report_path.filename().empty())
        return contract_failure();
    if (!same_path(l.request_identity.path, bundle / "request.v3.json"))
        return contract_failure();
    auto journal_parent = l.journal_identity.path.parent_path();
    auto journal_name = l.journal_identity.path.filename().native();
    if (journal_parent.empty() || !same_path(journal_parent, bundle) || !common::is_valid_utf8(journal_name)
        || !is_journal_file_name(journal_name))
        return contract_failure();
    std::pair<std::optional<ObjectIdentity> const*, char const*> const fixed[] = {
        { &l.worker_started_identity, "worker-started.v3.json" },
        { &l.cancel_identity, "cancel.v3.json" },
        { &l.terminal_pending_identity, "terminal.pending.v3.json" },
        { &l.terminal_ready_identity, ".terminal.ready.v3.json" },
        { &l.cleanup_receipt_identity, "cleanup-receipt.v3.json" },
    };
    for (auto const& [identity, name] : fixed)
        if (*identity && !same_path((*identity)->path, bundle / name))
            return contract_failure();
    if (l.terminal_identity && !same_path(l.terminal_identity->path, r.report_path))
        return contract_failure();
    return {};
}

}
