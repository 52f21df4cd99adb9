/*
 * Chooses the daemons that should get the roster and clearances, posts both, and remembers who
 * took what. A background push first asks whether it would be quiet, then on its own thread
 * resolves targets, skips those with a fresh receipt, posts, and settles new receipts; a manual
 * push uses the same steps without the skipping. Both work on one PushMemory, whose lock is
 * released before any daemon is asked. Receipts have to be settled before the quiet marker is
 * worked out, as its end is derived from them.
 */
#include "daemon_link/projection_push.h"
#include "daemon_link/network_surface.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/transport.h"
#include "gateway/admission.h"

#include <algorithm>
#include <sys/stat.h>
#include <thread>

namespace quillmere::daemon_link {

namespace {

// Compared with a strict less-than, so at exactly 60 s the daemons are asked again.
constexpr auto kTargetMemory = std::chrono::seconds(60);
// Five times the target memory, so a receipt outlasts several sweeps and a target found again is
// not sent the same bytes.
constexpr auto kReceiptMemory = std::chrono::seconds(300);

// `b` must lie in 1..63: at 0 the right shift would be by 64, which is undefined. The rounds use
// 13, 16, 17, 21 and 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 with the all-zero key, fed its bytes in pieces: a payload is
// hashed after its kind without first being copied beside it.
class SipHash13 {
public:
    // The split into calls does not matter: adding "ab" and then "c" hashes like adding "abc".
    // Bytes that do not fill a word wait in m_pending.
    SipHash13& add(std::string_view bytes)
    {
        m_length += bytes.size();
        auto const* at = reinterpret_cast<unsigned char const*>(bytes.data());
        auto left = bytes.size();
        // First completes a word left open by an earlier call. With 5 bytes pending and 10 new
        // ones, 3 complete the word and 7 go on below.
        while (m_pending_count && left) {
            m_pending |= static_cast<std::uint64_t>(*at++) << (8 * m_pending_count++);
            --left;
            if (m_pending_count == 8) {
                compress(m_pending);
                m_pending = 0;
                m_pending_count = 0;
            }
        }
        // Here either nothing is pending or nothing is left, so whole words can be read straight
        // from the input.
        for (; left >= 8; at += 8, left -= 8)
            compress(word(at));
        for (std::size_t j = 0; j < left; ++j)
            m_pending |= static_cast<std::uint64_t>(at[j]) << (8 * m_pending_count++);
        return *this;
    }

    // Call it once and last: it changes the state, so a later add or a second finish would not
    // give the hash of the input.
    std::uint64_t finish()
    {
        // The 0 to 7 pending bytes fill the low end and the total length modulo 256 the top byte,
        // so a text and the same text with a zero byte added end in different words.
        compress(m_pending | (static_cast<std::uint64_t>(m_length & 0xFF) << 56));
        m_v2 ^= 0xFF;
        for (int i = 0; i < 3; ++i)
            round();
        return m_v0 ^ m_v1 ^ m_v2 ^ m_v3;
    }

private:
    // Eight bytes as a little-endian word, whatever the machine's order.
    static std::uint64_t word(unsigned char const* at)
    {
        std::uint64_t m = 0;
        for (int j = 0; j < 8; ++j)
            m |= static_cast<std::uint64_t>(at[j]) << (8 * j);
        return m;
    }

    void compress(std::uint64_t m)
    {
        m_v3 ^= m;
        round();
        m_v0 ^= m;
    }

    // The statements depend on this order, as each reads values changed by those before it. The
    // additions rely on unsigned wrap-around.
    void round()
    {
        m_v0 += m_v1; m_v1 = rotl(m_v1, 13); m_v1 ^= m_v0; m_v0 = rotl(m_v0, 32);
        m_v2 += m_v3; m_v3 = rotl(m_v3, 16); m_v3 ^= m_v2;
        m_v0 += m_v3; m_v3 = rotl(m_v3, 21); m_v3 ^= m_v0;
        m_v2 += m_v1; m_v1 = rotl(m_v1, 17); m_v1 ^= m_v2; m_v2 = rotl(m_v2, 32);
    }

