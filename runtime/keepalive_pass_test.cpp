#include "runtime/keepalive_pass.h"
#include "runtime/keepalive_state.h"
#include "daemon_link/registry.h"
#include "standin/keepalive_fixtures.h"
#include "standin/testing/standin_process.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmere::runtime {
namespace {

namespace fs = std::filesystem;
using common::Json;
using gateway::RuntimeFailureCategory;
using gateway::RuntimeSurfaceError;

class RecordingSink final : public platform::EventSink {
public:
    void emit(std::string const& event, Json payload) override
    {
        std::lock_guard lock(m_lock);
        events.emplace_back(event, std::move(payload));
    }
    std::mutex m_lock;
    std::vector<std::pair<std::string, Json>> events;
};

void reset_state()
{
    std::lock_guard lock(keepalive_state_lock());
    keepalive_state() = KeepaliveState {};
}

KeepaliveRecordState state_of(std::string const& id)
{
    std::lock_guard lock(keepalive_state_lock());
    return keepalive_state().records.at(id);
}

class KeepaliveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_state();
        fs::create_directories(m_diag);
    }
    void TearDown() override { reset_state(); }

    fs::path root() const { return daemon_link::orvik_root_dir(); }
    fs::path data_dir(std::string const& id) const { return root() / "bots" / id; }

    Json record_json(std::string const& id) const
    {
        fs::create_directories(data_dir(id));
        return Json { { "orvik_id", id },
                      { "display_name", "Orvik " + id },
                      { "data_dir", data_dir(id).string() },
                      { "ipc_transport", "uds" },
                      { "ipc_endpoint", (data_dir(id) / "agentd.sock").string() } };
    }

    daemon_link::RegistryRecord record(std::string const& id) const
    {
        fs::create_directories(data_dir(id));
        daemon_link::RegistryRecord out;
        out.orvik_id = id;
        out.data_dir = data_dir(id);
        out.ipc_transport = "uds";
        out.ipc_endpoint = (data_dir(id) / "agentd.sock").string();
        return out;
    }

    // The keepalive lines of the diagnostics log, in order.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        auto text = common::read_file(m_diag / "diagnostics.log");
        if (!text)
            return out;
        std::string_view rest = *text;
        std::string_view const marker = " | keepalive | ";
        while (!rest.empty()) {
            auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            if (auto at = line.find(marker); at != std::string_view::npos)
                out.emplace_back(line.substr(at + marker.size()));
            rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
        }
        return out;
    }

    quillmere::testing::TempHome m_home;
    fs::path m_diag { m_home.path() / "diag" };
    quillmere::testing::ScopedEnv m_diag_env { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", m_diag.string() };
};

// Seams that answer from tables the test fills, counting what the pass asked.
struct Scripted {
    std::mutex lock;
    std::map<std::string, std::uint8_t> liveness;
    std::map<std::string, KeepaliveIgnition> starts;
    std::vector<std::string> probed, started;
    std::atomic<int> running { 0 }, most_at_once { 0 };
    std::chrono::milliseconds start_takes { 0 };

    KeepalivePassHooks hooks()
    {
        KeepalivePassHooks out;
        out.resident_refresh = false;
        out.manual_hold_limit = std::chrono::milliseconds(200);
        out.manual_hold_pause = std::chrono::milliseconds(10);
        out.probe = [this](daemon_link::RegistryRecord const& record) {
            std::lock_guard guard(lock);
            probed.push_back(*record.orvik_id);
            auto found = liveness.find(*record.orvik_id);
            return found == liveness.end() ? kLivenessRefused : found->second;
        };
        out.ignite = [this](daemon_link::RegistryRecord const& record, std::chrono::steady_clock::time_point) {
            auto now = running.fetch_add(1) + 1;
            for (auto seen = most_at_once.load(); now > seen && !most_at_once.compare_exchange_weak(seen, now);) {}
            std::this_thread::sleep_for(start_takes);
            running.fetch_sub(1);
            std::lock_guard guard(lock);
            started.push_back(*record.orvik_id);
            auto found = starts.find(*record.orvik_id);
            return found == starts.end() ? KeepaliveIgnition(IgnitionStarted { true }) : found->second;
        };
        return out;
    }
};

