#pragma once
// Handler tests against one stand-in daemon serving orvik "o1" (started by
// `serve`, or left resting for the desktop to start), with the stand-in as
// the daemon executable and a private diagnostics folder.

#include "app/testing/handler_harness.h"
#include "runtime/start_fixture.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillmere::app::testing {

class StandinOrvikTest : public runtime::testing::StartFixture {
protected:
    std::filesystem::path diagnostics_dir = daemon_link::orvik_root_dir() / "diag";
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", diagnostics_dir.string() };
    HandlerHarness shell;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;

    void SetUp() override
    {
        StartFixture::SetUp();
        register_orvik("o1");
    }

    void TearDown() override
    {
        if (daemon)
            daemon->stop();
        StartFixture::TearDown();
    }

    void serve()
    {
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
    }

    platform::InvokeResult call(std::string const& name, common::Json args) { return shell.call(name, std::move(args)); }

    // A call that must answer; its answer, or null after a failed expectation.
    common::Json ok(std::string const& name, common::Json args)
    {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer) << name << ": " << (answer ? "" : common::dump_json(answer.error()));
        return answer ? *answer : common::Json();
    }

    // The request bodies the stand-in received on one route, in order.
    static std::vector<std::string> posted(std::string const& route)
    {
        std::vector<std::string> out;
        for (auto const& line : standin::testing::read_log("http"))
            if (line["target"] == route) {
                auto request = line["request"].get<std::string>();
                out.push_back(request.substr(request.find("\r\n\r\n") + 4));
            }
        return out;
    }

    static void script(common::Json rules) { standin::testing::write_script(common::Json { { "rules", std::move(rules) } }); }

    // The arguments of every call of one tool the stand-in received, in order.
    static std::vector<common::Json> sent(std::string const& tool)
    {
        std::vector<common::Json> out;
        for (auto const& line : standin::testing::read_log("http"))
            if (line.value("tool", "") == tool) {
                auto request = line["request"].get<std::string>();
                auto body = common::parse_json(request.substr(request.find("\r\n\r\n") + 4));
                out.push_back(body ? (*body)["params"]["arguments"] : common::Json());
            }
        return out;
    }
};

}