    std::uint64_t m_v0 { 0x736f6d6570736575ULL }, m_v1 { 0x646f72616e646f6dULL };
    std::uint64_t m_v2 { 0x6c7967656e657261ULL }, m_v3 { 0x7465646279746573ULL };
    // Bytes above m_pending_count are zero; add puts new bytes in with OR and needs that.
    std::uint64_t m_pending { 0 };
    unsigned m_pending_count { 0 };
    std::size_t m_length { 0 };
};

}

// Hashes 24 bytes: the modification time in nanoseconds as 16 little-endian bytes, then the size
// as 8. Nothing comes back when the file cannot be examined or its time is before 1970, and
// callers treat that as no match, so remembered targets are not reused.
std::optional<std::uint64_t> registry_fingerprint(std::filesystem::path const& root)
{
    struct stat info {};
    auto path = root / "orviks.json";
    if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0)
        return std::nullopt;
    // Widened before multiplying: in 64 bits the product would overflow from about 18.4 billion
    // seconds on.
    unsigned __int128 nanos = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u
        + static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
    std::string bytes;
    for (int i = 0; i < 16; ++i)
        bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(nanos >> (8 * i))));
    auto size = static_cast<std::uint64_t>(info.st_size);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(size >> (8 * i))));
    return siphash13(bytes);
}

namespace {

std::string trimmed_id(RegistryRecord const& record)
{
    return record.orvik_id ? std::string(trim_unicode(*record.orvik_id)) : std::string();
}

}

std::uint64_t siphash13(std::string_view bytes)
{
    return SipHash13().add(bytes).finish();
}

PushMemory& projection_push_memory()
{
    static PushMemory memory;
    return memory;
}

