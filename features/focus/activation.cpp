/*
 * Decides whether the binding behind one owner-line task is on duty and answers with a JSON
 * verdict that names the next step. activation_attestation_blocking gathers evidence in order: the
 * registry record, the owner line, the binding store, the binding's lease, then two separate
 * readings of the identity. The findings collect in one ActivationFacts value, which
 * evaluate_activation_attestation turns into the verdict without any I/O. When gathering stops
 * early, the facts not yet reached keep their starting values and go through the same evaluation,
 * so those starting values are part of the answer.
 */
#include "features/focus/activation.h"
#include "common/process.h"
#include "common/text.h"
#include "daemon_link/transport.h"
#include "gateway/diagnostics.h"
#include "runtime/agentd_locator.h"
#include "runtime/agentd_runner.h"
#include "runtime/runtime_start.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

namespace quillmere::features::focus {

namespace {

using common::Json;
using daemon_link::BindingRecord;
using std::chrono::milliseconds;

constexpr milliseconds kRequestLimit { 2000 };
// The limit is inclusive: a beat 7000 ms old is still fresh, one 7001 ms old is not.
constexpr std::uint64_t kLeaseFreshMs = 7000;
constexpr std::int64_t kOwnerLineLimit = 200;
constexpr char kSurface[] = "activation";

std::string trimmed(std::string_view text) { return std::string(common::trim(text)); }

// A member's text trimmed, when it is a text that is not blank.
std::optional<std::string> bound_text(Json const& entry, char const* key)
{
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_string())
        return std::nullopt;
    auto text = trimmed(found->get_ref<std::string const&>());
    return text.empty() ? std::nullopt : std::optional(std::move(text));
}

// Compares the stored text exactly, with no trimming, unlike bound_text. A missing or non-text
// member matches nothing, not even an empty `want`.
bool text_is(Json const& entry, char const* key, std::string_view want)
{
    auto found = entry.find(key);
    return found != entry.end() && found->is_string() && found->get_ref<std::string const&>() == want;
}

// Accepts fractions as well, unlike integer_of: a fractional replied_at marks a note as replied to
// but cannot rank it by time.
bool is_number(Json const& entry, char const* key)
{
    auto found = entry.find(key);
    return found != entry.end() && found->is_number();
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> integer_of(Json const& entry, char const* key)
{
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_number_integer())
        return std::nullopt;
    // Converting a larger unsigned value to signed would turn it negative, so 9223372036854775808
    // gives none here and cannot pass for a very early time.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return found->get<std::int64_t>();
}

// A `then` in the future counts as age zero; the unsigned subtraction would otherwise wrap to a
// huge age and make a clock slightly ahead look stale.
common::WideUnsigned age(common::WideUnsigned now, common::WideUnsigned then) { return then > now ? 0 : now - then; }

void note(std::string const& text) { gateway::diagnostic_trace(kSurface, text); }

// What the owner-line scan found for task T.
struct LineScan {
    bool order_found { false };
    std::optional<std::string> order_binding;
    bool order_delivered { false };
    bool order_answered { false };
    bool inbox_empty { true };
    std::optional<std::string> served_binding; // of the latest served order note
};

// One pass over the order notes finds the task's own note, the latest served note and whether any
// order still waits for a reply. A second pass, made only when the task's note has a numeric
// replied_at, looks for the matching reply report. The pointers refer into `entries`, which must
// stay unchanged meanwhile.
LineScan scan_owner_line(Json const& entries, std::string const& task, std::optional<std::int64_t> created_at)
{
    LineScan scan;
    Json const* order = nullptr;
    std::optional<std::int64_t> best_replied;
    Json const* served = nullptr;
    for (auto const& entry : entries) {
        if (!entry.is_object() || !text_is(entry, "direction", "order"))
            continue;
        // The first note with the task's id wins; later duplicates do not replace it, though they
        // still count for the inbox and the served note.
        if (!order && text_is(entry, "note_id", task))
            order = &entry;
        auto replied = entry.find("replied_at");
        if (replied == entry.end() || replied->is_null())
            scan.inbox_empty = false;
        // Only notes answered at or after the task's creation are evidence of service, so without
        // created_at there is none. On equal times the later entry wins: with created_at 100 and
        // replies at 90, 150 and 150, the first is ignored and the third is kept.
        if (created_at && is_number(entry, "delivered_at"))
            if (auto at = integer_of(entry, "replied_at"); at && *at >= *created_at && (!best_replied || *at >= *best_replied)) {
                best_replied = at;
                served = &entry;
            }
    }
    if (served)
        scan.served_binding = bound_text(*served, "binding_id");
    if (!order)
        return scan;
    scan.order_found = true;
    scan.order_binding = bound_text(*order, "binding_id");
    // Delivery counts only with a binding on the note, because the later checks need a binding to
    // look up.
    scan.order_delivered = scan.order_binding && is_number(*order, "delivered_at");
    if (!is_number(*order, "replied_at"))
        return scan;
    // The reply's binding is compared as stored; one without a text binding
    // answers only an order note that has none.
    auto const& wanted = scan.order_binding;
    scan.order_answered = std::ranges::any_of(entries, [&](Json const& entry) {
        if (!entry.is_object() || !text_is(entry, "direction", "report") || !text_is(entry, "kind", "reply")
            || !text_is(entry, "reply_to", task))
            return false;
        auto binding = entry.find("binding_id");
        if (binding == entry.end() || !binding->is_string())
            return !wanted;
        return wanted && binding->get_ref<std::string const&>() == *wanted;
    });
    return scan;
}

bool binding_is_live(BindingRecord const& record, std::uint64_t now)
{
    if (record.state != "active" || !record.last_seen_ms || !record.ttl_secs || *record.ttl_secs == 0)
        return false;
    // Widened to 128 bits before multiplying, since a very large ttl times 1000 would wrap in 64
    // bits and shrink the window. A ttl of 60 gives 60000 ms, and a record seen exactly that long
    // ago is still live.
    auto window = static_cast<unsigned __int128>(*record.ttl_secs) * 1000u;
    return age(now, *record.last_seen_ms) <= window;
}

std::string next_action_for_recovery(std::string_view recovery)
{
    return recovery == "recovery_options" ? "repair" : "retry_attestation";
}

}