RuntimeSurfaceError surface(RuntimeFailureCategory category, std::string message, bool spawned = false)
{
    auto error = RuntimeSurfaceError::make(category, std::move(message));
    error.spawn_attempted = spawned;
    return error;
}

TEST_F(KeepaliveTest, ScopeRulesInOrder)
{
    fs::create_directories(root() / "bots");
    fs::create_directories(m_home.path() / "elsewhere" / "x");
    fs::create_symlink(root() / "bots", m_home.path() / "link-to-bots");
    fs::create_directories(root() / "bots" / "via");
    using P = ProvisioningPublisher;
    struct Case {
        char const* name;
        std::function<void(daemon_link::RegistryRecord&)> shape;
        P publisher;
        std::optional<std::string> reason; // nullopt: supervised
    };
    std::vector<Case> cases = {
        { "plain, no provisioning record", [](auto&) {}, {}, std::nullopt },
        { "own publisher", [](auto&) {}, { P::Kind::Publisher, "quillmere-agentd" }, std::nullopt },
        { "archived wins over everything", [](auto& r) { r.archived = true; r.data_dir.reset(); }, {}, "archived" },
        { "no data dir", [](auto& r) { r.data_dir.reset(); }, {}, "no data dir on the registry record" },
        { "empty data dir", [](auto& r) { r.data_dir = fs::path(); }, {}, "no data dir on the registry record" },
        { "data dir is the root", [this](auto& r) { r.data_dir = root(); }, {}, "data dir is outside this app's ORvik root" },
        { "dot-dot inside", [this](auto& r) { r.data_dir = root() / "bots" / ".." / "bots" / "a"; }, {},
          "data dir is outside this app's ORvik root" },
        { "missing folder outside", [this](auto& r) { r.data_dir = m_home.path() / "nowhere" / "a"; }, {},
          "data dir is outside this app's ORvik root" },
        { "symlink resolving inside", [this](auto& r) { r.data_dir = m_home.path() / "link-to-bots" / "via"; }, {},
          std::nullopt },
        { "outside wins over service managed",
          [this](auto& r) { r.data_dir = m_home.path() / "elsewhere" / "x"; r.service_managed = true; }, {},
          "data dir is outside this app's ORvik root" },
        { "service managed", [](auto& r) { r.service_managed = true; }, {},
          "service_managed record (a Task/service owns it)" },
        { "other letter case", [](auto&) {}, { P::Kind::Publisher, "Quillmere-Agentd" },
          "provisioning record published by \"Quillmere-Agentd\"" },
        { "empty publisher", [](auto&) {}, { P::Kind::Publisher, "" }, "provisioning record published by \"\"" },
        { "publisher quoted and escaped", [](auto&) {}, { P::Kind::Publisher, "ops \"fleet\"\\x" },
          "provisioning record published by \"ops \\\"fleet\\\"\\\\x\"" },
        { "unreadable", [](auto&) {}, { P::Kind::UnreadableRecord, "" }, "provisioning record present but unreadable" },
    };
    for (auto const& c : cases) {
        auto r = record("a");
        c.shape(r);
        auto skip = keepalive_scope(r, root(), c.publisher);
        if (!c.reason) {
            EXPECT_FALSE(skip) << c.name << ": " << skip->reason();
        } else {
            ASSERT_TRUE(skip) << c.name;
            EXPECT_EQ(skip->reason(), *c.reason) << c.name;
        }
    }
}

TEST_F(KeepaliveTest, PublisherReadings)
{
    using K = ProvisioningPublisher::Kind;
    struct Case {
        char const* name;
        std::optional<std::string> file; // nullopt: no file
        K kind;
        std::string text;
    };
    std::vector<Case> cases = {
        { "missing", std::nullopt, K::NoRecord, "" },
        { "own name with blanks", R"({"publisher":"  quillmere-agentd \n","state":"ready"})", K::Publisher, "quillmere-agentd" },
        { "someone else", R"({"publisher":"fleet-tool"})", K::Publisher, "fleet-tool" },
        { "no publisher member", R"({"state":"ready"})", K::UnreadableRecord, "" },
        { "publisher a number", R"({"publisher":3})", K::UnreadableRecord, "" },
        { "publisher null", R"({"publisher":null})", K::UnreadableRecord, "" },
        { "top level array", R"(["quillmere-agentd"])", K::UnreadableRecord, "" },
        { "not JSON", "publisher=quillmere-agentd", K::UnreadableRecord, "" },
    };
    for (auto const& c : cases) {
        auto folder = m_home.path() / "pub" / c.name;
        fs::create_directories(folder);
        if (c.file)
            standin::testing::write_provisioning_state(folder, std::nullopt, "ready", std::nullopt, *c.file);
        auto read = keepalive_publisher_at(folder);
        EXPECT_EQ(read.kind, c.kind) << c.name;
        EXPECT_EQ(read.text, c.text) << c.name;
    }
    // A record that is a folder cannot be read.
    auto folder = m_home.path() / "pub" / "dir";
    fs::create_directories(folder / "provisioning-state.json");
    EXPECT_EQ(keepalive_publisher_at(folder).kind, K::UnreadableRecord);
}