// Accepts data.devices or, failing that, a top-level devices. Any other shape gives the default
// result, and a malformed device is passed over without spoiling the others.
OwnerDeviceReach owner_device_reach(Json const& answer)
{
    OwnerDeviceReach reach;
    Json const* list = nullptr;
    if (answer.is_object()) {
        auto data = answer.find("data");
        if (data != answer.end() && data->is_object() && data->contains("devices"))
            list = &(*data)["devices"];
        else if (answer.contains("devices"))
            list = &answer["devices"];
    }
    if (!list || !list->is_array())
        return reach;
    for (auto const& device : *list) {
        if (!device.is_object())
            continue;
        auto status = device.find("status");
        if (status == device.end() || !status->is_string() || status->get<std::string>() != "active")
            continue;
        // Set before the time is read, so a daemon can have an active device and still no
        // latest_seen_at; it is then not chosen as a target.
        reach.has_active_device = true;
        auto seen = device.find("last_seen_at");
        if (seen == device.end() || !seen->is_number_integer())
            continue;
        std::int64_t value = 0;
        // Unsigned values above INT64_MAX are skipped, as converting them would turn them
        // negative.
        if (seen->is_number_unsigned()) {
            if (seen->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                continue;
            value = static_cast<std::int64_t>(seen->get<std::uint64_t>());
        } else {
            value = seen->get<std::int64_t>();
        }
        // Zero and negative times count as not seen: 5, 9 and 0 leave 9.
        if (value >= 1)
            reach.latest_seen_at = std::max(reach.latest_seen_at.value_or(value), value);
    }
    return reach;
}

// Newest first, equal times by id, so the result does not depend on who answered first. With a
// seen at 5, b at 9 and c at 5 it is b, a, c.
std::vector<std::string> resolve_projection_push_targets(std::vector<std::pair<std::string, OwnerDeviceReach>> const& reaches)
{
    std::vector<std::pair<std::string, std::int64_t>> kept;
    for (auto const& [id, reach] : reaches)
        if (reach.has_active_device && reach.latest_seen_at)
            kept.emplace_back(id, *reach.latest_seen_at);
    std::stable_sort(kept.begin(), kept.end(), [](auto const& a, auto const& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first < b.first;
    });
    std::vector<std::string> ids;
    for (auto& [id, seen] : kept)
        ids.push_back(std::move(id));
    return ids;
}

// Tries remembered ids first, then a sweep of the daemons, then the default orvik, and last the
// network surface record. It fails when the registry read reports an error or when that last
// record cannot be had.
std::expected<PushTargets, std::string> projection_push_records(PushMemory& memory, common::Clock const& clock)
{
    auto root = orvik_root_dir();
    static RegistryFile const no_registry;
    auto read = read_registry_shared(root);
    // No registry value counts as an empty registry; one holding an error ends the call.
    if (*read && !**read)
        return std::unexpected((**read).error());
    auto const& registry = *read ? ***read : no_registry;
    // Leaving out records without an id also makes the later dereferences of orvik_id valid.
    std::vector<RegistryRecord> candidates;
    for (auto const& record : registry.orviks)
        if (!record.is_archived() && !trimmed_id(record).empty())
            candidates.push_back(record);
    auto fingerprint = registry_fingerprint(root);

    // Copied out under the lock, so the sweep can wait for daemons without holding it.
    std::optional<std::vector<std::string>> remembered;
    std::optional<std::chrono::steady_clock::time_point> resolved_at;
    {
        std::lock_guard lock(memory.lock);
        auto const& memo = memory.memo;
        if (memo.resolved_targets && memo.registry_fingerprint && fingerprint && *memo.registry_fingerprint == *fingerprint
            && clock.steady_now() - memo.resolved_targets->second < kTargetMemory) {
            remembered = memo.resolved_targets->first;
            resolved_at = memo.resolved_targets->second;
        }
    }
    std::vector<std::string> ids;
    ProjectionPushBasis basis = ProjectionPushBasis::OwnerDevices;
    if (remembered) {
        ids = std::move(*remembered);
    } else {
        // Checked before each request, not during one. If each daemon uses its full 400 ms,
        // requests start at 0, 400, 800 and 1200 ms and a fifth is not sent.
        auto deadline = clock.steady_now() + std::chrono::milliseconds(1500);
        std::vector<std::pair<std::string, OwnerDeviceReach>> reaches;
        for (auto const& candidate : candidates) {
            if (clock.steady_now() >= deadline)
                break;
            auto answer = request_system_json_typed_with(candidate, "GET", "/api/v1/owner-device/list", std::nullopt,
                                                         std::chrono::milliseconds(400), true, clock);
            if (!answer)
                continue;
            reaches.emplace_back(*candidate.orvik_id, owner_device_reach(*answer));
        }
        ids = resolve_projection_push_targets(reaches);
        if (ids.empty()) {
            basis = ProjectionPushBasis::Fallback;
            if (registry.default_orvik) {
                auto id = std::string(trim_unicode(*registry.default_orvik));
                if (!id.empty())
                    ids.push_back(id);
            }
        }
        // Fingerprint and targets change under one lock, so a reader cannot pair a new list with
        // an old fingerprint.
        std::lock_guard lock(memory.lock);
        memory.memo.registry_fingerprint = fingerprint;
        // Targets found anew may be waiting for payloads a quiet push never sent them.
        memory.memo.quiet.reset();
        // A fallback is not remembered; otherwise the default orvik would stand in for 60 s even
        // after a daemon reports a device.
        if (basis == ProjectionPushBasis::Fallback) {
            memory.memo.resolved_targets.reset();
        } else {
            // The same instant goes into the memo and the result; push_projection_background
            // compares the two to see whether its targets are still the remembered ones.
            resolved_at = clock.steady_now();
            memory.memo.resolved_targets = std::make_pair(ids, *resolved_at);
        }
    }
    PushTargets targets;
    targets.basis = basis;
    targets.resolved_at = resolved_at;
    // Keeps the order of `ids` and drops an id that is no longer among the candidates.
    for (auto const& id : ids)
        for (auto const& candidate : candidates)
            if (*candidate.orvik_id == id) {
                targets.records.push_back(candidate);
                break;
            }
    if (!targets.records.empty())
        return targets;
    auto surface = record_for_network_surface();
    if (!surface)
        return std::unexpected(surface.error());
    return PushTargets { { *surface }, ProjectionPushBasis::Fallback };
}

// Hashing runs outside the lock. Two threads may hash the same payload at once; both get the same
// digest, and the later store changes nothing.
std::uint64_t projection_payload_digest(std::string_view kind, std::string_view payload)
{
    // A steady roster sends the same bytes at every poll: the last payload
    // of each kind keeps its digest, and comparing bytes costs a fraction
    // of hashing them.
    struct Digested {
        std::string kind;
        std::string payload;
        std::uint64_t digest { 0 };
    };
    static std::mutex lock;
    // A third kind would take over slots in turn. That costs a new hash but not a wrong digest,
    // since kind and payload are both compared before reuse.
    static std::array<std::optional<Digested>, 2> last; // roster, clearances
    static std::size_t next = 0;
    auto of_kind = [&](std::optional<Digested> const& one) { return one && one->kind == kind; };
    {
        std::lock_guard hold(lock);
        if (auto found = std::ranges::find_if(last, of_kind); found != last.end() && (*found)->payload == payload)
            return (*found)->digest;
    }
    // The byte 0xFF does not occur in UTF-8, so it marks where the kind ends: "ab" with "c" and
    // "a" with "bc" hash differently.
    auto digest = SipHash13().add(kind).add("\xFF").add(payload).add("\xFF").finish();
    std::lock_guard hold(lock);
    // Searched again, because another thread may have changed the slots during the hashing.
    auto slot = std::ranges::find_if(last, of_kind);
    if (slot == last.end())
        slot = last.begin() + (next++ % last.size());
    *slot = Digested { std::string(kind), std::string(payload), digest };
    return digest;
}

// Reads the memo without locking, so the caller must hold the memory's lock when the memo is
// shared.
std::vector<RegistryRecord> projection_pending_targets(ProjectionPushMemo const& memo, std::string_view kind,
                                                       std::uint64_t digest, std::vector<RegistryRecord> const& targets,
                                                       std::chrono::steady_clock::time_point now)
{
    std::vector<RegistryRecord> pending;
    auto of_kind = memo.receipts.find(std::string(kind));
    for (auto const& target : targets) {
        auto id = trimmed_id(target);
        bool fresh = false;
        // A target without an id stays pending at every push. Age is cut to whole seconds: a
        // receipt 299.9 s old still counts, one of 300 s does not.
        if (!id.empty() && of_kind != memo.receipts.end())
            if (auto receipt = of_kind->second.find(id); receipt != of_kind->second.end())
                fresh = receipt->second.digest == digest
                    && std::chrono::duration_cast<std::chrono::seconds>(now - receipt->second.at) < kReceiptMemory;
        if (!fresh)
            pending.push_back(target);
    }
    return pending;
}

// Posts one target after another, each with a 3 s limit, so call it without the memory's lock.
// Results are in target order, one per target.
std::vector<ProjectionPostResult> post_projection_kind(std::vector<RegistryRecord> const& targets, std::string_view kind,
                                                       std::string_view payload, std::uint64_t as_of, bool manual)
{
    // {"kind", "payload", "as_of", "manual" only when set}, compact, around
    // the payload's text as it was written.
    auto text = "{\"kind\":" + common::dump_json(Json(std::string(kind))) + ",\"payload\":";
    // Spliced in unquoted, so it must be JSON itself: roster with payload [] and as_of 5 gives
    // {"kind":"roster","payload":[],"as_of":5}.
    text += payload;
    text += ",\"as_of\":" + std::to_string(as_of);
    if (manual)
        text += ",\"manual\":true";
    text += '}';
    std::vector<ProjectionPostResult> results;
    for (auto const& target : targets) {
        ProjectionPostResult result;
        if (auto id = trimmed_id(target); !id.empty())
            result.orvik_id = id;
        auto answer = request_system_json_typed_with(target, "POST", "/api/v1/device-sync/project", text,
                                                     std::chrono::milliseconds(3000), true);
        // Accepted means data.queued is exactly true. No answer, an error member or another type
        // of value leaves it false.
        if (answer && answer->is_object() && !answer->contains("error")) {
            auto data = answer->find("data");
            result.accepted = data != answer->end() && data->is_object() && data->contains("queued")
                && (*data)["queued"] == Json(true);
        }
        results.push_back(std::move(result));
    }
    return results;
}

// An acceptance stores digest and time; a refusal erases the daemon's older receipt, so the next
// push sends to it again. It takes the lock itself, and the caller must not hold it.
void settle_projection_receipts(PushMemory& memory, std::string_view kind,
                                std::vector<ProjectionPostResult> const& results, std::uint64_t digest,
                                common::Clock const& clock)
{
    std::lock_guard lock(memory.lock);
    for (auto const& result : results) {
        // Comes before the id check, so a refusal by a target without an id also ends the quiet
        // time.
        if (!result.accepted)
            memory.memo.quiet.reset();
        if (!result.orvik_id)
            continue;
        auto now = clock.steady_now();
        auto& of_kind = memory.memo.receipts[std::string(kind)];
        if (result.accepted)
            of_kind[*result.orvik_id] = PushReceipt { digest, now };
        else
            of_kind.erase(*result.orvik_id);
        std::erase_if(of_kind, [&](auto const& entry) {
            return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.at) >= kReceiptMemory;
        });
    }
}

