#pragma once
// A stand-in daemon for one orvik under a private home, and the registry
// record that addresses it.

#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

namespace quillmere::daemon_link::testing {

inline RegistryRecord record_of(standin::testing::StandinDaemon const& daemon)
{
    RegistryRecord record;
    record.orvik_id = daemon.orvik_id();
    record.display_name = "Stand-in";
    record.data_dir = daemon.data_dir();
    record.ipc_transport = daemon.tcp() ? "tcp" : "uds";
    record.ipc_endpoint = daemon.endpoint();
    return record;
}

class LinkTest : public ::testing::Test {
protected:
    void start(standin::testing::StandinOptions options = {})
    {
        auto started = standin::testing::StandinDaemon::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        m_daemon = std::move(*started);
        m_record = record_of(*m_daemon);
    }
    void SetUp() override { start(); }
    // The raw bytes of the last HTTP request the stand-in logged.
    std::string last_request() const
    {
        auto lines = standin::testing::read_log("http");
        return lines.empty() ? std::string() : lines.back().value("request", std::string());
    }

    quillmere::testing::TempHome m_home;
    std::unique_ptr<standin::testing::StandinDaemon> m_daemon;
    RegistryRecord m_record;
};

}