TEST_F(KeepaliveTest, SkipRulesSwitchAndWorkspace)
{
    auto r = record("a");
    standin::testing::write_provisioning_state(data_dir("a"), Json("fleet-tool"));
    auto off = keepalive_skip_rules(r, root(), false);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->kind, KeepaliveSkipKind::Off);
    EXPECT_EQ(off->reason(), "");
    auto external = keepalive_skip_rules(r, root(), true);
    ASSERT_TRUE(external);
    EXPECT_EQ(external->reason(), "provisioning record published by \"fleet-tool\"");
    standin::testing::write_provisioning_state(data_dir("a"), Json(" quillmere-agentd "), "ready", "none");
    EXPECT_FALSE(keepalive_skip_rules(r, root(), true));
}

TEST_F(KeepaliveTest, ProbeClassifiesEndpoints)
{
    auto missing = record("a");
    EXPECT_EQ(keepalive_probe(missing), kLivenessRefused);

    // A socket file with nothing listening on it.
    auto dead = record("b");
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, dead.ipc_endpoint->c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_EQ(keepalive_probe(dead), kLivenessRefused);

    auto tcp = record("c");
    tcp.ipc_transport = "tcp";
    tcp.ipc_endpoint.reset();
    EXPECT_EQ(keepalive_probe(tcp), static_cast<std::uint8_t>(RuntimeFailureCategory::InvalidInput));
    tcp.ipc_endpoint = "example.com:80";
    EXPECT_EQ(keepalive_probe(tcp), static_cast<std::uint8_t>(RuntimeFailureCategory::InvalidInput));

    auto daemon = standin::testing::StandinDaemon::start({ .orvik_id = "d" });
    ASSERT_TRUE(daemon) << daemon.error();
    auto served = daemon_link::registry_record_from_json((*daemon)->registry_record());
    ASSERT_TRUE(served);
    EXPECT_EQ(keepalive_probe(*served), kLivenessServing);
}