ProjectionPayloads projection_payloads(SnapshotListTexts lists)
{
    return { std::pair { std::string("roster"), std::move(lists.roster) },
             std::pair { std::string("clearances"), std::move(lists.clearances) } };
}

ProjectionPayloads projection_payloads(ProjectionSnapshot const& snapshot)
{
    return projection_payloads(snapshot_list_texts(snapshot));
}

namespace {

std::array<std::uint64_t, 2> payload_digests(ProjectionPayloads const& payloads)
{
    std::array<std::uint64_t, 2> digests {};
    for (std::size_t i = 0; i < payloads.size(); ++i)
        digests[i] = projection_payload_digest(payloads[i].first, payloads[i].second);
    return digests;
}

}

void push_projection_background(ProjectionPayloads payloads, std::uint64_t as_of,
                                PushMemory& memory, common::Clock const& clock)
{
    auto admission = gateway::acquire_native_mutation_admission();
    // Without admission the push ends before the memo is touched, so a later one can still do the
    // work.
    if (!admission)
        return;
    auto targets = projection_push_records(memory, clock);
    if (!targets)
        return;
    auto digests = payload_digests(payloads);
    bool quiet = true;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        auto const& [kind, payload] = payloads[i];
        std::vector<RegistryRecord> pending;
        {
            // Held for the choice alone; the posts below can take seconds.
            std::lock_guard lock(memory.lock);
            pending = projection_pending_targets(memory.memo, kind, digests[i], targets->records, clock.steady_now());
        }
        if (pending.empty())
            continue;
        auto results = post_projection_kind(pending, kind, payload, as_of, false);
        settle_projection_receipts(memory, kind, results, digests[i], clock);
        // One refusal keeps this false, yet the second kind is still posted. A kind with nothing
        // pending leaves it as it was.
        quiet = quiet && std::ranges::all_of(results, [](auto const& result) { return result.accepted; });
    }
    // Every target holds both payloads now. The same push would post nothing
    // until a receipt ages out or the targets are due to be found again.
    // Only targets the memory still remembers, from the very resolution
    // they came from, are found again without asking the daemons: after a
    // fallback (or a newer resolution) the next push sweeps, so it is
    // started.
    std::lock_guard lock(memory.lock);
    auto& memo = memory.memo;
    if (!quiet || targets->basis != ProjectionPushBasis::OwnerDevices || !targets->resolved_at
        || !memo.resolved_targets || memo.resolved_targets->second != *targets->resolved_at) {
        memo.quiet.reset();
        return;
    }
    // The marker ends at the earliest expiry. Targets resolved at 0 s with receipts from 10 s give
    // 60 s; resolved at 290 s with receipts from 0 s, they give 300 s.
    auto until = memo.resolved_targets->second + kTargetMemory;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        auto of_kind = memo.receipts.find(payloads[i].first);
        for (auto const& target : targets->records) {
            auto id = trimmed_id(target);
            // Another push may have erased a receipt since this one settled, so each is looked up
            // again under this lock.
            if (id.empty() || of_kind == memo.receipts.end() || !of_kind->second.contains(id)) {
                memo.quiet.reset();
                return;
            }
            until = std::min(until, of_kind->second.at(id).at + kReceiptMemory);
        }
    }
    memo.quiet = QuietPush { digests, memo.registry_fingerprint, until };
}

