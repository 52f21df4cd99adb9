#include "daemon_link/projection_snapshot.h"
#include "daemon_link/projection_cards.h"
#include "daemon_link/duty_questions.h"
#include "daemon_link/transport.h"
#include "common/env.h"
#include "common/file_memo.h"
#include "common/files.h"
#include "context/config.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <semaphore>
#include <unordered_map>
#include <atomic>
#include <system_error>
#include <thread>
#include <sys/stat.h>

namespace quillmere::daemon_link {

namespace fs = std::filesystem;

namespace {

bool metadata_exists(fs::path const& path, bool follow)
{
    struct stat info {};
    return (follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0;
}

std::uint64_t saturating_expiry(std::uint64_t created_at, std::uint64_t ttl_secs)
{
    std::uint64_t span = ttl_secs > UINT64_MAX / 1000 ? UINT64_MAX : ttl_secs * 1000;
    return span > UINT64_MAX - created_at ? UINT64_MAX : created_at + span;
}

bool starts_with(fs::path const& whole, fs::path const& prefix)
{
    auto a = whole.begin();
    for (auto b = prefix.begin(); b != prefix.end(); ++b, ++a)
        if (a == whole.end() || *a != *b)
            return false;
    return true;
}

// Whether `path` may be inside the root at all: not when it climbs out
// with ".." or starts at ".".
bool may_be_within(fs::path const& path)
{
    // Read from the text: the parts between slashes, a leading slash being
    // the first part of an absolute path.
    std::string_view text = path.native();
    bool first = text.empty() || text.front() != '/';
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '/') {
            ++at;
            continue;
        }
        auto end = std::min(text.find('/', at), text.size());
        auto part = text.substr(at, end - at);
        if (part == ".." || (first && part == "."))
            return false;
        first = false;
        at = end;
    }
    return true;
}

// Inside the root by components alone (no file system look-up); the root
// itself is never inside.
bool lexically_within(fs::path const& root, fs::path const& path)
{
    auto normal_path = path.lexically_normal();
    auto normal_root = root.lexically_normal();
    auto strip = [](fs::path p) {
        auto text = p.string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return fs::path(text);
    };
    normal_path = strip(normal_path);
    normal_root = strip(normal_root);
    return normal_path != normal_root && starts_with(normal_path, normal_root);
}

// Inside the root through symbolic links.
bool within_through_links(fs::path const& root, fs::path const& path)
{
    std::error_code error;
    auto canonical_path = fs::canonical(path, error);
    if (error)
        return false;
    auto canonical_root = fs::canonical(root, error);
    if (error || canonical_path == canonical_root)
        return false;
    return starts_with(canonical_path, canonical_root);
}

// Folders last found holding a marker of their workspace, or holding
// neither a marker nor a provisioning state, with the folder's identity at
// that look. A name coming or going changes the folder's times, so while its
// identity stays the same (and had settled before the look) the folder is
// still not missing: one look at the folder instead of one per name.
class KnownWorkspaces {
public:
    bool holds(std::string const& key, common::FileIdentity const& identity)
    {
        std::lock_guard lock(m_lock);
        auto found = m_folders.find(key);
        return found != m_folders.end() && found->second == identity;
    }
    void note(std::string const& key, common::FileIdentity const& identity, std::int64_t looked_at_ns)
    {
        if (!common::identity_settled(identity, looked_at_ns))
            return;
        std::lock_guard lock(m_lock);
        if (m_folders.size() >= kMostFolders && !m_folders.contains(key))
            m_folders.clear();
        m_folders.insert_or_assign(key, identity);
    }

private:
    static constexpr std::size_t kMostFolders = 4096;
    std::mutex m_lock;
    std::unordered_map<std::string, common::FileIdentity> m_folders;
};

// Threads that ask a build's duty questions and then stay parked a while
// for the next build's. A thread started afresh is often placed on the
// build's own processor and waits there until the build has read its files;
// a parked thread that is woken starts at once on an idle one, so the files
// and the questions really go on side by side. Each build has a thread to
// itself: a parked one when there is one, else a new one, which parks when
// done; few are kept, and none past a minute without work.
class Askers {
public:
    using Job = std::move_only_function<void()>;

