// The file composer's saved index and the Journal's saved preference survive
// a restart of the window: a first window process keeps a file send through
// the page's own composer (which writes "quillmere.file-compose.v1" before
// its first write to the daemon) and saves a Journal presentation and kinds
// ("quillmere.desktop.journal.v2"), ends, and a second window process on the
// same temporary HOME and XDG folders builds a fresh composer that finds the
// send again, and reads the same Journal preference, under the window's own
// scheme. Each window is a process of its own (this binary run
// again for one phase), under this test's own Xvfb display, with the web
// data folder the application itself uses.

#include "common/json.h"
#include "common/testing/temp_home.h"
#include "gateway/app_data.h"
#include "platform/shell.h"
#include "tests/shell/source_assets.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::platform {
namespace {

using common::Json;

constexpr char const* kPhaseVariable = "QUILLMERE_TEST_SAVED_INDEX_PHASE";
constexpr char const* kReportVariable = "QUILLMERE_TEST_SAVED_INDEX_REPORT";
constexpr char const* kOperationId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

constexpr char const* kPage = R"(<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8"><title>Quillmere</title>
</head><body><div id="app"></div><script type="module" src="/probe.js"></script></body></html>)";

// The phase is asked from the window itself, so the probe stays one file.
constexpr char const* kProbe = R"(
const report = (value) => window.QuillmereShell.core.invoke('desktop_system_status', { probe: 'saved-index', ...value });
try {
  const phase = await window.QuillmereShell.core.invoke('desktop_system_status', { probe: 'saved-index-phase' });
  const { createFileSendComposer, FILE_COMPOSE_STORAGE_KEY } = await import('/src/conversations/file-send-composer.js');
  const { loadJournalPrefs, persistJournalPrefs } = await import('/src/core/app-state.js');
  const operationId = '0f1e2d3c4b5a69788796a5b4c3d2e1f0';
  if (phase === 'write') {
    persistJournalPrefs('orvik-1', { presentation: 'grouped', kinds: ['message', 'worknote'] });
    const defers = [];
    const api = {
      quote: async () => ({ file_name: 'x.bin', size_bytes: 12, direct_size_eligible: true }),
      defer: async (request) => { defers.push(request.operationId); return { operation_id: request.operationId, status: 'owner_deferred' }; },
    };
    const composer = createFileSendComposer({ api, storage: window.localStorage, uuid: () => operationId });
    const id = await composer.open({ orvikId: 'orvik-1', contactId: 'c1', filePath: '/data/x.bin', targetName: 'Ana' });
    const quoted = () => composer.entries.get(id)?.quote && !composer.entries.get(id)?.pending;
    for (let i = 0; i < 100 && !quoted(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
    await composer.act(id, 'keep');
    await report({ origin: location.origin, defers, stored: window.localStorage.getItem(FILE_COMPOSE_STORAGE_KEY) });
  } else {
    const composer = createFileSendComposer({ storage: window.localStorage });
    await report({ origin: location.origin, storageError: composer.storageError, journal: loadJournalPrefs()['orvik-1'] ?? null,
      entries: [...composer.entries.values()].map((entry) => ({ operationId: entry.operationId, orvikId: entry.orvikId,
        targetKind: entry.targetKind, targetId: entry.targetId, fileName: entry.fileName, saved: entry.saved,
        restored: entry.restored })) });
  }
} catch (error) {
  await report({ failure: String(error?.stack ?? error) });
}
)";

struct Commands final : InvokeHandler {
    Shell* shell { nullptr };
    std::string phase;
    std::mutex lock;
    std::optional<Json> report;

    bool invoke(std::string const& command, Json args, Reply reply) override
    {
        if (command == "desktop_system_status" && args.is_object() && args.value("probe", "") == "saved-index-phase") {
            reply(Json(phase));
            return true;
        }
        if (command == "desktop_system_status" && args.is_object() && args.value("probe", "") == "saved-index") {
            {
                std::lock_guard guard(lock);
                report = std::move(args);
            }
            reply(Json(nullptr));
            shell->run_on_main([this] { shell->exit(0); });
            return true;
        }
        reply(std::unexpected(Json("The local service is not reachable right now.")));
        return true;
    }
};

// One window process: runs the page's probe for the phase named in the
// environment and writes what it reported to the report file.
TEST(SavedIndexWindowPhase, RunsOnlyWhenStartedForAPhase)
{
    char const* phase = std::getenv(kPhaseVariable);
    char const* report_path = std::getenv(kReportVariable);
    if (!phase || !report_path)
        GTEST_SKIP() << "started by SavedIndexAcrossRestart for one window";

    testing::SourceAssets assets { kPage, kProbe,
                                    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'" };
    Commands commands;
    commands.phase = phase;
    // The folder the application gives its window, from the same HOME and XDG folders.
    auto options = testing::page_window_options(assets, gateway::app_data_dir() / "webview");
    auto status = testing::run_page_window(std::move(options), commands, std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0) << "the page did not report";
    std::lock_guard guard(commands.lock);
    ASSERT_TRUE(commands.report);
    std::ofstream(report_path) << commands.report->dump();
}

// Runs this binary again for one window phase and answers what its page reported.
Json run_window(std::string const& phase, std::filesystem::path const& report)
{
    std::filesystem::remove(report);
    pid_t child = fork();
    if (child == 0) {
        ::setenv(kPhaseVariable, phase.c_str(), 1);
        ::setenv(kReportVariable, report.c_str(), 1);
        execl("/proc/self/exe", "quillmere_saved_index_restart_tests", "--gtest_filter=SavedIndexWindowPhase.*",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0)
        return Json { { "failure", "cannot start the window process" } };
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Json { { "failure", "the " + phase + " window ended with status " + std::to_string(status) } };
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Json { { "failure", "the " + phase + " window wrote no report" } };
    return parsed;
}

TEST(SavedIndexAcrossRestart, AKeptFileSendIsFoundAgainByTheNextWindow)
{
    if (std::getenv(kPhaseVariable))
        GTEST_SKIP() << "a window phase runs no orchestration";
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;
    auto const report = home.path() / "window-report.json";

    auto written = run_window("write", report);
    ASSERT_FALSE(written.contains("failure")) << written.dump();
    EXPECT_EQ(written["origin"], "quillmere://localhost") << written.dump();
    EXPECT_EQ(written["defers"], Json::array({ kOperationId })) << written.dump();
    auto stored = written["stored"].is_string() ? Json::parse(written["stored"].get<std::string>(), nullptr, false) : Json();
    ASSERT_TRUE(stored.is_array() && stored.size() == 1) << written.dump();
    EXPECT_EQ(stored[0]["operationId"], kOperationId);

    // The window's storage lives in the application's own data folder under the temporary home.
    auto const web_data = gateway::fallback_app_data_dir() / "webview" / "data";
    EXPECT_EQ(web_data.parent_path().parent_path().parent_path(), home.data_home());
    EXPECT_TRUE(std::filesystem::is_directory(web_data) && !std::filesystem::is_empty(web_data)) << web_data;

    auto read = run_window("read", report);
    ASSERT_FALSE(read.contains("failure")) << read.dump();
    EXPECT_EQ(read["origin"], written["origin"]);
    EXPECT_EQ(read["storageError"], "");
    ASSERT_TRUE(read["entries"].is_array() && read["entries"].size() == 1) << read.dump();
    auto const& entry = read["entries"][0];
    Json const expected { { "operationId", kOperationId }, { "orvikId", "orvik-1" }, { "targetKind", "contact" },
                          { "targetId", "c1" }, { "fileName", "x.bin" }, { "saved", true }, { "restored", true } };
    EXPECT_EQ(entry.size(), expected.size()) << read.dump();
    for (auto const& [key, value] : expected.items())
        EXPECT_EQ(entry.value(key, Json()), value) << key << " in " << read.dump();
    EXPECT_EQ(read["journal"], (Json { { "presentation", "grouped" }, { "kinds", Json::array({ "message", "worknote" }) } }))
        << read.dump();
}

}
}