TEST_F(KeepaliveTest, EmptyRegistryLaunchPassWritesOnlyTheSummary)
{
    Scripted script;
    RecordingSink sink;
    keepalive_reconcile_pass(&sink, script.hooks());
    EXPECT_EQ(lines(), (std::vector<std::string> {
                           "launch pass: 0 records, 0 ignited, 0 already live, 0 failed, 0 deferred, 0 declined, enabled=true" }));
    EXPECT_TRUE(sink.events.empty());
    // Only the launch pass writes the summary.
    keepalive_reconcile_pass(&sink, script.hooks());
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(KeepaliveTest, FirstStageDecisionsAndQuietRepeats)
{
    auto external = record_json("e");
    standin::testing::write_provisioning_state(data_dir("e"), Json("fleet-tool"));
    Json no_id = record_json("n");
    no_id["orvik_id"] = "  ";
    Json archived = record_json("z");
    archived["archived"] = true;
    standin::testing::write_registry({ record_json("s"), record_json("p"), record_json("r"), external, no_id, archived });
    Scripted script;
    script.liveness = { { "s", kLivenessServing },
                        { "p", static_cast<std::uint8_t>(RuntimeFailureCategory::Permission) } };
    RecordingSink sink;
    keepalive_reconcile_pass(&sink, script.hooks());
    EXPECT_EQ(lines(), (std::vector<std::string> {
                           "skipped-live s: serving",
                           "skipped-live p: not a refusal (Permission); never ignited over it",
                           "skipped-external e: provisioning record published by \"fleet-tool\"",
                           "ignited r: started its local service (1 this session)",
                           // The id-less record counts; the archived one does not.
                           "launch pass: 5 records, 1 ignited, 0 already live, 0 failed, 0 deferred, 0 declined, enabled=true",
                       }));
    std::sort(script.probed.begin(), script.probed.end());
    EXPECT_EQ(script.probed, (std::vector<std::string> { "p", "r", "s" }));
    EXPECT_EQ(script.started, (std::vector<std::string> { "r" }));
    EXPECT_EQ(state_of("e").phase, KeepalivePhase::External);
    EXPECT_EQ(state_of("p").phase, KeepalivePhase::Watching);
    EXPECT_EQ(state_of("r").phase, KeepalivePhase::Watching);
    EXPECT_EQ(state_of("r").ignitions, 1u);
    {
        std::lock_guard lock(keepalive_state_lock());
        EXPECT_FALSE(keepalive_state().records.contains("z"));
        EXPECT_FALSE(keepalive_state().records.contains(""));
    }
    // One event before the starts, one after the second stage.
    ASSERT_EQ(sink.events.size(), 2u);
    for (auto const& [name, payload] : sink.events) {
        EXPECT_EQ(name, kKeepaliveEvent);
        EXPECT_EQ(payload, Json::object());
    }

    // Nothing changed: nothing is written, no event; r is serving now.
    script.liveness["r"] = kLivenessServing;
    auto before = lines().size();
    keepalive_reconcile_pass(&sink, script.hooks());
    EXPECT_EQ(lines(), [&] {
        auto expected = lines();
        expected.resize(before);
        expected.push_back("skipped-live r: serving");
        return expected;
    }());
    EXPECT_EQ(state_of("r").ignitions, 0u);
    EXPECT_EQ(sink.events.size(), 2u);
}

TEST_F(KeepaliveTest, ParksAfterThreeIgnitionsUntilTheOwnerOpens)
{
    standin::testing::write_registry({ record_json("a") });
    Scripted script;
    for (int pass = 1; pass <= 3; ++pass)
        keepalive_reconcile_pass(nullptr, script.hooks());
    EXPECT_EQ(script.started.size(), 3u);
    keepalive_reconcile_pass(nullptr, script.hooks());
    keepalive_reconcile_pass(nullptr, script.hooks());
    EXPECT_EQ(script.started.size(), 3u);
    auto written = lines();
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[written.size() - 2], "failed a: re-ignited 3 times this session and refused again; parked");
    EXPECT_EQ(written.back(), "skipped a: parked as needs-attention until the owner acts");
    auto parked = state_of("a");
    EXPECT_EQ(parked.phase, KeepalivePhase::Attention);
    EXPECT_EQ(parked.attention,
              "This ORvik keeps stopping shortly after it starts. Open it to try again, or check Systems.");

    {
        ManualOpen open(record("a"));
    }
    keepalive_reconcile_pass(nullptr, script.hooks());
    EXPECT_EQ(script.started.size(), 4u);
    // The count starts again (the log folds the repeated line, so read the state).
    EXPECT_EQ(state_of("a").ignitions, 1u);
    EXPECT_EQ(state_of("a").phase, KeepalivePhase::Watching);
    EXPECT_FALSE(state_of("a").attention);
}