// Uses nothing but the facts passed in. Either the task's own delivered order or service evidence
// can tie a live binding to the task, but only a delivered and answered order makes the task
// claimed.
Json evaluate_activation_attestation(ActivationFacts const& f)
{
    bool task_claimed = f.order_delivered && f.order_answered;
    bool bound = f.binding_live && (f.order_delivered || f.service_evidence);
    bool owner_line_ready = f.owner_line_read && (task_claimed || f.service_evidence);
    bool runtime_healthy = f.lease_fresh && f.epoch_matches && f.runtime_identity_seen && f.probe_identity_seen
        && f.identities_match;

    std::string state = "not_on_duty";
    // The order of the rows matters, as several can hold at once. A binding that is not bound and
    // also has the wrong epoch gets copy_handoff, because there is no point in attesting again
    // before a binding is in place.
    std::string next;
    if (!f.task_given)
        next = "copy_handoff";
    else if (runtime_healthy && bound && f.identity_selected && owner_line_ready) {
        // Service evidence alone is enough for duty, so on_duty can come with claim_task while
        // this particular order is still unanswered.
        state = "on_duty";
        next = task_claimed ? "none" : "claim_task";
    } else if (!f.owner_line_intact || f.integrity_fault)
        next = "repair";
    else if (!f.owner_line_read)
        next = "retry_attestation";
    else if (!bound)
        next = "copy_handoff";
    else if (!f.identity_selected)
        next = "reselect";
    else if (!f.epoch_matches)
        next = "reattest";
    else if (runtime_healthy)
        next = "finish_duty_check";
    else
        next = "retry_attestation";

    Json out = Json::object();
    out["state"] = state;
    // Null means the question was not asked because no task was given; false means it was asked
    // and the session is not attached.
    out["session_attached"] = f.task_given ? Json(f.lease_fresh && bound && f.epoch_matches) : Json(nullptr);
    out["identity_selected"] = f.identity_selected;
    out["runtime_healthy"] = runtime_healthy;
    out["bound"] = bound;
    out["owner_line_ready"] = owner_line_ready;
    out["runtime_epoch_matches"] = f.epoch_matches;
    out["inbox_empty"] = f.inbox_empty;
    out["task_claimed"] = task_claimed;
    out["duty_evidence"] = f.order_delivered ? "exact_task" : f.service_evidence ? "owner_line_service" : "none";
    out["next_action"] = next;
    if (f.runtime_instance)
        out["runtime_instance"] = *f.runtime_instance;
    if (f.correlation)
        out["correlation"] = *f.correlation;
    return out;
}