// File and payloads are digested before locking. Anything missing answers false, which costs at
// most a push that finds nothing to send.
bool projection_push_is_quiet(ProjectionPayloads const& payloads, PushMemory& memory,
                              common::Clock const& clock)
{
    auto fingerprint = registry_fingerprint(orvik_root_dir());
    auto digests = payload_digests(payloads);
    std::lock_guard lock(memory.lock);
    auto const& quiet = memory.memo.quiet;
    return quiet && quiet->digests == digests && fingerprint && quiet->registry_fingerprint == fingerprint
        && clock.steady_now() < quiet->until;
}

void push_projection_to_daemon(ProjectionPayloads payloads, PushMemory& memory, common::Clock const& clock)
{
    if (projection_push_is_quiet(payloads, memory, clock))
        return;
    auto as_of = now_ms();
    // The payloads move into the thread, but memory and clock go by reference and nothing joins
    // it, so both must outlive the push.
    std::thread(push_projection_background, std::move(payloads), as_of, std::ref(memory), std::cref(clock)).detach();
}

// Runs on the caller's thread and ignores receipts when choosing targets, but settles them
// afterwards, so a following background push skips the daemons that accepted.
Json push_projection_now(ProjectionSnapshot const& snapshot, PushMemory& memory, common::Clock const& clock)
{
    auto payloads = projection_payloads(snapshot);
    auto unix_ms = clock.unix_ms();
    // A time before 1970 becomes 0 instead of wrapping to a huge unsigned number.
    std::uint64_t as_of = unix_ms < 0 ? 0 : static_cast<std::uint64_t>(unix_ms);
    auto targets = projection_push_records(memory, clock);
    if (!targets) {
        Json answer = Json::object();
        answer["handed"] = false;
        answer["error"] = "The local service is not reachable right now.";
        return answer;
    }
    Json kinds = Json::object();
    bool any_pushed = false, all_accepted = true, partial = false;
    for (auto const& [kind, payload] : payloads) {
        auto results = post_projection_kind(targets->records, kind, payload, as_of, true);
        auto digest = projection_payload_digest(kind, payload);
        settle_projection_receipts(memory, kind, results, digest, clock);
        std::uint64_t accepted_count = std::count_if(results.begin(), results.end(), [](auto const& r) { return r.accepted; });
        std::uint64_t target_count = results.size();
        // With three targets, two acceptances give accepted false and partial true; no acceptance
        // gives false for both.
        bool accepted = target_count > 0 && accepted_count == target_count;
        any_pushed = true;
        all_accepted = all_accepted && accepted;
        partial = partial || (accepted_count > 0 && !accepted);
        Json entry = Json::object();
        entry["accepted"] = accepted;
        entry["accepted_count"] = accepted_count;
        entry["target_count"] = target_count;
        kinds[kind] = std::move(entry);
    }
    Json answer = Json::object();
    answer["handed"] = any_pushed && all_accepted;
    answer["partial"] = partial;
    answer["kinds"] = std::move(kinds);
    if (partial)
        answer["error"] = "Part of the local service took this update and part of it did not. Quillmere keeps sending "
                          "to the rest \xE2\x80\x94 try again if your phone stays behind.";
    return answer;
}

}