TEST_F(KeepaliveTest, SecondStageOutcomes)
{
    standin::testing::write_registry({ record_json("t"), record_json("m"), record_json("d"), record_json("x"),
                                       record_json("l"), record_json("a"), record_json("a") });
    Scripted script;
    script.starts = {
        { "t", IgnitionFailed { surface(RuntimeFailureCategory::HealthTimeout, "It did not get ready.", true) } },
        { "m", IgnitionFailed { surface(RuntimeFailureCategory::Permission, "The folder is not yours.") } },
        { "d", IgnitionDeclined { surface(RuntimeFailureCategory::NotRunning, "Not running.") } },
        { "x", IgnitionDeferred { "device change in progress: removal" } },
        { "l", IgnitionStarted { false } },
    };
    RecordingSink sink;
    keepalive_reconcile_pass(&sink, script.hooks());
    auto written = lines();
    auto has = [&](std::string const& line) {
        return std::find(written.begin(), written.end(), line) != written.end();
    };
    std::vector<std::string> expected = {
        "skipped a: already attempted in pass 1",
        "failed t: HealthTimeout: It did not get ready.; parked as needs-attention until the owner acts",
        "failed m: Permission: The folder is not yours.; parked as needs-attention until the owner acts",
        "declined d: the re-probe under the ignite lock found no refusal (NotRunning: Not running.); no spawn; next pass",
        "deferred x: device change in progress: removal",
        "skipped-live l: found serving under the ignite lock; no spawn",
        "ignited a: started its local service (1 this session)",
        "launch pass: 7 records, 1 ignited, 1 already live, 2 failed, 1 deferred, 1 declined, enabled=true",
    };
    for (auto const& line : expected)
        EXPECT_TRUE(has(line)) << line;
    EXPECT_EQ(state_of("t").attention, "Quillmere couldn't start this ORvik on its own. Open it to try again.");
    EXPECT_EQ(state_of("m").attention, "The folder is not yours.");
    EXPECT_EQ(state_of("t").phase, KeepalivePhase::Attention);
    EXPECT_EQ(state_of("d").phase, KeepalivePhase::Watching);
    EXPECT_FALSE(state_of("d").last_attempt_pass);
    EXPECT_FALSE(state_of("x").last_attempt_pass);
    EXPECT_EQ(state_of("t").last_attempt_pass, 1u);
    EXPECT_EQ(state_of("l").ignitions, 0u);
    // The duplicate was started once.
    EXPECT_EQ(std::count(script.started.begin(), script.started.end(), "a"), 1);
}

TEST_F(KeepaliveTest, AtMostTwoStartsAtOnce)
{
    std::vector<Json> records;
    for (auto id : { "a", "b", "c", "d", "e" })
        records.push_back(record_json(id));
    standin::testing::write_registry(records);
    Scripted script;
    script.start_takes = std::chrono::milliseconds(60);
    keepalive_reconcile_pass(nullptr, script.hooks());
    EXPECT_EQ(script.started.size(), 5u);
    EXPECT_EQ(script.most_at_once.load(), 2);
}

TEST_F(KeepaliveTest, ManualOpenHoldsStartsBackToTheNextTick)
{
    standin::testing::write_registry({ record_json("a"), record_json("b") });
    Scripted script;
    {
        ManualOpen open(record("zz"));
        keepalive_reconcile_pass(nullptr, script.hooks());
    }
    EXPECT_TRUE(script.started.empty());
    auto written = lines();
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(written[0], "deferred a: an Open the owner pressed is still running; next tick");
    EXPECT_EQ(written[1], "deferred b: an Open the owner pressed is still running; next tick");
    EXPECT_EQ(state_of("a").phase, KeepalivePhase::Watching);
    EXPECT_FALSE(state_of("a").last_attempt_pass);
    keepalive_reconcile_pass(nullptr, script.hooks());
    EXPECT_EQ(script.started.size(), 2u);
}

TEST_F(KeepaliveTest, SwitchOffTouchesNothing)
{
    standin::testing::write_registry({ record_json("a") });
    ASSERT_TRUE(keepalive_set(false));
    Scripted script;
    RecordingSink sink;
    keepalive_reconcile_pass(&sink, script.hooks());
    EXPECT_TRUE(script.probed.empty());
    EXPECT_TRUE(script.started.empty());
    EXPECT_EQ(state_of("a").phase, KeepalivePhase::Off);
    // The phase changed to off: one event after the second stage.
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(lines().back(),
              "launch pass: 1 records, 0 ignited, 0 already live, 0 failed, 0 deferred, 0 declined, enabled=false");
    keepalive_reconcile_pass(&sink, script.hooks());
    EXPECT_EQ(sink.events.size(), 1u);
}

TEST_F(KeepaliveTest, WorkerFailureReachesThePass)
{
    standin::testing::write_registry({ record_json("a") });
    Scripted script;
    auto hooks = script.hooks();
    hooks.ignite = [](daemon_link::RegistryRecord const&, std::chrono::steady_clock::time_point) -> KeepaliveIgnition {
        throw std::runtime_error("start worker broke");
    };
    EXPECT_THROW(keepalive_reconcile_pass(nullptr, hooks), std::runtime_error);
    EXPECT_EQ(state_of("a").phase, KeepalivePhase::Starting);
}

}
}