    // Runs `job` on a thread of its own; false when no thread could be had.
    bool run(Job job)
    {
        std::unique_lock lock(m_lock);
        if (!m_parked.empty()) {
            auto parked = std::move(m_parked.back());
            m_parked.pop_back();
            parked->job = std::move(job);
            lock.unlock();
            parked->wake.notify_one();
            return true;
        }
        lock.unlock();
        try {
            std::thread(&Askers::work, this, std::make_shared<Parked>(), std::move(job)).detach();
        } catch (std::system_error const&) {
            return false;
        }
        return true;
    }

    // Never destroyed: parked threads wait on it until the process ends.
    static Askers& shared()
    {
        static auto* const askers = new Askers;
        return *askers;
    }

private:
    static constexpr std::size_t kMostParked = 4;
    static constexpr auto kParkedFor = std::chrono::seconds(60);

    struct Parked {
        std::condition_variable wake;
        Job job;
    };

    void work(std::shared_ptr<Parked> self, Job job)
    {
        for (;;) {
            job();
            job = nullptr;
            std::unique_lock lock(m_lock);
            if (m_parked.size() >= kMostParked)
                return;
            m_parked.push_back(self);
            if (!self->wake.wait_for(lock, kParkedFor, [&] { return static_cast<bool>(self->job); })) {
                std::erase(m_parked, self);
                return;
            }
            job = std::move(self->job);
        }
    }

    std::mutex m_lock;
    std::vector<std::shared_ptr<Parked>> m_parked;
};

// The build's duty questions, asked all at once on a thread of their own
// while the build reads the files; `take` waits for them.
class DutyQuestions {
public:
    DutyQuestions(std::vector<RegistryRecord> const& records, std::chrono::steady_clock::time_point deadline,
                  std::chrono::milliseconds limit, common::Clock const& clock)
        : m_asked(std::make_shared<Asked>(records.size()))
    {
        std::vector<std::size_t> asked;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].orvik_id && !records[i].archived.value_or(false))
                asked.push_back(i);
        if (asked.empty())
            return;
        // `records` and `clock` outlive the questions: they are waited for
        // before the build lets go of either.
        auto ask = [&records, asked, deadline, limit, &clock] {
            return ask_duty_questions(records, asked, deadline, limit, clock);
        };
        m_asking = Askers::shared().run([ask, answers = m_asked] {
            answers->figures = ask();
            answers->done.release();
        });
        // No thread to spare: ask them here, before the files are read.
        if (!m_asking)
            m_asked->figures = ask();
    }
    DutyQuestions(DutyQuestions const&) = delete;
    DutyQuestions& operator=(DutyQuestions const&) = delete;
    ~DutyQuestions() { wait(); }

    // Waits for the questions in flight; the figure of each record.
    std::vector<std::optional<std::uint64_t>> take()
    {
        wait();
        return std::move(m_asked->figures);
    }

private:
    // Shared with the asking thread, which may still hold it a moment
    // after it has said it is done.
    struct Asked {
        explicit Asked(std::size_t records) : figures(records) {}
        std::vector<std::optional<std::uint64_t>> figures;
        std::binary_semaphore done { 0 };
    };

    void wait()
    {
        if (m_asking)
            m_asked->done.acquire();
        m_asking = false;
    }

    std::shared_ptr<Asked> m_asked;
    bool m_asking { false };
};

