#pragma once
// A private home with one orvik registered but not running, the stand-in as
// the daemon executable, and a sweep that ends every daemon a test started.

#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace quillmere::runtime::testing {

using common::Json;
namespace fs = std::filesystem;

class StartFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_orvik("a");
    }

    void TearDown() override
    {
        // Every daemon the desktop started in this test goes now.
        for (auto const& run : serve_runs())
            standin::testing::kill_logged_process(run);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    fs::path data_dir(std::string const& id) const { return daemon_link::orvik_root_dir() / "bots" / id; }

    Json record_json(std::string const& id) const
    {
        return Json { { "orvik_id", id },
                      { "display_name", "Orvik " + id },
                      { "data_dir", data_dir(id).string() },
                      { "ipc_transport", "uds" },
                      { "ipc_endpoint", (data_dir(id) / "agentd.sock").string() } };
    }

    void register_orvik(std::string const& id)
    {
        fs::create_directories(data_dir(id));
        m_records.push_back(record_json(id));
        standin::testing::write_registry(m_records);
    }

    void register_json(Json record)
    {
        m_records.push_back(std::move(record));
        standin::testing::write_registry(m_records);
    }

    daemon_link::RegistryRecord record(std::string const& id) const
    {
        auto found = daemon_link::record_for_orvik(id);
        EXPECT_TRUE(found) << (found ? "" : found.error());
        return found ? *found : daemon_link::RegistryRecord {};
    }

    // The serve runs the desktop made, as the stand-in logged them.
    std::vector<Json> serve_runs() const
    {
        std::vector<Json> out;
        for (auto& line : standin::testing::read_log("cli"))
            if (line["args"].is_array() && !line["args"].empty() && line["args"][0] == "serve")
                out.push_back(line);
        return out;
    }

    std::vector<pid_t> serve_pids() const
    {
        std::vector<pid_t> out;
        for (auto const& run : serve_runs())
            out.push_back(static_cast<pid_t>(run["pid"].get<std::int64_t>()));
        return out;
    }

    quillmere::testing::TempHome m_home;
    quillmere::testing::ScopedEnv m_agentd { "QUILLMERE_DESKTOP_AGENTD_BIN",
                                             standin::testing::standin_binary().string() };
    std::vector<Json> m_records;
};

// Whether a process still exists (a reaped child does not).
inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

}