Json binding_store_unavailable_attestation(daemon_link::BindingUnavailableReason reason)
{
    // These facts say that everything before the store went well, so the findings come out as
    // plain negatives. Evaluation alone would answer copy_handoff, since nothing is bound;
    // next_action is therefore replaced below with one chosen from the recovery word.
    ActivationFacts facts;
    facts.task_given = true;
    facts.owner_line_intact = true;
    facts.owner_line_read = true;
    facts.epoch_matches = true;
    auto out = evaluate_activation_attestation(facts);
    auto recovery = std::string(daemon_link::recovery_word(reason));
    out["session_attached"] = false;
    out["next_action"] = next_action_for_recovery(recovery);
    out["recovery"] = recovery;
    return out;
}

bool activation_error_is_data_integrity(std::string_view text)
{
    auto lowered = common::to_lower_ascii(text);
    // The text is lowered before the search, so each cause must be written in lower case or it can
    // never match.
    static constexpr std::array<std::string_view, 5> kCauses = { "database", "corrupt", "integrity",
                                                                 "couldn't read this quillmere identity",
                                                                 "could not verify the local service setup" };
    return std::ranges::any_of(kCauses, [&](std::string_view cause) { return lowered.find(cause) != std::string::npos; });
}

std::string activation_correlation(std::string_view task_id, std::string_view binding_id)
{
    std::string bytes(common::trim(task_id));
    // The zero byte marks where the task id ends. Without it, task "ab" with binding "c" and task
    // "a" with binding "bc" would hash the same bytes.
    bytes.push_back('\0');
    bytes.append(binding_id);
    return common::sha256_hex(bytes);
}

std::string owner_task_epoch_key(std::string_view task_id)
{
    std::string bytes("owner-task");
    bytes.push_back('\0');
    bytes.append(task_id);
    return common::sha256_hex(bytes);
}

std::vector<std::string> owner_task_epoch_match_keys(std::string_view task_id)
{
    return { owner_task_epoch_key(task_id) };
}

