#pragma once
// Handler tests against several stand-in daemons, each orvik registered as
// the test chooses: resting, or served by its own stand-in. A private home
// and diagnostics folder, the stand-in as the daemon executable, and every
// daemon the desktop started in the test ended after it.

#include "app/testing/handler_harness.h"
#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::app::testing {

class StandinOrviksTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR",
                                                (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN",
                                           standin::testing::standin_binary().string() };
    HandlerHarness shell;
    std::map<std::string, std::unique_ptr<standin::testing::StandinDaemon>> daemons;

    void TearDown() override
    {
        for (auto const& line : standin::testing::read_log("cli"))
            if (line["args"].is_array() && !line["args"].empty() && line["args"][0] == "serve")
                standin::testing::kill_logged_process(line);
    }

    platform::InvokeResult call(std::string const& name, common::Json args) { return shell.call(name, std::move(args)); }

    std::filesystem::path data_dir(std::string const& id) const { return daemon_link::orvik_root_dir() / "bots" / id; }

    // A registry record of an orvik whose daemon is not running.
    common::Json resting(std::string const& id) const
    {
        std::filesystem::create_directories(data_dir(id));
        return common::Json { { "orvik_id", id }, { "display_name", "Orvik " + id },
                              { "data_dir", data_dir(id).string() }, { "ipc_transport", "uds" },
                              { "ipc_endpoint", (data_dir(id) / "agentd.sock").string() } };
    }

    // A running stand-in, kept in `daemons`, and its registry record.
    common::Json running(std::string const& id, bool tcp = false)
    {
        auto daemon = standin::testing::StandinDaemon::start({ .orvik_id = id, .tcp = tcp });
        EXPECT_TRUE(daemon) << (daemon ? "" : daemon.error());
        if (!daemon)
            return common::Json::object();
        auto record = (*daemon)->registry_record();
        daemons[id] = std::move(*daemon);
        return record;
    }

    // The HTTP requests the stand-ins received on `path` (only `orvik`'s,
    // when one is named), in order.
    static std::vector<common::Json> requests(std::string const& path, std::optional<std::string> orvik = std::nullopt)
    {
        std::vector<common::Json> out;
        for (auto& line : standin::testing::read_log("http"))
            if (line["target"] == path && (!orvik || line["orvik"] == *orvik))
                out.push_back(std::move(line));
        return out;
    }

    // The body a logged request carried.
    static std::string body_of(common::Json const& line)
    {
        auto raw = line["request"].get<std::string>();
        auto at = raw.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : raw.substr(at + 4);
    }

    static std::vector<std::string> bodies(std::string const& path, std::optional<std::string> orvik = std::nullopt)
    {
        std::vector<std::string> out;
        for (auto const& line : requests(path, orvik))
            out.push_back(body_of(line));
        return out;
    }
};

}
