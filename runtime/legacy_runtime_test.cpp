#include "runtime/legacy_runtime.h"
#include "runtime/runtime_commands.h"
#include "standin/testing/standin_process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::runtime::agentd_locator {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;
using standin::testing::control_dir;
using standin::testing::read_log;
using standin::testing::standin_binary;
using standin::testing::write_script;

// The originals sit in an unnamed namespace, so these are copies and must change together with
// them.
constexpr char const* kCheckUnreadable = "Quillmere couldn't read the old local service check.";
constexpr char const* kStateUnreadable = "Quillmere couldn't read the old local service state.";
const std::string kDigest(64, 'a');

// Covers both artifact forms, zero bytes, upper-case digests and an unknown key, all of which must
// pass. Each call parses a new document, so a test can edit its copy freely.
Json valid_inventory()
{
    return Json::parse(R"({"state":"present","health":{"readable":{"tables":{"messages":3}}},
        "artifacts":[{"kind":"service","path":"/a","bytes":10,"sha256":")" + kDigest + R"("},
                     {"kind":"data","origin":"/b","archived_as":"/c","bytes":0,"sha256":")" + std::string(64, 'F') + R"("}],
        "retained":[{"name":"keys","reason":"still used"}],"blockers":["a live process"],
        "fingerprint":")" + std::string(64, 'B') + R"(","retirable":false,"extra":1})");
}

TEST(LegacyInventory, Validation)
{
    auto projected = project_legacy_inventory(valid_inventory());
    ASSERT_TRUE(projected) << projected.error();
    // Comparing the whole text shows that paths, artifact digests, names and the extra key are
    // gone, and also fixes the key order.
    EXPECT_EQ(projected->dump(), R"({"state":"present","health":"readable","artifact_count":2,"retained_count":1,"blocker_count":1,"retirable":false,"fingerprint":")"
                                     + std::string(64, 'B') + R"("})");

    // Each row edits one place, named by a JSON Pointer. Assigning through the pointer can also
    // add a key, as the row that gives the first artifact an origin beside its path does.
    struct Case {
        char const* name;
        char const* pointer;
        Json value; // null: remove the key
        std::string outcome; // "" for valid
    } cases[] = {
        { "readable as plain string", "/health", "readable", kStateUnreadable },
        { "unreadable state word", "/state", "unreadable", kStateUnreadable },
        { "empty state object", "/state", Json::object(), kStateUnreadable },
        { "blank adopted id", "/state", Json::parse(R"({"adopted_by_runtime":{"runtime_kind":"profile","runtime_id":"  "}})"), kStateUnreadable },
        { "adopted", "/state", Json::parse(R"({"adopted_by_runtime":{"runtime_kind":"orvik","runtime_id":"a"}})"), "" },
        { "unreadable health", "/health", Json::parse(R"({"unreadable":{"reason":"locked"}})"), "" },
        { "empty readable", "/health", Json::parse(R"({"readable":{}})"), kStateUnreadable },
        { "artifact with both path and origin", "/artifacts/0/origin", "/o", "" },
        { "artifact with only origin", "/artifacts/1/archived_as", nullptr, kCheckUnreadable },
        { "negative bytes", "/artifacts/0/bytes", -1, kCheckUnreadable },
        { "fractional bytes", "/artifacts/0/bytes", 1.5, kCheckUnreadable },
        { "short digest", "/artifacts/0/sha256", std::string(63, 'a'), kCheckUnreadable },
        { "retained with one key", "/retained/0", Json::parse(R"({"name":"keys"})"), kCheckUnreadable },
        { "blocker not a string", "/blockers/0", 3, kCheckUnreadable },
        { "fingerprint of 63", "/fingerprint", std::string(63, 'a'), "Quillmere couldn't verify the old local service check." },
        { "missing retirable", "/retirable", nullptr, kCheckUnreadable },
    };
    for (auto const& c : cases) {
        auto document = valid_inventory();
        Json::json_pointer pointer(c.pointer);
        // Erasing goes through the parent: /artifacts/1/archived_as removes the key archived_as
        // from /artifacts/1. This form needs the parent to be an object.
        if (c.value.is_null())
            document[pointer.parent_pointer()].erase(pointer.back());
        else
            document[pointer] = c.value;
        auto outcome = project_legacy_inventory(document);
        // The streamed text is evaluated only when the expectation fails, so error() is not called
        // on a valid outcome.
        if (c.outcome.empty())
            EXPECT_TRUE(outcome) << c.name << ": " << outcome.error();
        else
            EXPECT_EQ(outcome.error(), c.outcome) << c.name;
    }
}