// `folder` joined with `name` as the path's text, as `folder / name` spells
// it, without taking the path apart into its components.
std::string joined(fs::path const& folder, std::string_view name)
{
    auto const& text = folder.native();
    std::string path;
    path.reserve(text.size() + 1 + name.size());
    path += text;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// One orvik's own files as its roster row and card proposals read them,
// each parsed again only when it changed: a steady roster costs a look at
// each file, not a read and a parse. A file that is not there is answered
// from that look: each reader answers a missing file as it answers `absent`.
template<typename T, typename Read>
std::shared_ptr<T const> kept(common::ParsedFilesMemo<T>& memo, std::string const& file,
                              std::shared_ptr<T const> const& absent, Read read)
{
    return memo.get_text(file, [&] { return std::pair { read(), true }; }, absent);
}

template<typename T>
std::shared_ptr<T const> const& nothing()
{
    static auto const none = std::make_shared<T const>();
    return none;
}

ShownCard show(RoleCard card)
{
    auto state = card_boundary_state(card);
    return ShownCard { std::move(card), std::move(state) };
}

std::shared_ptr<ShownCard const> const& no_card()
{
    static auto const none = std::make_shared<ShownCard const>(show(RoleCard {}));
    return none;
}

std::shared_ptr<ShownCard const> shown_card(RegistryRecord const& record)
{
    static common::ParsedFilesMemo<ShownCard> memo;
    if (!record.data_dir)
        return no_card();
    return kept(memo, joined(*record.data_dir, "card.json"), no_card(), [&] { return show(read_card(record)); });
}

std::shared_ptr<std::optional<std::string> const> kept_focus(fs::path const& folder)
{
    static common::ParsedFilesMemo<std::optional<std::string>> memo;
    return kept(memo, joined(folder, "focus.json"), nothing<std::optional<std::string>>(),
                [&] { return read_focus(folder); });
}

std::shared_ptr<PublicIdentity const> kept_identity(fs::path const& folder)
{
    static common::ParsedFilesMemo<PublicIdentity> memo;
    return kept(memo, joined(folder, "identity.json"), nothing<PublicIdentity>(),
                [&] { return read_public_identity(folder); });
}

std::shared_ptr<std::vector<CardProposal> const> kept_proposals(RegistryRecord const& record)
{
    static common::ParsedFilesMemo<std::vector<CardProposal>> memo;
    auto const& none = nothing<std::vector<CardProposal>>();
    if (!record.data_dir)
        return none;
    return kept(memo, joined(*record.data_dir, "card_proposals.jsonl"), none,
                [&] { return read_card_proposals(record); });
}

}

bool orvik_workspace_missing(RegistryRecord const& record, fs::path const& root, common::Clock const& clock)
{
    if (!record.data_dir || record.data_dir->empty() || !may_be_within(*record.data_dir))
        return false;
    auto const& folder = *record.data_dir;
    static KnownWorkspaces known;
    auto key = root.native() + '\0' + folder.native();
    struct stat info {};
    bool listed = ::lstat(folder.c_str(), &info) == 0;
    auto listed_error = errno;
    if (listed && S_ISDIR(info.st_mode) && known.holds(key, common::file_identity_of(info)))
        return false;
    bool lexical = lexically_within(root, folder);
    if (!lexical && !within_through_links(root, folder))
        return false;
    if (!listed)
        return listed_error == ENOENT;
    auto looked_at = clock.unix_ms() * 1'000'000;
    // Only a folder itself (not a link to one) whose place under the root is
    // plain from its path: its own times then tell every change of its names.
    auto remember = [&] {
        if (lexical && S_ISDIR(info.st_mode))
            known.note(key, common::file_identity_of(info), looked_at);
    };
    enum class Look { Present, Absent, Other };
    // A name is looked at without following it first: a name that is not
    // there at all is the one state the folder's times vouch for.
    auto look = [&](char const* name) {
        auto path = joined(folder, name);
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0)
            return errno == ENOENT ? Look::Absent : Look::Other;
        if (!S_ISLNK(entry.st_mode) || ::stat(path.c_str(), &entry) == 0)
            return Look::Present;
        return Look::Other;
    };
    bool all_absent = true;
    for (char const* name : { "first-run-authorized.json", "agent.db", "master_key.enc", "auto-passphrase", "identity.json" }) {
        auto seen = look(name);
        if (seen == Look::Present) {
            remember();
            return false;
        }
        all_absent = all_absent && seen == Look::Absent;
    }
    auto state_look = look("provisioning-state.json");
    if (state_look == Look::Absent) {
        // Neither a marker nor a state: while the folder stays the same none
        // of them can appear.
        if (all_absent)
            remember();
        return false;
    }
    auto text = common::read_file(folder / "provisioning-state.json");
    if (!text)
        return false;
    auto parsed = common::parse_json(*text);
    if (!parsed || !parsed->is_object())
        return false;
    auto state = common::string_at(*parsed, "state");
    auto reason = parsed->find("reason");
    if (!state || *state != "FAILED_RECOVERABLE" || reason == parsed->end() || !reason->is_object())
        return false;
    auto code = common::string_at(*reason, "code");
    return code && *code == "IDENTITY_MISSING";
}