std::optional<std::string> activation_task_epoch(std::optional<Json> const& epochs, std::string_view task_id)
{
    if (!epochs || !epochs->is_object())
        return std::nullopt;
    for (auto const& key : owner_task_epoch_match_keys(task_id)) {
        auto found = epochs->find(key);
        // A value that is not text is passed over as if the key were absent, and the next key is
        // tried.
        if (found != epochs->end() && found->is_string())
            return found->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_heartbeat_ms(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Checks before multiplying that the next digit still fits. After 1844674407370955161, a 5
        // gives exactly UINT64_MAX and is accepted, while a 6 is refused.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// A fresh beat is not enough: the record must also name a non-blank instance and a non-zero
// process id. A beat that does not parse counts as not fresh.
bool runtime_lease_is_fresh(BindingRecord const& record, std::uint64_t now_ms)
{
    if (!record.runtime_instance_id || common::trim(*record.runtime_instance_id).empty())
        return false;
    if (!record.runtime_process_id || *record.runtime_process_id == 0 || !record.runtime_last_seen_ms)
        return false;
    auto beat = parse_heartbeat_ms(*record.runtime_last_seen_ms);
    return beat && age(now_ms, *beat) <= kLeaseFreshMs;
}

EndpointAttestation attest_runtime_endpoint(daemon_link::RegistryRecord const& record)
{
    EndpointAttestation out;
    auto data_integrity = [](gateway::RuntimeSurfaceError const& error) {
        return error.category == gateway::RuntimeFailureCategory::DataIntegrity;
    };
    // Readiness is asked first, and the identity request is sent only when its `identity` member
    // is exactly true. Any other readiness answer returns no id and no fault, which leads to a
    // retry and not to a repair.
    auto readiness = runtime::daemon_workspace_readiness_with(record, false);
    if (!readiness) {
        out.integrity_fault = data_integrity(readiness.error());
        return out;
    }
    if (!readiness->is_object() || !readiness->contains("identity") || (*readiness)["identity"] != Json(true))
        return out;
    auto info = daemon_link::request_system_json_typed_with(record, "POST", "/api/v1/tool/identity_info", "{}",
                                                            kRequestLimit, false);
    if (!info) {
        // Only the DataIntegrity category becomes a fault; other request errors just leave the id
        // unseen.
        out.integrity_fault = data_integrity(info.error());
        return out;
    }
    if (info->is_object())
        if (auto data = info->find("data"); data != info->end() && data->is_object())
            out.quillmere_id = bound_text(*data, "quillmere_id");
    return out;
}

// Separates two kinds of failure. A run that could not finish, or was rejected for an ordinary
// reason, is Unavailable and may be tried again; a missing data folder, a successful run without a
// usable id, or a rejection that speaks of damaged data is an IntegrityFault.
KeyedIdentity probe_keyed_identity(daemon_link::RegistryRecord const& record)
{
    using Kind = KeyedIdentity::Kind;
    if (!record.data_dir)
        return { Kind::IntegrityFault, {} };
    common::ProcessSpec spec;
    spec.program = runtime::agentd_locator::agentd_binary().string();
    spec.args = { "id", "--json" };
    // The child is pointed at this record's data folder, and the profile variables are removed so
    // that it does not inherit them from this process.
    spec.set_env = { { "QUILLMERE_DATA_DIR", record.data_dir->string() },
                     { "QUILLMERE_ORVIK_ROOT_DIR", daemon_link::orvik_root_dir().string() } };
    spec.unset_env = { "QUILLMERE_PROFILE_ID", "QUILLMERE_CURRENT_PROFILE", "QUILLMERE_PROFILE_MODE" };
    runtime::AgentdRunLimits limits;
    auto run = runtime::run_agentd_bounded(std::move(spec), limits);
    if (!run) {
        auto const& failure = run.error();
        using Failure = runtime::AgentdRunFailure::Kind;
        if (failure.kind == Failure::TimedOut || failure.kind == Failure::TooLarge)
            note("identity probe: " + runtime::agentd_run_limit_message(failure, "id", limits));
        else
            note("identity probe spawn: " + failure.message);
        return { Kind::Unavailable, {} };
    }
    if (run->success()) {
        auto parsed = daemon_link::parse_json_with_reason(run->out);
        if (!parsed) {
            note("identity probe parse: " + parsed.error());
            return { Kind::IntegrityFault, {} };
        }
        if (parsed->is_object())
            if (auto id = parsed->find("quillmere_id"); id != parsed->end() && id->is_string()
                && !common::trim(id->get_ref<std::string const&>()).empty())
                return { Kind::Identified, id->get<std::string>() };
        // The run reported success, so output without a non-blank text id is treated as damage and
        // not as a passing failure.
        return { Kind::IntegrityFault, {} };
    }
    auto out = common::replace_invalid_utf8(run->out);
    auto err = common::replace_invalid_utf8(run->err);
    // The log line prefers stderr and falls back to stdout when stderr is blank. The integrity
    // check below reads both, so a cause printed only on stdout still counts.
    auto reason = trimmed(err).empty() ? trimmed(out) : trimmed(err);
    auto line = "[desktop] activation identity probe rejected: " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (activation_error_is_data_integrity(err) || activation_error_is_data_integrity(out))
        return { Kind::IntegrityFault, {} };
    return { Kind::Unavailable, {} };
}

// Blocks the caller through daemon requests, file reads and possibly a child process. The steps
// build on each other: the record addresses the daemon, the owner line names the binding, and the
// binding decides whether the identities are worth reading.
Json activation_attestation_blocking(ActivationRequest const& request, common::Clock const& clock)
{
    ActivationFacts facts;
    // Nothing has contradicted the epoch or the owner line yet. Left false, an early return would
    // report a mismatch or a damaged line that was never observed.
    facts.epoch_matches = true;
    facts.owner_line_intact = true;
    auto task = trimmed(request.task_id);
    if (task.empty())
        return evaluate_activation_attestation(facts);
    facts.task_given = true;

    auto orvik = trimmed(request.orvik_id);
    auto record = daemon_link::record_for_orvik(orvik);
    if (!record) {
        note("target record: " + record.error());
        return evaluate_activation_attestation(facts);
    }

    Json body = Json::object();
    auto created = request.task_created_at;
    // Starts one below the creation time, so 5000 asks from 4999. INT64_MIN is sent as it is,
    // because subtracting from it would overflow.
    body["last_check_at"] = created ? (*created == INT64_MIN ? *created : *created - 1) : std::int64_t { -1 };
    body["limit"] = kOwnerLineLimit;
    auto line = daemon_link::request_json(*record, "POST", "/api/v1/owner-line/since", common::dump_json(body),
                                          kRequestLimit);
    if (!line) {
        note("owner-line read: " + line.error());
        facts.integrity_fault = activation_error_is_data_integrity(line.error());
        // An error that speaks of damaged data leads to repair; any other leaves the line intact
        // but unread, which leads to retry_attestation.
        facts.owner_line_intact = !facts.integrity_fault;
        return evaluate_activation_attestation(facts);
    }
    facts.owner_line_read = true;
    static Json const kNoEntries = Json::array();
    // A reply without an `entries` array is scanned as an empty line, so it still counts as read.
    // The pointer may refer into `line`, which lives until the function returns.
    auto const* entries = &kNoEntries;
    if (line->is_object())
        if (auto found = line->find("entries"); found != line->end() && found->is_array())
            entries = &*found;
    auto scan = scan_owner_line(*entries, task, created);
    facts.inbox_empty = scan.inbox_empty;
    facts.order_delivered = scan.order_delivered;
    facts.order_answered = scan.order_answered;

    auto store = daemon_link::read_bindings(daemon_link::orvik_root_dir());
    if (store.kind == daemon_link::BindingStoreLoad::Kind::Unavailable)
        return binding_store_unavailable_attestation(store.reason);

    // The task's own order decides which binding is examined; the latest served note is used only
    // when that order names none.
    auto selected = scan.order_binding ? scan.order_binding : scan.served_binding;
    // With the order on b1 and the latest service by b2, b1 is selected and b2's work is no
    // evidence for it. With no binding on the order, b2 is selected and its service counts.
    facts.service_evidence = scan.served_binding && scan.served_binding == selected;
    BindingRecord const* binding = nullptr;
    if (selected && store.kind == daemon_link::BindingStoreLoad::Kind::Loaded)
        for (auto const& candidate : store.file.bindings)
            if (candidate.binding_id == selected) {
                // Points into `store`, which must outlive the checks below.
                binding = &candidate;
                break;
            }

    // A negative clock reading becomes 0; cast directly, it would become a huge time and make
    // every record look expired.
    auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.unix_ms(), 0));
    std::optional<std::string> task_epoch;
    if (binding) {
        facts.binding_live = binding_is_live(*binding, now);
        facts.identity_selected = binding->orvik_id == orvik;
        if (binding->runtime_instance_id)
            if (auto instance = trimmed(*binding->runtime_instance_id); !instance.empty())
                facts.runtime_instance = instance;
        facts.lease_fresh = runtime_lease_is_fresh(*binding, now);
        task_epoch = activation_task_epoch(binding->runtime_task_epochs, task);
    }
    auto expected = request.expected_runtime_instance ? trimmed(*request.expected_runtime_instance) : std::string();
    // A blank expected instance sets no condition, while a given one fails when the binding has no
    // instance. Once the order is answered, the instance stored for the task must also be the
    // current one, so a reply made under an earlier runtime asks for reattest.
    facts.epoch_matches = (expected.empty() || facts.runtime_instance == expected)
        && (!facts.order_answered || task_epoch == facts.runtime_instance);

    // Starting a process and calling the daemon are costly, and without a live binding of this
    // orvik the verdict cannot be on_duty, so both are skipped.
    if (facts.binding_live && facts.identity_selected) {
        auto endpoint = attest_runtime_endpoint(*record);
        auto probe = probe_keyed_identity(*record);
        facts.runtime_identity_seen = endpoint.quillmere_id.has_value();
        facts.probe_identity_seen = probe.kind == KeyedIdentity::Kind::Identified;
        facts.identities_match = facts.runtime_identity_seen && facts.probe_identity_seen
            && probe.identity == *endpoint.quillmere_id;
        // Two identities that were both read and differ are a fault that needs repair. If one is
        // merely missing, there is nothing to compare and the verdict stays a retry.
        facts.integrity_fault = endpoint.integrity_fault || probe.kind == KeyedIdentity::Kind::IntegrityFault
            || (facts.runtime_identity_seen && facts.probe_identity_seen && !facts.identities_match);
    }
    if (selected)
        facts.correlation = activation_correlation(task, *selected);
    return evaluate_activation_attestation(facts);
}

}