TEST(LegacyReceipt, Validation)
{
    auto receipt = Json::parse(R"({"already_retired":true,"archive_dir":"/archive","fingerprint":")" + kDigest + R"(","moved":[],"retained":[]})");
    EXPECT_EQ(project_legacy_receipt(receipt)->dump(),
              R"({"already_retired":true,"moved_data_count":0,"moved_service_count":0,"retained_count":0})");
    auto relative = receipt;
    relative["archive_dir"] = "archive";
    EXPECT_EQ(project_legacy_receipt(relative).error(), "Quillmere could not verify the archive receipt.");
    auto no_flag = receipt;
    no_flag.erase("already_retired");
    EXPECT_EQ(project_legacy_receipt(no_flag).error(), "Quillmere could not read the archive receipt.");
    auto bad_moved = receipt;
    // The entry has a kind but no location, size or digest. The message is the check one because
    // artifacts in receipts and inventories share a validator.
    bad_moved["moved"] = Json::array({ Json { { "kind", "data" } } });
    EXPECT_EQ(project_legacy_receipt(bad_moved).error(), kCheckUnreadable);
    EXPECT_EQ(project_legacy_receipt(Json::object()).error(), "Quillmere could not read the archive receipt.");
}

class LegacyTest : public ::testing::Test {
protected:
    void put(char const* kind, char const* name, std::string const& text)
    {
        auto folder = control_dir() / "legacy-runtime" / kind;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name) << text;
    }
    // Counts logged runs whose second argument is retire; the first is the legacy-runtime
    // subcommand. The size test guards against shorter command lines.
    std::size_t retire_runs() const
    {
        std::size_t count = 0;
        for (auto const& run : read_log("cli"))
            if (run["args"].size() >= 2 && run["args"][1] == "retire")
                ++count;
        return count;
    }
    TempHome m_home;
    ScopedEnv m_desktop { "QUILLMERE_DESKTOP_AGENTD_BIN", standin_binary().string() };
};

TEST_F(LegacyTest, InspectThenRetireAgainstTheDaemon)
{
    // One service file and two data files make the three artifacts expected below, and later the
    // moved counts of 1 and 2.
    put("service", "agent.service", "[Unit]\n");
    put("data", "messages.db", "rows");
    put("data", "keys.db", "keys");
    auto inventory = runtime::desktop_legacy_runtime_inspect();
    ASSERT_TRUE(inventory) << inventory.error();
    EXPECT_EQ((*inventory)["state"], "present");
    EXPECT_EQ((*inventory)["health"], "readable");
    EXPECT_EQ((*inventory)["artifact_count"], 3);
    EXPECT_EQ((*inventory)["retirable"], true);
    auto fingerprint = (*inventory)["fingerprint"].get<std::string>();

    auto archive = m_home.path() / "archive";
    // The fingerprint from the inspection is the acknowledgement. The added spaces and newline
    // show that the desktop command accepts it with whitespace around it.
    auto receipt = runtime::desktop_legacy_runtime_retire(archive.string(), "  " + fingerprint + " \n");
    ASSERT_TRUE(receipt) << receipt.error();
    EXPECT_EQ(receipt->dump(), R"({"already_retired":false,"moved_data_count":2,"moved_service_count":1,"retained_count":0})");
    // The source file must be gone, which shows it was moved and not just copied.
    EXPECT_FALSE(std::filesystem::exists(control_dir() / "legacy-runtime" / "data" / "keys.db"));

    auto after = legacy_runtime_inspect();
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["state"], "retired");
}

