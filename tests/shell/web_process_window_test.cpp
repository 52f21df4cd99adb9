// What the window's web content process is started with: its script engine
// collects its whole heap every time, and the setting reaches that process
// alone, not the programs the application starts later. Runs its own Xvfb
// display.

#include "common/testing/temp_home.h"
#include "platform/shell.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillmere::platform {
namespace {

constexpr char const* kPage = R"(<!DOCTYPE html><html><head><title>web process</title></head><body>
<script type="module" src="./probe.js"></script></body></html>)";
constexpr char const* kProbe = "window.QuillmereShell.core.invoke('desktop_system_status', {});";
constexpr char const* kPolicy = "default-src 'self'; script-src 'self'";
constexpr char const* kSetting = "JSC_useGenerationalGC";

// What a file under /proc holds; empty when it cannot be read.
std::string proc_file(std::filesystem::path const& path)
{
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            text.append(chunk, got);
        std::fclose(file);
    }
    return text;
}

// The environment of this process's web content process, one entry per
// variable; none when there is no such process.
std::optional<std::vector<std::string>> web_process_environment()
{
    auto const own = std::to_string(::getpid());
    std::error_code failed;
    // Processes come and go while they are listed: nothing here throws.
    for (std::filesystem::directory_iterator entry("/proc", failed), end; !failed && entry != end;
         entry.increment(failed)) {
        auto const stat = proc_file(entry->path() / "stat");
        auto const close = stat.rfind(')');
        if (close == std::string::npos || stat.size() < close + 4)
            continue;
        // After the command: the state, then the parent's id.
        auto const parent = stat.substr(close + 4, stat.find(' ', close + 4) - (close + 4));
        if (parent != own || proc_file(entry->path() / "cmdline").find("WebKitWebProcess") == std::string::npos)
            continue;
        std::vector<std::string> variables;
        auto const text = proc_file(entry->path() / "environ");
        for (std::size_t at = 0; at < text.size();) {
            auto const next = text.find('\0', at);
            variables.push_back(text.substr(at, next - at));
            at = next == std::string::npos ? text.size() : next + 1;
        }
        return variables;
    }
    return std::nullopt;
}

// Once the page runs: the web process's environment, and whether this
// process still carries the setting.
struct EnvironmentReport final : InvokeHandler {
    Shell* shell { nullptr };
    std::optional<std::vector<std::string>> web;
    bool kept_here { true };

    bool invoke(std::string const& command, Json, Reply reply) override
    {
        if (command != "desktop_system_status")
            return false;
        web = web_process_environment();
        kept_here = std::getenv(kSetting) != nullptr;
        reply(Json(nullptr));
        shell->run_on_main([this] { shell->exit(0); });
        return true;
    }
};

TEST(WebProcess, CollectsItsWholeHeapAndWhatTheApplicationStartsLaterDoesNotInheritTheSetting)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;
    ASSERT_EQ(std::getenv(kSetting), nullptr);

    testing::ProbePage assets { kPage, kProbe, kPolicy };
    EnvironmentReport report;
    auto options = testing::page_window_options(assets, home.path() / "webview");
    auto status = testing::run_page_window(std::move(options), report, std::chrono::seconds(75));
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0) << "the page did not report";

    ASSERT_TRUE(report.web.has_value()) << "no web content process under this one";
    EXPECT_NE(std::find(report.web->begin(), report.web->end(), std::string(kSetting) + "=0"), report.web->end());
    EXPECT_FALSE(report.kept_here);
}

}
}
