/*
 * Runs the start-up cleanup against real processes. The first test forks a child that writes
 * without end, counts its steps through a pipe, kills it, and repeats this twenty times before
 * cleaning up once and checking that the files under their final names are whole. The second gives
 * two files names that differ only in the process id, one running and one ended, so the id alone
 * decides which file goes.
 */
#include "app/startup.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "common/testing/temp_home.h"
#include "gateway/app_data.h"
#include "provision/app_icon.h"
#include "provision/desktop_entry.h"
#include "provision/testing/desktop_file_validate.h"
#include "provision/provision_pass.h"
#include "runtime/login_item.h"
#include "runtime/residency.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list: the error lands in `ec` and the loop has
    // nothing to walk.
    std::error_code ec;
    for (auto const& item : fs::directory_iterator(folder, ec))
        names.push_back(item.path().filename().string());
    return names;
}

bool is_staging_name(std::string const& name)
{
    return name.starts_with(".quillmere-agentd.staging-") || name.starts_with(".quillmere-cli.staging-");
}

// A writer of ours that keeps every kind of file busy: the residency state,
// the autostart entry, the launcher entry with its icon, and the managed
// daemon through its staging copy. It tells the parent after each step.
[[noreturn]] void write_in_a_loop(int tell, fs::path const& daemon_source, fs::path const& executable)
{
    auto managed = provision::managed_agentd_path();
    // The child's own process id ends the name, so a later child does not write over the copy an
    // earlier one left.
    auto staging = managed.parent_path() / (".quillmere-agentd.staging-" + std::to_string(::getpid()));
    // Each round sends four bytes, one per kind of write, and never waits for the parent, so the
    // child may already be further on when the kill comes.
    for (bool keep = true;; keep = !keep) {
        (void)runtime::residency::update_state(gateway::app_data_dir(), runtime::residency::record_keep_orviks_available(keep));
        (void)::write(tell, "r", 1);
        (void)runtime::login_item::enable_for(executable);
        (void)::write(tell, "a", 1);
        (void)provision::desktop_entry::write_launcher_entry(executable);
        (void)::write(tell, "l", 1);
        if (provision::stage_binary(daemon_source, staging))
            (void)provision::place_binary(staging, managed);
        (void)::write(tell, "s", 1);
    }
}

TEST(StartupCleanup, KilledWritersLeaveNothingAfterOneStart)
{
    quillmere::testing::TempHome home;
    ASSERT_TRUE(gateway::prepare_app_data_dir());
    fs::create_directories(provision::managed_agentd_path().parent_path());
    // A daemon large enough that a kill often lands in the middle of its copy.
    auto source = home.path() / "agentd-source";
    std::string daemon_bytes;
    // Random text makes a cut or mixed copy differ from the source when the two are compared at
    // the end.
    for (int i = 0; daemon_bytes.size() < (12u << 20); ++i)
        daemon_bytes += common::random_hex(4096);
    ASSERT_TRUE(common::write_file_atomically(source, daemon_bytes, 0755));
    auto executable = home.path() / "Applications" / "Quillmere" / "quillmere-desktop";

    auto folders = folders_we_write();
    // The staging copies lie beside the managed daemon, a folder added here by hand because a
    // separate call cleans it.
    folders.push_back(provision::managed_agentd_path().parent_path());
    auto leftovers = [&] {
        std::vector<std::string> found;
        for (auto const& folder : folders)
            for (auto const& name : names_in(folder))
                if (common::atomic_temporary_writer(name) || is_staging_name(name))
                    found.push_back((folder / name).string());
        return found;
    };

    std::size_t left_by_kills = 0;
    for (int kill_number = 0; kill_number < 20; ++kill_number) {
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never comes back from the loop, so it runs none of the checks below. The
        // parent closes its writing end so that a child that dies early ends the read with 0
        // instead of blocking it for good.
        if (child == 0) {
            ::close(channel[0]);
            write_in_a_loop(channel[1], source, executable);
        }
        ::close(channel[1]);
        // Let it finish a different number of steps each time, so the kill
        // falls into each kind of write.
        char step = 0;
        // With kill_number 2 the parent waits for r, a and l, so the kill tends to fall into the
        // daemon's staging copy; with 19 it waits for five whole rounds, so every kind of file has
        // been attempted by then.
        for (int steps = 0; steps < kill_number + 1; ++steps)
            ASSERT_EQ(::read(channel[0], &step, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        // Until it is waited for, a killed child keeps its process id and can still look alive to
        // a check by id.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        ::close(channel[0]);
        // The highest count is kept, so one kill that left something behind is enough for the
        // check after the loop.
        left_by_kills = std::max(left_by_kills, leftovers().size());
    }
    // Otherwise the cleanup below would prove nothing.
    EXPECT_GT(left_by_kills, 0u);

    remove_stale_temporaries_at_startup();
    provision::remove_stale_staging_copies(provision::managed_agentd_path().parent_path());
    EXPECT_EQ(leftovers(), std::vector<std::string>());

    auto residency = common::read_file(gateway::app_data_dir() / runtime::residency::kStateFileName);
    ASSERT_TRUE(residency);
    EXPECT_TRUE(common::parse_json(*residency)) << *residency;
    EXPECT_EQ(provision::testing::desktop_file_complaint(runtime::login_item::entry_path()), "");
    EXPECT_EQ(provision::testing::desktop_file_complaint(provision::desktop_entry::launcher_entry_path()), "");
    EXPECT_EQ(common::read_file(provision::desktop_entry::launcher_icon_path()).value_or(""), provision::app_icon_png());
    // An unreadable file counts as empty text, which cannot equal the daemon's bytes, so a missing
    // daemon fails here too.
    EXPECT_EQ(common::read_file(provision::managed_agentd_path(), 32u << 20).value_or(""), daemon_bytes);
}

// What a live writer of ours holds stays; what another account's process or
// a dead one left goes.
TEST(StartupCleanup, KeepsWhatALiveWriterHolds)
{
    quillmere::testing::TempHome home;
    auto data = gateway::prepare_app_data_dir();
    ASSERT_TRUE(data);
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    // Once waited for, the id belongs to no process; `_exit` kept the child from running the test
    // program's own exit work.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    auto ours = ".residency-state.json." + std::to_string(::getpid()) + "-0123456789abcdef.quillmere-tmp";
    auto dead = ".residency-state.json." + std::to_string(gone) + "-0123456789abcdef.quillmere-tmp";
    ASSERT_TRUE(common::write_file_atomically(*data / ours, "{"));
    ASSERT_TRUE(common::write_file_atomically(*data / dead, "{"));
    ::testing::internal::CaptureStderr();
    remove_stale_temporaries_at_startup();
    auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(*data / ours));
    EXPECT_FALSE(fs::exists(*data / dead));
    // Comparing the whole output also shows that nothing was said about the file that stayed.
    EXPECT_EQ(said, "[desktop] startup: removed the stale temporary " + (*data / dead).string() + "\n");
}

}
}