TEST_F(LegacyTest, RefusalsBeforeAndAfterTheRun)
{
    put("data", "messages.db", "rows");
    // runs says whether the request should reach the daemon. The 65-digit value fails on length,
    // and the one starting with z has 64 characters but is not hex. The last row is well formed
    // yet does not match the inventory, so it takes the daemon to refuse it.
    struct Case {
        std::string folder;
        std::string acknowledge;
        char const* message;
        bool runs;
    } cases[] = {
        { "relative/folder", kDigest, "Choose a folder before archiving the old local service.", false },
        { "", kDigest, "Choose a folder before archiving the old local service.", false },
        { (m_home.path() / "a").string(), std::string(65, 'a'), "Check the old local service again before archiving it.", false },
        { (m_home.path() / "a").string(), "z" + std::string(63, 'a'), "Check the old local service again before archiving it.", false },
        { (m_home.path() / "a").string(), kDigest, "The old local service changed after the check.", true },
    };
    for (auto const& c : cases) {
        // The log lasts from row to row, so each row compares against the count taken just before
        // it.
        auto before = retire_runs();
        auto answer = runtime::desktop_legacy_runtime_retire(c.folder, c.acknowledge);
        EXPECT_EQ(answer.error(), c.message) << c.folder;
        EXPECT_EQ(retire_runs(), before + (c.runs ? 1 : 0)) << c.folder;
    }
}

TEST_F(LegacyTest, ScriptedDaemonAnswers)
{
    auto folder = (m_home.path() / "a").string();
    struct Case {
        Json rule;
        char const* message;
    } cases[] = {
        { Json { { "cli", { "legacy-runtime", "retire" } }, { "exit_code", 1 }, { "stderr", "Fingerprint CHANGED since inspect" } },
          "The old local service changed after the check." },
        { Json { { "cli", { "legacy-runtime", "retire" } }, { "exit_code", 1 }, { "stderr", "the LIVE RUNTIME holds it" } },
          "That local service is still in use." },
        { Json { { "cli", { "legacy-runtime", "retire" } }, { "exit_code", 1 }, { "stderr", "retiring them would take the data" } },
          "That local service is still in use." },
        { Json { { "cli", { "legacy-runtime", "retire" } }, { "exit_code", 1 }, { "stderr", "disk full" } },
          "Quillmere could not archive the old local service. Nothing was archived." },
        { Json { { "cli", { "legacy-runtime", "retire" } }, { "stdout", "{}" } }, "Quillmere could not read the archive receipt." },
        { Json { { "cli", { "legacy-runtime", "retire" } },
                 { "stdout", R"({"already_retired":false,"archive_dir":"rel","fingerprint":")" + kDigest + R"(","moved":[],"retained":[]})" } },
          "Quillmere could not verify the archive receipt." },
    };
    for (auto const& c : cases) {
        write_script({ { "rules", { c.rule } } });
        EXPECT_EQ(legacy_runtime_retire(folder, kDigest).error(), c.message) << c.rule.dump();
    }
    write_script({ { "rules", { Json { { "cli", { "legacy-runtime", "inspect" } }, { "exit_code", 1 } } } } });
    EXPECT_EQ(legacy_runtime_inspect().error(), "Quillmere couldn't check for an old local service just now.");
    write_script({ { "rules", { Json { { "cli", { "legacy-runtime", "inspect" } }, { "stdout", "[]" } } } } });
    EXPECT_EQ(legacy_runtime_inspect().error(), kCheckUnreadable);
    write_script({ { "rules", { Json { { "cli", { "legacy-runtime", "inspect" } }, { "stall", true } } } } });
    EXPECT_EQ(legacy_runtime_inspect(AgentdRunLimits { std::chrono::milliseconds(300) }).error(),
              "quillmere-agentd old local service check did not finish within 300 ms and was stopped.");
    write_script({ { "rules", { Json { { "cli", { "legacy-runtime", "retire" } }, { "stall", true } } } } });
    EXPECT_EQ(legacy_runtime_retire(folder, kDigest, AgentdRunLimits { std::chrono::milliseconds(300) }).error(),
              "quillmere-agentd old local service archive did not finish within 300 ms and was stopped.");
}

}
}
