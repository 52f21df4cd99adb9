/*
 * Checks how an older desktop's removal folder is read, reported, finished and cancelled, working
 * against real files in a temporary home and real child processes. LegacyFolder lays out a folder
 * that passes the checks, and each test then spoils or extends it. Sleeper processes stand in for
 * the monitor and executor, so a helper's state comes from a live, ended or reused pid. The order
 * matters: an identity file is written while its process still lives, metadata changed in memory
 * is written back, and the lease is held before a report or cancellation is asked for.
 */
#include "removal/legacy_report.h"
#include "removal/follow.h"
#include "removal/report.h"

#include "gateway/admission.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "common/text.h"
#include "platform/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillmere::removal {
namespace {

namespace fs = std::filesystem;
using common::Json;
using gateway::MutationLeaseStage;

// kRead is expected where the folder's layout is wrong: a needed file absent, another file name,
// or a place outside the runtime root. kVerify is expected where the layout stands but a file's
// kind or privacy, the metadata or a stored record does not check out.
constexpr char const* kRead = "Quillmere couldn't read the removal report. Please try again.";
constexpr char const* kVerify = "Quillmere couldn't verify the removal report. Please try again.";

// Wall-clock milliseconds since 1970, the scale of the metadata's creation time and deadline, so
// tests can place a folder in the past by subtracting from it.
std::uint64_t now_ms()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Writes a file with mode 0600 whatever the umask is. The folder checks refuse a group-readable
// file, so a fixture file written without this could fail a test for the wrong reason.
void write_private(fs::path const& path, std::string const& text)
{
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the mode is changed and before a reader opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, fs::perms(0600), fs::perm_options::replace);
}