std::vector<ProjectionBinding> bindings_for_bot(std::vector<BindingRecord> const& records, std::string const& orvik_id,
                                                std::uint64_t snapshot_ms)
{
    std::vector<ProjectionBinding> rows;
    for (auto const& record : records) {
        if (!record.orvik_id || *record.orvik_id != orvik_id)
            continue;
        ProjectionBinding row;
        row.binding_id = record.binding_id.value_or("");
        row.host_id = record.host_id.value_or("");
        row.host_program = record.host_program;
        row.host_program_kind = record.host_program_kind;
        row.connection_reference = record.connection_reference;
        row.host_identity_disputed = record.host_identity_disputed;
        row.context_generation = record.context_generation.value_or(0);
        row.compact_count = record.compact_count.value_or(0);
        row.last_seen_ms = record.last_seen_ms.value_or(0);
        row.ttl_secs = record.ttl_secs.value_or(900);
        row.state = record.state.value_or("active");
        bool fenced = record.other.contains("owner_line_recovery_source_fence")
            || record.other.contains("owner_line_recovery_target_fence");
        row.retired = record.retired.value_or(false) || row.state != "active" || fenced;
        if (row.retired)
            row.live = false;
        else if (record.live)
            row.live = *record.live;
        else {
            common::WideUnsigned now = snapshot_ms;
            auto age = now > row.last_seen_ms ? now - row.last_seen_ms : 0;
            auto window = static_cast<common::WideUnsigned>(row.ttl_secs) * 1000u;
            row.live = age <= window;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<ProjectionDeployIntent> active_deploy_intents(std::vector<DeployIntentRecord> const& records,
                                                          std::uint64_t snapshot_ms)
{
    std::vector<ProjectionDeployIntent> rows;
    for (auto const& record : records) {
        if (!record.orvik_id)
            continue;
        ProjectionDeployIntent row;
        row.created_at = record.created_at.value_or(0);
        row.ttl_secs = record.ttl_secs.value_or(1800);
        row.expires_at = saturating_expiry(row.created_at, row.ttl_secs);
        if (snapshot_ms > row.expires_at)
            continue;
        row.intent_id = record.intent_id.value_or("");
        row.orvik_id = *record.orvik_id;
        row.host_kind_hint = record.host_kind_hint.value_or("");
        row.cwd_hint = record.cwd_hint;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<ProjectionBot> roster_row(RegistryRecord const& record, ShownCard const& card, RosterContext const& context)
{
    if (!record.orvik_id)
        return std::nullopt;
    ProjectionBot row;
    row.orvik_id = *record.orvik_id;
    row.bindings = bindings_for_bot(context.bindings, row.orvik_id, context.snapshot_ms);
    for (auto const& intent : context.intents)
        if (intent.orvik_id == row.orvik_id)
            row.deploy_intents.push_back(intent);
    row.deploy_requested = !row.deploy_intents.empty();
    row.binding_count = row.bindings.size();
    for (auto const& binding : row.bindings) {
        (binding.live ? row.live_binding_count : row.stale_binding_count) += 1;
        row.last_seen_ms = std::max(row.last_seen_ms.value_or(0), binding.last_seen_ms);
    }
    row.archived = record.archived.value_or(false);
    if (row.archived)
        row.status = "archived";
    else if (row.deploy_requested)
        row.status = "requested";
    else if (row.live_binding_count > 0 || context.connected.contains(row.orvik_id))
        row.status = "standby";
    else
        row.status = "off";

    row.role = card.card.role;
    row.boundary_state = card.boundary_state;
    if (record.data_dir) {
        row.focus = kept_focus(*record.data_dir)->value_or("");
        auto identity = kept_identity(*record.data_dir);
        row.canonical_id = identity->pubkey_hex;
        row.quillmere_id = identity->quillmere_id;
    }
    row.display_name = record.display_name.value_or(row.orvik_id);
    row.division = record.division && !is_blank_unicode(*record.division) ? *record.division : "Ungrouped";
    if (record.template_origin && !is_blank_unicode(*record.template_origin))
        row.template_origin = record.template_origin;
    row.card_version = record.card_version.value_or(0);
    row.card_hash = record.card_hash.value_or("");
    row.data_dir = record.data_dir ? record.data_dir->string() : "";
    row.ipc_transport = record.ipc_transport.value_or("uds");
    row.ipc_endpoint = record.ipc_endpoint.value_or("");
    row.service_label = record.service_label.value_or("");
    row.service_managed = record.service_managed.value_or(false);
    row.created_at_unix = registry_unix_seconds(record.created_at);
    row.archived_at_unix = registry_unix_seconds(record.archived_at);
    row.unread_count = record.unread_count.value_or(0);
    row.latest_message_at_ms = record.latest_message_at_ms;
    row.message_cache_status = record.message_cache_status.value_or("unknown");
    row.is_default = context.default_orvik && *context.default_orvik == row.orvik_id;
    row.workspace_missing = !row.archived && orvik_workspace_missing(record, context.root);
    row.last_activity_ms = row.bindings.empty() ? row.latest_message_at_ms : row.last_seen_ms;
    return row;
}

std::vector<ProjectionClearance> clearance_queue(std::vector<RegistryRecord> const& records,
                                                 std::vector<std::shared_ptr<ShownCard const>> const& cards)
{
    std::vector<ProjectionClearance> rows;
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto const& record = records[i];
        if (!record.orvik_id)
            continue;
        auto const& id = *record.orvik_id;
        auto name = record.display_name.value_or(id);
        auto const& boundary = cards[i]->boundary_state;
        auto proposals = kept_proposals(record);
        for (auto const& proposal : *proposals) {
            ProjectionClearance row;
            row.id = "proposal:" + id + ":" + proposal.proposal_id;
            row.orvik_id = id;
            row.title = "Card proposal for " + name;
            row.impact = !is_blank_unicode(proposal.note)
                ? proposal.note
                : "Change \"" + proposal.section + "\" to \"" + one_line_preview(proposal.proposed_text) + "\".";
            row.source = !is_blank_unicode(proposal.host_id) ? proposal.host_id : "session";
            row.created_at = proposal.created_at;
            row.command = "quillmere-agentd orvik card proposals " + id + " --json";
            row.boundary_state = boundary;
            row.proposal = to_json(proposal);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

namespace {

// The binding store as the snapshot reports it, and the records it accepts.
struct BindingStoreView {
    std::string state;
    std::optional<std::string> unavailable_reason;
    std::optional<std::string> recovery;
    bool schema_known { true };
    std::vector<BindingRecord> accepted; // only when the store is current
};

BindingStoreView read_binding_store(fs::path const& root)
{
    auto load = read_bindings(root);
    BindingStoreView view;
    switch (load.kind) {
    case BindingStoreLoad::Kind::Absent:
        view.state = "absent";
        break;
    case BindingStoreLoad::Kind::Loaded:
        view.state = "current";
        view.accepted = std::move(load.file.bindings);
        break;
    case BindingStoreLoad::Kind::Unavailable:
        view.state = "unavailable";
        view.unavailable_reason = std::string(reason_word(load.reason));
        view.recovery = std::string(recovery_word(load.reason));
        view.schema_known = false;
        break;
    }
    return view;
}

// A read of the registry or the deploy-intent file, or the empty one with
// the reader's text for `errors`.
template<typename T>
struct FileRead {
    T value {};
    std::optional<std::string> error;
};

// The registry, or the empty one with the reader's text.
FileRead<std::shared_ptr<RegistryFile const>> registry_or_empty(fs::path const& root)
{
    static auto const empty = [] {
        RegistryFile registry;
        registry.schema_version = 2;
        return std::make_shared<RegistryFile const>(std::move(registry));
    }();
    auto read = read_registry_shared(root);
    if (!*read)
        return { empty, std::nullopt };
    if (!**read)
        return { empty, (**read).error() };
    // Shares the kept copy's lifetime; the file itself is never copied.
    return { std::shared_ptr<RegistryFile const>(read, &***read), std::nullopt };
}

// The deploy intents, parsed again only when their file changed; a failed
// read is not kept, so it is read and reported again the next time. No file
// is no intents and no error, as its reader says.
FileRead<std::shared_ptr<std::vector<DeployIntentRecord> const>> intents_or_none(fs::path const& root)
{
    using Read = FileRead<std::vector<DeployIntentRecord>>;
    static common::ParsedFileMemo<Read> memo;
    static auto const none = std::make_shared<Read const>();
    auto kept = memo.get_text(joined(root, "deploy_intents.json"), [&] {
        Read read;
        if (auto intents = read_deploy_intents(root)) {
            if (*intents)
                read.value = std::move(**intents);
            else
                read.error = intents->error();
        }
        bool keep = !read.error;
        return std::pair { std::move(read), keep };
    }, none);
    return { std::shared_ptr<std::vector<DeployIntentRecord> const>(kept, &kept->value), kept->error };
}

// The binding store, likewise kept only while current: every other state is
// read again, so the reader records its own line each time, as before. No
// file is the "absent" store, which records nothing.
std::shared_ptr<BindingStoreView const> binding_store(fs::path const& root)
{
    static common::ParsedFileMemo<BindingStoreView> memo;
    static auto const absent = std::make_shared<BindingStoreView const>(BindingStoreView { .state = "absent" });
    return memo.get_text(joined(root, "bindings.json"), [&] {
        auto store = read_binding_store(root);
        bool current = store.state == "current";
        return std::pair { std::move(store), current };
    }, absent);
}

// The connected ids (only `only`, when given and connected) and the open
// views as they stand now; nullopt when their lock is broken.
std::optional<std::set<std::string>> copy_connections(ProjectionLive& live,
                                                      std::vector<ProjectionActiveConnection>* views,
                                                      std::optional<std::string> const& only = std::nullopt)
{
    std::set<std::string> connected;
    auto copied = live.active_connections.with([&](ActiveConnections& connections) {
        if (only) {
            if (connections.connections.contains(*only))
                connected.insert(*only);
        } else {
            for (auto const& [id, started] : connections.connections)
                connected.insert(id);
        }
        if (views)
            *views = active_views(connections);
    });
    if (!copied)
        return std::nullopt;
    return connected;
}

std::uint64_t snapshot_time(common::Clock const& clock)
{
    auto unix_ms = clock.unix_ms();
    return unix_ms < 0 ? 0 : static_cast<std::uint64_t>(unix_ms);
}

}

std::expected<ProjectionSnapshot, std::string> build_snapshot_at(fs::path const& root, ProjectionLive& live,
                                                                 common::Clock const& clock, DutyLimits const& limits)
{
    ProjectionSnapshot snapshot;
    auto registry_path = root / "orviks.json";
    auto bindings_path = root / "bindings.json";
    auto intents_path = root / "deploy_intents.json";

    // The three shared files are parsed again only when they changed (a
    // steady roster's files stay parsed between polls); what the build
    // reports of them is what a fresh read reports.
    auto registry_read = registry_or_empty(root);
    if (registry_read.error)
        snapshot.errors.push_back(std::move(*registry_read.error));
    auto const& registry = *registry_read.value;
    auto store_read = binding_store(root);
    auto const& store = *store_read;
    snapshot.binding_store_state = store.state;
    snapshot.binding_store_unavailable_reason = store.unavailable_reason;
    snapshot.binding_store_recovery = store.recovery;
    if (!store.schema_known)
        snapshot.bindings_schema_version = std::nullopt;
    auto const& accepted = store.accepted;
    auto intents_read = intents_or_none(root);
    if (intents_read.error)
        snapshot.errors.push_back(std::move(*intents_read.error));
    auto const& intent_records = *intents_read.value;

    auto connected_copy = copy_connections(live, &snapshot.active_connections);
    if (!connected_copy)
        return std::unexpected(std::string(kProjectionStateUnavailable));
    auto const& connected = *connected_copy;

    auto snapshot_ms = snapshot_time(clock);
    auto intents = active_deploy_intents(intent_records, snapshot_ms);
    DutyQuestions duty(registry.orviks, clock.steady_now() + limits.window, limits.question, clock);

    RosterContext context { accepted, snapshot_ms, intents, connected, registry.default_orvik, root };
    std::vector<std::shared_ptr<ShownCard const>> cards(registry.orviks.size(), no_card());
    std::vector<std::size_t> row_records;
    for (std::size_t i = 0; i < registry.orviks.size(); ++i) {
        auto const& record = registry.orviks[i];
        if (!record.orvik_id)
            continue;
        cards[i] = shown_card(record);
        if (auto row = roster_row(record, *cards[i], context)) {
            snapshot.roster.push_back(std::move(*row));
            row_records.push_back(i);
        }
    }
    snapshot.clearances = clearance_queue(registry.orviks, cards);
    auto figures = duty.take();
    for (std::size_t r = 0; r < snapshot.roster.size(); ++r)
        snapshot.roster[r].standby_sessions = figures[row_records[r]];

    std::map<std::string, std::string> letters;
    for (auto const& record : registry.orviks)
        if (record.orvik_id && record.icon_letters)
            letters[*record.orvik_id] = *record.icon_letters;
    snapshot.icon_letters.assign(letters.begin(), letters.end());

    snapshot.generated_at_ms = snapshot_ms;
    snapshot.root_dir = root.string();
    snapshot.registry_path = registry_path.string();
    snapshot.bindings_path = bindings_path.string();
    snapshot.deploy_intents_path = intents_path.string();
    snapshot.registry_exists = metadata_exists(registry_path, true);
    snapshot.bindings_exists = metadata_exists(bindings_path, true);
    snapshot.deploy_intents_exists = metadata_exists(intents_path, true);
    snapshot.registry_schema_version = 2;
    snapshot.deploy_intents_schema_version = 1;
    snapshot.default_orvik = registry.default_orvik;
    snapshot.divisions = registry.divisions;
    snapshot.max_active_bots = max_active_bots();
    snapshot.registry_mtime_ms = file_mtime_ms(registry_path);
    snapshot.bindings_mtime_ms = file_mtime_ms(bindings_path);
    snapshot.deploy_intents_mtime_ms = file_mtime_ms(intents_path);
    snapshot.app_version = std::string(context::kVersion);
    snapshot.core_version = std::string(context::kVersion);
    return snapshot;
}

std::expected<ProjectionSnapshot, std::string> build_snapshot(ProjectionLive& live)
{
    return build_snapshot_at(orvik_root_dir(), live);
}

std::expected<std::optional<ProjectionBot>, std::string> find_projection_row_at(fs::path const& root,
                                                                                ProjectionLive& live,
                                                                                std::string_view id,
                                                                                common::Clock const& clock,
                                                                                DutyLimits const& limits)
{
    // The same files a whole build reads, in the same order, but only this
    // orvik's own: the other orviks' folders are not opened and only this
    // orvik's daemon is asked its duty question, within the build's window,
    // so the row is the one a whole build gives. The shared files are
    // parsed again only when they changed.
    auto registry = registry_or_empty(root).value;
    auto store = binding_store(root);
    auto intent_records = intents_or_none(root).value;
    // Only whether this orvik is connected counts for its row.
    auto connected = copy_connections(live, nullptr, std::string(id));
    if (!connected)
        return std::unexpected(std::string(kProjectionStateUnavailable));
    auto snapshot_ms = snapshot_time(clock);
    auto const& records = registry->orviks;
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto const& record = records[i];
        if (!record.orvik_id || *record.orvik_id != id)
            continue;
        // Asked while the files are read, as a whole build asks; the
        // question's thread reads `asked`, which outlives it.
        std::vector<RegistryRecord> const asked { record };
        DutyQuestions duty(asked, clock.steady_now() + limits.window, limits.question, clock);
        auto intents = active_deploy_intents(*intent_records, snapshot_ms);
        RosterContext context { store->accepted, snapshot_ms, intents, *connected, registry->default_orvik, root };
        auto row = roster_row(record, *shown_card(record), context);
        auto figures = duty.take();
        if (row)
            row->standby_sessions = figures[0];
        return row;
    }
    return std::optional<ProjectionBot>();
}

std::expected<std::optional<ProjectionBot>, std::string> find_projection_row(ProjectionLive& live, std::string_view id)
{
    return find_projection_row_at(orvik_root_dir(), live, id, common::system_clock());
}

std::expected<ProjectionBot, std::string> projection_bot_for(ProjectionLive& live, std::string const& orvik_id)
{
    auto id = std::string(trim_unicode(orvik_id));
    if (id.empty())
        return std::unexpected(std::string("Choose an ORvik first."));
    auto row = find_projection_row(live, id);
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::unexpected("ORvik " + id + " is not available on this device.");
    return std::move(**row);
}

RegistryRecord registry_record_for_projection_bot(ProjectionBot const& row)
{
    RegistryRecord record;
    record.orvik_id = row.orvik_id;
    record.display_name = row.display_name;
    record.division = row.division;
    record.template_origin = row.template_origin;
    record.card_version = row.card_version;
    record.card_hash = row.card_hash;
    // An empty folder stays absent: as a path it would name the working
    // folder, and the token would be looked for there.
    if (!row.data_dir.empty())
        record.data_dir = fs::path(row.data_dir);
    record.ipc_transport = row.ipc_transport;
    record.ipc_endpoint = row.ipc_endpoint;
    record.service_label = row.service_label;
    record.service_managed = row.service_managed;
    record.archived = row.archived;
    record.unread_count = row.unread_count;
    record.latest_message_at_ms = row.latest_message_at_ms;
    record.message_cache_status = row.message_cache_status;
    return record;
}

}