// A child that sleeps until the test ends it.
struct Sleeper {
    // -1 means there is no child to signal or wait for: either the fork failed or reap() has
    // already run.
    pid_t pid { -1 };
    Sleeper()
    {
        pid = ::fork();
        // In the child, a failed exec must end in _exit: returning would run the rest of the test
        // a second time in a copy of the process.
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait for the exec, so the start identity names sleep.
        for (int i = 0; i < 500; ++i) {
            // Between fork and exec the child still shows the test program's own command line.
            // Arguments in cmdline are separated by NUL bytes, so the text begins with argv[0],
            // "sleep", once the exec is done.
            auto identity = platform::process_start_identity(pid);
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            std::string text((std::istreambuf_iterator<char>(cmdline)), {});
            if (identity && text.starts_with("sleep"))
                break;
            // 500 rounds of 10 ms wait about five seconds at most; after that the constructor
            // returns without reporting a failure.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Asks the system at the time of the call, so it has to be called while the child still
    // exists. That is why helper() runs before the process is ended.
    std::string identity() const { return platform::process_start_identity(pid).value_or(""); }
    void kill_unreaped()
    {
        ::kill(pid, SIGKILL);
        // Without a waitpid the killed child stays a zombie and keeps its pid. Waiting for that
        // state lets a test see a helper that has ended but was not reaped, with no race against
        // the signal.
        for (int i = 0; i < 500 && !platform::process_is_zombie(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void reap()
    {
        // The guard matters because kill with pid -1 signals every process the user may signal.
        // For a child that is already a zombie the signal does nothing and waitpid collects it.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            // Once collected, the pid may be given to an unrelated process. Clearing it makes a
            // second reap(), such as the destructor's after an explicit call, do nothing.
            pid = -1;
        }
    }
    ~Sleeper() { reap(); }
};

// A removal folder as an older desktop left it, in a private HOME.
struct LegacyFolder {
    // Members are initialized in the order they are declared: the home stands before the runtime
    // root is asked for, dir needs root and generation, and result needs dir. The home is also
    // destroyed last. Keep this order when adding fields.
    quillmere::testing::TempHome home;
    fs::path root = gateway::canonical_mutation_runtime_root().value();
    std::string generation = "0123456789abcdef0123456789abcdef";
    std::string owner_token = "fedcba9876543210fedcba9876543210";
    std::string plan_digest = std::string(64, 'a');
    fs::path dir = root / ("quillmere-desktop-removal-" + generation);
    fs::path result = dir / "result.json";
    Json metadata;

    // The deadline is set 120000 ms after creation. With the default the window is still open;
    // with now_ms() - 180000 the deadline passed 60 seconds ago, which is how tests get a removal
    // whose time is over.
    explicit LegacyFolder(std::uint64_t created_at = now_ms())
    {
        fs::create_directories(dir);
        // Directories are created under the umask, so the mode is set outright; a folder with mode
        // 0750 is refused.
        fs::permissions(dir, fs::perms(0700), fs::perm_options::replace);
        // The desktop process recorded here is the test itself, with its real pid and start
        // identity.
        metadata = Json { { "schema", 2 },
                          { "generation", generation },
                          { "owner_token", owner_token },
                          { "mode", "remove" },
                          { "plan_digest", plan_digest },
                          { "created_at_unix_ms", created_at },
                          { "deadline_unix_ms", created_at + 120000 },
                          { "desktop_process", identity("desktop", static_cast<std::uint32_t>(::getpid()),
                                                        platform::process_start_identity(::getpid()).value_or("x")) },
                          { "lease_runtime_root", root.native() } };
        write_metadata();
        // Empty files are enough for the layout check. No identity files are written, so both
        // helpers read as Absent until helper() or a test writes one.
        for (auto name : { "executor.log", "detached-monitor.sh", "detached-executor.sh" })
            write_private(dir / name, "");
        // An empty object stands where the executor's raw report belongs but gives no outcome: a
        // removal whose executor ends with this in place is expected to be "unknown" with exit
        // code 125. clean_raw_report() replaces it.
        write_private(dir / "executor-result.json", "{}");
    }

    // Repeats the generation, owner token, mode and plan digest of the metadata, which bind a
    // helper to this removal. Pid and start identity are free, so a test can pair a live pid with
    // a start that is not its own.
    Json identity(std::string const& role, std::uint32_t pid, std::string const& start) const
    {
        return Json { { "schema", 2 },          { "generation", generation }, { "owner_token", owner_token },
                      { "mode", "remove" },      { "plan_digest", plan_digest }, { "role", role },
                      { "pid", pid },            { "start_identity", start } };
    }
    // Changes to the metadata member reach the folder through this call; a test that alters the
    // member must call it before reading the folder.
    void write_metadata() const { write_private(dir / "metadata.json", common::dump_json(metadata)); }
    void helper(std::string const& role, Sleeper const& process) const
    {
        // The role gives both the file's name and the role inside it, so the two agree. A test
        // that wants them to differ writes the file itself.
        write_private(dir / (role + "-identity.json"),
                      common::dump_json(identity(role, static_cast<std::uint32_t>(process.pid), process.identity())));
    }
    void clean_raw_report() const
    {
        // An executor's report that ended well: exit code 0, status "clean", one path removed and
        // no failures. Its completion time equals the creation time, so it falls inside the
        // removal's window.
        write_private(dir / "executor-result.json",
                      common::dump_json(Json { { "schema", 2 },
                                               { "generation", generation },
                                               { "owner_token", owner_token },
                                               { "mode", "remove" },
                                               { "plan_digest", plan_digest },
                                               { "exit_code", 0 },
                                               { "completed_at_unix_ms", metadata["created_at_unix_ms"] },
                                               { "report", { { "status", "clean" },
                                                             { "mode", "remove" },
                                                             { "removed", Json::array({ "/x" }) },
                                                             { "already_absent", Json::array() },
                                                             { "failures", Json::array() },
                                                             { "self_healing", Json::array() } } } }));
    }
    gateway::MutationLeaseBinding hold_lease(MutationLeaseStage stage) const
    {
        // The lease is derived by parsing the same metadata the folder holds, so it names this
        // removal. Only the stage is chosen by the caller.
        gateway::DetachedUninstallMetadata parsed = parse_detached_metadata(common::dump_json(metadata)).value();
        auto lease = gateway::mutation_lease_binding_from_metadata(result, parsed);
        lease.stage = stage;
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(gateway::testing::record_lease(root, lease).has_value());
        return lease;
    }
    std::optional<gateway::MutationLeaseBinding> lease() const
    {
        // An inspection that fails gives the same answer as no lease held, so a test that expects
        // a lease fails in both cases.
        return gateway::inspect_active_mutation_lease(root).value_or(std::nullopt);
    }
    std::expected<Json, std::string> report() const { return legacy_uninstall_report(result); }
    std::expected<Json, std::string> cancel() const
    {
        // Cancels through the general entry point, not the legacy function, so the tests also
        // cover the way from there to the legacy answer. The report above calls the legacy
        // function directly.
        return cancel_uninstall_generation(result.native(), generation, owner_token, plan_digest);
    }
};

std::string error_of(std::expected<Json, std::string> const& answer)
{
    // An unexpected success turns into text that matches no error sentence, so a comparison fails
    // and prints the answer instead of reading an error that is not there.
    return answer ? "<answered " + common::dump_json(*answer) + ">" : answer.error();
}

TEST(LegacyRecords, ReadStrictlyInEitherForm)
{
    LegacyFolder folder;
    auto base = folder.metadata;
    struct Case {
        char const* name;
        std::function<void(Json&)> change;
        bool reads;
    };
    // The numbers sit just past a type's range: 4294967296 is 2^32 and would become 0 if cut to 32
    // bits, as 256 would in eight. They must be refused, not narrowed. A null is taken for
    // desktop_executable but not for lease_runtime_root, which may be left out instead.
    for (auto const& c : std::vector<Case> {
             { "as written", [](Json&) {}, true },
             { "executable null", [](Json& m) { m["desktop_executable"] = nullptr; }, true },
             { "no optional texts", [](Json& m) { m.erase("lease_runtime_root"); }, true },
             { "no desktop process", [](Json& m) { m.erase("desktop_process"); }, false },
             { "extra key", [](Json& m) { m["extra"] = 1; }, false },
             { "schema 256", [](Json& m) { m["schema"] = 256; }, false },
             { "schema -1", [](Json& m) { m["schema"] = -1; }, false },
             { "root null", [](Json& m) { m["lease_runtime_root"] = nullptr; }, false },
             { "fraction", [](Json& m) { m["created_at_unix_ms"] = 1.5; }, false },
             { "pid above 32 bits", [](Json& m) { m["desktop_process"]["pid"] = 4294967296ull; }, false } }) {
        // Each case changes its own copy, so one case's damage does not carry into the next.
        auto m = base;
        c.change(m);
        EXPECT_EQ(parse_detached_metadata(common::dump_json(m)).has_value(), c.reads) << c.name;
    }
    auto text = common::dump_json(base);
    // Drops the closing brace and adds "schema" again with the same value, so the refusal is for
    // the repetition itself and not for two values that disagree.
    EXPECT_FALSE(parse_detached_metadata(text.substr(0, text.size() - 1) + ",\"schema\":2}").has_value()) << "repeated key";
    EXPECT_FALSE(parse_detached_metadata(text + " x").has_value()) << "text after the value";
    // White space after the object is accepted, unlike other text.
    EXPECT_TRUE(parse_detached_metadata(text + " \r\n\t").has_value());
    std::string deep(128, '[');
    EXPECT_FALSE(parse_detached_metadata(deep + std::string(128, ']')).has_value());

    // A completion may be an array of its values in field order. The schema, these five values and
    // a tail of outcome and source make eight, so a tail without the source gives seven and one
    // with an extra number gives nine; both are refused.
    std::string values = R"("0123456789abcdef0123456789abcdef","fedcba9876543210fedcba9876543210","remove",")"
        + std::string(64, 'a') + R"(",0)";
    auto completion = [&](std::string const& tail) { return parse_detached_completion("[2," + values + tail + "]"); };
    EXPECT_TRUE(completion(R"(,{"completed":null},"reader")").has_value());
    // An outcome may be written as an object whose one key is its name and whose value is null. A
    // payload of 1 is refused, and so is the name with a capital letter.
    EXPECT_EQ(completion(R"(,{"completed":null},"reader")")->outcome, DetachedTerminalOutcome::Completed);
    EXPECT_FALSE(completion(R"(,"Completed","reader")").has_value());
    EXPECT_FALSE(completion(R"(,{"completed":1},"reader")").has_value());
    EXPECT_FALSE(completion(R"(,"completed")").has_value()) << "seven values";
    EXPECT_FALSE(completion(R"(,"completed","reader",1)").has_value()) << "nine values";
}

// The metadata and a helper's identity are each exactly one JSON object:
// the array of their values in field order, which the result records also
// take, is refused here, and so are a scalar and two values.
TEST(LegacyRecords, MetadataAndIdentityAreObjectsOnly)
{
    LegacyFolder folder;
    auto const& metadata = folder.metadata;
    auto const& identity = metadata["desktop_process"];
    // Drops the keys and keeps the values in the order the object is walked.
    auto values = [](Json const& object) {
        Json out = Json::array();
        for (auto const& [key, value] : object.items())
            out.push_back(value);
        return out;
    };
    // Spelled out by hand because the fixture's object has nine keys while the array has eleven
    // places: an object may leave optional keys out, but an array has no names to show which one
    // is absent.
    Json metadata_values = Json::array({ metadata["schema"], metadata["generation"], metadata["owner_token"],
                                         metadata["mode"], metadata["plan_digest"], metadata["created_at_unix_ms"],
                                         metadata["deadline_unix_ms"], identity, nullptr,
                                         metadata["lease_runtime_root"], "" });
    // The outer value is still an object here; only the identity inside it is an array. The rule
    // has to hold for the nested record as well.
    auto nested = metadata;
    nested["desktop_process"] = values(identity);
    auto text = [](Json const& value) { return common::dump_json(value); };
    struct Case {
        char const* name;
        std::string metadata;
        std::string identity;
        bool reads;
    } const cases[] = {
        { "one object", text(metadata), text(identity), true },
        { "values in field order", text(metadata_values), text(values(identity)), false },
        { "a scalar", "2", "\"desktop\"", false },
        { "null", "null", "null", false },
        { "two objects", text(metadata) + " " + text(metadata), text(identity) + "\n" + text(identity), false },
        { "an object inside an array", "[" + text(metadata) + "]", "[" + text(identity) + "]", false },
    };
    // One expectation serves both parsers, so metadata and identity are held to the same rule in
    // each row.
    for (auto const& c : cases) {
        EXPECT_EQ(parse_detached_metadata(c.metadata).has_value(), c.reads) << c.name;
        EXPECT_EQ(parse_detached_process_identity(c.identity).has_value(), c.reads) << c.name;
    }
    EXPECT_FALSE(parse_detached_metadata(text(nested)).has_value()) << "the desktop's identity as its values";
}

TEST(LegacyRecords, PathIdentityFormTest)
{
    // The file id mixes upper and lower case hex digits and the digest uses a capital F, so this
    // well-formed element also shows that either case is accepted.
    auto good = gateway::DetachedWindowsPathIdentity { "C:\\a", "C:\\a", "0xAbC1", "S-1", std::string(64, 'F') };
    struct Case {
        char const* name;
        std::function<void(gateway::DetachedWindowsPathIdentity&)> change;
        bool ill;
    };
    for (auto const& c : std::vector<Case> {
             { "well formed", [](auto&) {}, false },
             { "0x alone", [](auto& p) { p.file_id = "0x"; }, true },
             { "capital X", [](auto& p) { p.file_id = "0X1"; }, true },
             { "leading space", [](auto& p) { p.file_id = " 0x1"; }, true },
             { "path of spaces", [](auto& p) { p.path = "   "; }, true },
             { "short acl digest", [](auto& p) { p.dacl_sha256 = std::string(63, 'a'); }, true } }) {
        auto element = good;
        c.change(element);
        // The changed element comes second, after a good one, so a check that looked at the first
        // element alone would fail here.
        EXPECT_EQ(any_path_identity_ill_formed({ good, element }), c.ill) << c.name;
    }
    // With no elements there is nothing ill formed, so an empty list passes.
    EXPECT_FALSE(any_path_identity_ill_formed({}));
}

TEST(LegacyFolders, LayoutPrivacyAndMetadataChecks)
{
    struct Case {
        char const* name;
        std::function<void(LegacyFolder&)> change;
        char const* error; // nullptr: the folder checks out
    };
    // agentd-result.json is not part of the fixture, so it may be absent; once present it must be
    // a file of its own. The link in its case leads to a private file in the same folder and is
    // refused for being a link.
    for (auto const& c : std::vector<Case> {
             { "as left", [](LegacyFolder&) {}, nullptr },
             { "no executor log", [](LegacyFolder& f) { fs::remove(f.dir / "executor.log"); }, kRead },
             { "folder 0750",
               [](LegacyFolder& f) { fs::permissions(f.dir, fs::perms(0750), fs::perm_options::replace); }, kVerify },
             { "agentd result a link",
               [](LegacyFolder& f) { fs::create_symlink(f.dir / "executor.log", f.dir / "agentd-result.json"); },
               kVerify },
             { "a group-readable file",
               [](LegacyFolder& f) { fs::permissions(f.dir / "executor.log", fs::perms(0640), fs::perm_options::replace); },
               kVerify },
             { "window of exactly two minutes", [](LegacyFolder&) {}, nullptr },
             { "window one millisecond longer",
               [](LegacyFolder& f) {
                   // One past the longest window: 120000 ms is accepted, as the fixture shows, and
                   // 120001 is refused.
                   f.metadata["deadline_unix_ms"] = f.metadata["created_at_unix_ms"].get<std::uint64_t>() + 120001;
                   f.write_metadata();
               },
               kVerify },
             { "deadline at creation",
               [](LegacyFolder& f) {
                   // A deadline equal to the creation time leaves a window of zero, which is
                   // refused. Together with the case above, the accepted window is more than 0 and
                   // at most 120000 ms.
                   f.metadata["deadline_unix_ms"] = f.metadata["created_at_unix_ms"];
                   f.write_metadata();
               },
               kVerify },
             { "mode in other letters",
               [](LegacyFolder& f) {
                   // The mode is compared letter by letter, so "Remove" is not "remove".
                   f.metadata["mode"] = "Remove";
                   f.write_metadata();
               },
               kVerify },
             { "bare job name prefix",
               [](LegacyFolder& f) {
                   // The prefix with nothing after it is accepted: the expected error is nullptr.
                   f.metadata["windows_job_name"] = "Local\\QuillmereDesktop-";
                   f.write_metadata();
               },
               nullptr } }) {
        LegacyFolder folder;
        c.change(folder);
        // Finding the paths succeeds even for the spoiled folders; the refusals come from the
        // check that follows.
        auto paths = detached_uninstall_paths_from_result(folder.result);
        ASSERT_TRUE(paths.has_value()) << c.name;
        auto metadata = checked_detached_metadata(*paths);
        if (c.error)
            EXPECT_EQ(metadata ? std::string("<checked>") : metadata.error(), c.error) << c.name;
        else
            EXPECT_TRUE(metadata.has_value()) << c.name << ": " << metadata.error();
    }
    LegacyFolder folder;
    // The file name must match exactly, including case.
    EXPECT_EQ(detached_uninstall_paths_from_result(folder.dir / "Result.json").error(), kRead);
    // The folder's name is right here, but it lies directly in the home and not under the runtime
    // root, so the path is refused before the folder's contents matter.
    EXPECT_EQ(detached_uninstall_paths_from_result(folder.home.path() / ("quillmere-desktop-removal-" + folder.generation)
                                                   / "result.json")
                  .error(),
              kRead);
}

TEST(LegacyFolders, HelperStates)
{
    LegacyFolder folder;
    auto metadata = parse_detached_metadata(common::dump_json(folder.metadata)).value();
    // A failed read makes value() throw, which fails the test, so an error cannot pass for a
    // state.
    auto state = [&](char const* file, char const* role) {
        return read_detached_process_state(folder.dir / file, metadata, role).value();
    };
    EXPECT_EQ(state("executor-identity.json", "executor"), HelperState::Absent);
    Sleeper executor;
    folder.helper("executor", executor);
    EXPECT_EQ(state("executor-identity.json", "executor"), HelperState::Running);
    EXPECT_EQ(state("executor-identity.json", "monitor"), HelperState::Unbound) << "another role's file";
    // A zombie still owns its pid, so testing whether the pid exists is not enough. If it counted
    // as running, a helper whose parent never waits for it would hold device changes without end.
    executor.kill_unreaped();
    EXPECT_EQ(state("executor-identity.json", "executor"), HelperState::Gone) << "ended, not reaped";
    executor.reap();
    EXPECT_EQ(state("executor-identity.json", "executor"), HelperState::Gone);
    Sleeper other;
    // The pid is alive and the binding is right, but the start identity is not that of the process
    // holding the pid. This is what tells a reused pid from a running helper.
    write_private(folder.dir / "executor-identity.json",
                  common::dump_json(folder.identity("executor", static_cast<std::uint32_t>(other.pid), "linux:1:ff")));
    EXPECT_EQ(state("executor-identity.json", "executor"), HelperState::Reused) << "the pid names another program";
}

TEST(LegacyReports, ContinuingWhileAHelperRuns)
{
    // Made three minutes ago: the deadline has passed.
    LegacyFolder folder(now_ms() - 180000);
    // The lease is held first, so its presence after the report shows that the report kept it.
    folder.hold_lease(MutationLeaseStage::IdentityPublished);
    Sleeper monitor;
    folder.helper("monitor", monitor);
    auto report = folder.report();
    ASSERT_TRUE(report.has_value()) << report.error();
    // The executor never published itself; while the monitor runs the
    // removal holds on, however late.
    EXPECT_EQ((*report)["status"], "accepted");
    EXPECT_EQ((*report)["state"], "needs_attention");
    EXPECT_EQ((*report)["mutation_admission_locked"], true);
    EXPECT_FALSE(fs::exists(folder.result));
    EXPECT_TRUE(folder.lease().has_value());
}

TEST(LegacyReports, ExecutorGoneMonitorRunningNeedsMoreTime)
{
    LegacyFolder folder(now_ms() - 180000);
    folder.hold_lease(MutationLeaseStage::IdentityPublished);
    Sleeper monitor, executor;
    folder.helper("monitor", monitor);
    folder.helper("executor", executor);
    // Ended after its identity file was written, so the file names a helper that is gone, while
    // the monitor is still alive.
    executor.reap();
    auto report = folder.report();
    ASSERT_TRUE(report.has_value()) << report.error();
    auto deadline = folder.metadata["deadline_unix_ms"];
    // The whole answer is compared as text, so an added, dropped or renamed key fails the test as
    // surely as a changed value.
    EXPECT_EQ(common::dump_json(*report),
              common::dump_json(Json { { "status", "accepted" },
                                       { "state", "needs_attention" },
                                       { "generation", folder.generation },
                                       { "owner_token", folder.owner_token },
                                       { "plan_digest", folder.plan_digest },
                                       { "mutation_admission_locked", true },
                                       { "cancellation_available", true },
                                       { "mode", "remove" },
                                       { "report_path", folder.result.native() },
                                       { "deadline_unix_ms", deadline },
                                       { "message", "Removal is still running and needs more time. Quillmere will "
                                                    "keep this device change locked until the exact helper "
                                                    "finishes." } }));
    EXPECT_FALSE(fs::exists(folder.result));
    EXPECT_TRUE(folder.lease().has_value());
}

TEST(LegacyReports, WithNoResultStoredTheHelperStatesDecide)
{
    install_removal_readers();
    // How a helper's identity file is left: not at all, naming a helper that
    // has ended, naming a pid another program now holds, or naming another
    // role.
    enum class Left { Absent, Gone, Reused, Unbound };
    struct Case {
        char const* name;
        Left executor;
        Left monitor;
        bool completed; // false: the continuing answer, nothing written
        bool cancellation_available;
    };
    // In these rows the executor decides completion: reused or of another role it keeps the
    // removal going, absent or gone it lets it end, even when the monitor's pid is reused. The
    // monitor decides cancellation: available when it is gone, not available when it is absent or
    // its pid is reused.
    for (auto const& c : std::vector<Case> {
             { "executor pid reused, monitor gone", Left::Reused, Left::Gone, false, true },
             { "executor pid reused, monitor absent", Left::Reused, Left::Absent, false, false },
             { "executor pid reused, monitor pid reused", Left::Reused, Left::Reused, false, false },
             { "executor of another role, monitor gone", Left::Unbound, Left::Gone, false, true },
             { "executor absent, monitor pid reused", Left::Absent, Left::Reused, true, false },
             { "executor gone, monitor pid reused", Left::Gone, Left::Reused, true, false } }) {
        LegacyFolder folder(now_ms() - 180000);
        folder.hold_lease(MutationLeaseStage::IdentityPublished);
        Sleeper other; // a live program that now holds a recorded pid
        auto leave = [&](std::string const& role, Left how) {
            auto file = folder.dir / (role + "-identity.json");
            auto pid = static_cast<std::uint32_t>(other.pid);
            if (how == Left::Gone) {
                // Lives just long enough to be recorded; leaving this block kills and reaps it, so
                // the file names an ended process.
                Sleeper ended;
                folder.helper(role, ended);
            } else if (how == Left::Reused) {
                write_private(file, common::dump_json(folder.identity(role, pid, "linux:1:ff")));
            } else if (how == Left::Unbound) {
                // Pid and start identity are genuine and only the role is swapped, so the file is
                // refused for its binding and not because its process is gone.
                write_private(file, common::dump_json(folder.identity(role == "executor" ? "monitor" : "executor",
                                                                      pid, other.identity())));
            }
        };
        leave("executor", c.executor);
        leave("monitor", c.monitor);
        auto paths = detached_uninstall_paths_from_result(folder.result).value();
        // Asked before the report, because in the completed rows the report writes result.json and
        // releases the lease.
        EXPECT_EQ(detached_cancellation_available(paths, checked_detached_metadata(paths).value()),
                  c.cancellation_available)
            << c.name;
        auto report = folder.report();
        ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
        // The result file, the lease and the lock flag must change together: a completed removal
        // has a result, no lease and no lock, and a continuing one has the reverse.
        EXPECT_EQ(fs::exists(folder.result), c.completed) << c.name;
        EXPECT_EQ(folder.lease().has_value(), !c.completed) << c.name;
        EXPECT_EQ((*report)["mutation_admission_locked"], !c.completed) << c.name;
        if (c.completed)
            continue;
        EXPECT_EQ((*report)["status"], "accepted") << c.name;
        EXPECT_EQ((*report)["state"], "needs_attention") << c.name;
        EXPECT_EQ((*report)["cancellation_available"], c.cancellation_available) << c.name;
    }
}

TEST(LegacyReports, OnceNoHelperRunsTheRemovalIsOverAndDeviceChangesAreAdmittedAgain)
{
    install_removal_readers();
    struct Case {
        char const* name;
        bool clean_raw;
        bool executor_published;
        char const* status;
        int exit_code;
    };
    // The exit code tells the endings apart: 0 comes from the executor's own report, 125 means it
    // published itself but left no usable report, and 124 means it never published itself before
    // the deadline passed.
    for (auto const& c : std::vector<Case> {
             { "executor finished its report", true, true, "clean", 0 },
             { "executor gone without a report", false, true, "unknown", 125 },
             { "executor never started, window over", false, false, "unknown", 124 } }) {
        LegacyFolder folder(now_ms() - 180000);
        folder.hold_lease(MutationLeaseStage::IdentityPublished);
        if (c.clean_raw)
            folder.clean_raw_report();
        {
            // Both helpers are ended and reaped when their blocks close, so neither runs by the
            // time admission is asked for below.
            Sleeper monitor;
            folder.helper("monitor", monitor);
            if (c.executor_published) {
                Sleeper executor;
                folder.helper("executor", executor);
            }
        }
        // No report has been read yet, so it is the request for admission that finds the removal
        // over, stores its completion and releases the lease. A finished removal thus does not
        // need someone to open its report first.
        EXPECT_EQ(gateway::testing::failure_of(gateway::acquire_native_mutation_admission()), "<succeeded>") << c.name;
        EXPECT_FALSE(folder.lease().has_value()) << c.name;
        auto stored = parse_detached_completion(read_detached_file_no_follow(folder.result).value());
        ASSERT_TRUE(stored.has_value()) << c.name;
        EXPECT_EQ(stored->exit_code, c.exit_code) << c.name;
        // The source names who wrote the completion, not who did the removal, so it is Reader even
        // when the executor's clean report supplied the outcome.
        EXPECT_EQ(stored->source, DetachedTerminalSource::Reader) << c.name;
        auto report = folder.report();
        ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
        EXPECT_EQ((*report)["status"], c.status) << c.name;
        EXPECT_EQ((*report)["mutation_admission_locked"], false) << c.name;
        EXPECT_EQ((*report)["executor_exit_code"], c.exit_code) << c.name;
        auto pending = pending_uninstall_report_at_root(folder.root);
        ASSERT_TRUE(pending.has_value()) << pending.error();
        // A clean removal leaves nothing to follow up. One with an unknown outcome stays pending
        // although the lease is gone, and acknowledging it is refused below.
        EXPECT_EQ((*pending)["status"], c.clean_raw ? "none" : "pending") << c.name;
        auto acknowledged = acknowledge_uninstall_exit(folder.result.native(), folder.generation);
        EXPECT_EQ(acknowledged.has_value(), c.clean_raw) << c.name << ": " << error_of(acknowledged);
    }
}

TEST(LegacyReports, AResultAnotherWriterPublishedStandsAndAForeignOneIsRefused)
{
    LegacyFolder folder(now_ms() - 180000);
    folder.hold_lease(MutationLeaseStage::IdentityPublished);
    // Differs from this removal in the generation alone; the owner token, mode and plan digest
    // match, so the refusal rests on that one field.
    DetachedUninstallCompletion foreign { 2, std::string(32, 'b'), folder.owner_token, "remove", folder.plan_digest,
                                          0, DetachedTerminalOutcome::Completed, DetachedTerminalSource::Executor };
    ASSERT_TRUE(publish_private_json_first_or_observe(folder.result, completion_json_text(foreign)).has_value());
    EXPECT_EQ(error_of(folder.report()), kVerify);
    EXPECT_TRUE(folder.lease().has_value()) << "a lease is never released on a record that is not this removal's";
    // Whatever stands at the target decides; nothing is written over it.
    auto again = foreign;
    // This record does name the folder's removal, yet it comes second. Publishing succeeds without
    // writing, and the next check finds the first record still in place; success therefore does
    // not mean that the caller's own text was stored.
    again.generation = folder.generation;
    ASSERT_TRUE(publish_private_json_first_or_observe(folder.result, completion_json_text(again)).has_value());
    EXPECT_EQ(parse_detached_completion(read_detached_file_no_follow(folder.result).value())->generation,
              foreign.generation);
    fs::remove(folder.result);
    // A directory at the target can be neither taken as a stored result nor replaced by one.
    fs::create_directory(folder.result);
    EXPECT_EQ(publish_private_json_first_or_observe(folder.result, "{}").error(), kVerify);
    LegacyFolder missing;
    // With the folder itself gone, publishing fails with a different sentence and does not create
    // the folder anew.
    fs::remove_all(missing.dir);
    EXPECT_EQ(publish_private_json_first_or_observe(missing.result, "{}").error(),
              "Quillmere couldn't prepare the removal report. Please try again.");
}

TEST(LegacyCancel, RecordedOnceThenRefused)
{
    LegacyFolder folder;
    Sleeper monitor;
    folder.helper("monitor", monitor);
    folder.hold_lease(MutationLeaseStage::MonitorSpawned);
    // At the MonitorSpawned stage the lease is not far enough along to be cancelled, and the
    // refusal leaves no request file behind.
    EXPECT_EQ(error_of(folder.cancel()), kNotSameChange);
    EXPECT_FALSE(fs::exists(folder.dir / "cancel-request.json"));

    // Removes the first lease so the same removal can be recorded at the later stage from a clean
    // start.
    fs::remove(folder.root / gateway::kLeaseFileName);
    folder.hold_lease(MutationLeaseStage::IdentityPublished);
    // The answer is a refusal, but it comes after the work: the request is on disk and the lease
    // has moved to CancelRequested, as the checks below show.
    EXPECT_EQ(error_of(folder.cancel()), kLegacyCancelRefused);
    auto request = folder.dir / "cancel-request.json";
    auto first = read_detached_file_no_follow(request).value();
    EXPECT_EQ(fs::status(request).permissions(), fs::perms(0600));
    EXPECT_EQ(first.find('\n'), std::string::npos);
    // The stored text is compared piece by piece, so the order of the fields is part of what is
    // kept, as is the single line without a newline.
    EXPECT_TRUE(first.starts_with(R"({"schema":2,"generation":")" + folder.generation + R"(","owner_token":")"));
    EXPECT_NE(first.find(R"(","lease_runtime_root":")" + folder.root.native() + R"(","requested_at_unix_ms":)"),
              std::string::npos);
    EXPECT_EQ(folder.lease()->stage, MutationLeaseStage::CancelRequested);
    EXPECT_EQ(error_of(folder.cancel()), kLegacyCancelRefused);
    // Asking again leaves the file byte for byte the same, including the time of the first
    // request, and the lease stays at its cancel stage.
    EXPECT_EQ(read_detached_file_no_follow(request).value(), first);
    EXPECT_EQ(folder.lease()->stage, MutationLeaseStage::CancelRequested);
}

// A cancellation request already on disk is believed only when it names
// this removal; one that names another, or no time, is not this owner's.
TEST(LegacyCancel, AStoredRequestForAnotherRemovalIsRefused)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> change;
        std::string answer;
    } cases[] = {
        { "another plan digest",
          [](fs::path const& file) {
              auto text = read_detached_file_no_follow(file).value();
              // The searched text is 15 characters long, so this lands on the first digit of the
              // digest. Swapping that digit keeps the digest's length and form and changes only
              // which plan it names.
              auto at = text.find("\"plan_digest\":\"") + 15;
              text[at] = text[at] == 'a' ? 'b' : 'a';
              fs::remove(file);
              common::write_file_atomically(file, text).value();
              // The mode is set back to 0600 so that the request is judged by its content and not
              // refused for its privacy.
              fs::permissions(file, fs::perms(0600), fs::perm_options::replace);
          },
          "Quillmere couldn't verify which removal to cancel." },
        { "no time",
          [](fs::path const& file) {
              auto text = read_detached_file_no_follow(file).value();
              // The key with its quotes and colon is 23 characters, so the cut falls just before
              // the number. The time is the last field, which lets "0}" replace the rest and still
              // close the object; a time of 0 counts as none.
              auto at = text.find("\"requested_at_unix_ms\":") + 23;
              text = text.substr(0, at) + "0}";
              fs::remove(file);
              common::write_file_atomically(file, text).value();
              fs::permissions(file, fs::perms(0600), fs::perm_options::replace);
          },
          "Quillmere couldn't verify which removal to cancel." },
        { "a link",
          [](fs::path const& file) {
              // The request keeps its content and mode and is only reached through a link, so the
              // refusal is for the file's kind and has the verification sentence instead of the
              // one for a foreign request.
              auto kept = file.parent_path() / "kept-request.json";
              fs::rename(file, kept);
              fs::create_symlink(kept, file);
          },
          kVerify },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LegacyFolder folder;
        Sleeper monitor;
        folder.helper("monitor", monitor);
        folder.hold_lease(MutationLeaseStage::IdentityPublished);
        // The first cancellation must store a genuine request, because the change that follows
        // edits that file.
        ASSERT_EQ(error_of(folder.cancel()), kLegacyCancelRefused);
        c.change(folder.dir / "cancel-request.json");
        // Repeats the same call with the same arguments, so the changed file alone accounts for
        // the different answer.
        EXPECT_EQ(error_of(folder.cancel()), c.answer);
    }
}

}
}
