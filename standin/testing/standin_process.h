#pragma once
// Test side of the stand-in daemon: start one as a real process serving one
// orvik on a real socket, write the control script, read the log, lay out
// the registry. Used by every daemon-facing test.

#include "common/json.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quillmere::standin::testing {

using common::Json;

std::filesystem::path standin_binary();

struct StandinOptions {
    std::string orvik_id { "a" };
    bool tcp { false };
    std::string token { "test-token" }; // written to ipc-token; empty: no file
    std::optional<std::filesystem::path> data_dir; // default: <orvik root>/bots/<orvik_id>
    std::vector<std::pair<std::string, std::string>> env; // each replaces a default of its name
};

class StandinDaemon {
public:
    // Starts `quillmere-agentd serve` and waits until it listens.
    static std::expected<std::unique_ptr<StandinDaemon>, std::string> start(StandinOptions options);
    ~StandinDaemon();
    StandinDaemon(StandinDaemon const&) = delete;
    StandinDaemon& operator=(StandinDaemon const&) = delete;

    std::string const& orvik_id() const { return m_orvik_id; }
    std::filesystem::path const& data_dir() const { return m_data_dir; }
    std::string const& endpoint() const { return m_endpoint; }
    bool tcp() const { return m_tcp; }
    pid_t pid() const { return m_pid; }
    // The orviks.json record that addresses this daemon.
    Json registry_record() const;
    // Ends the process and reaps it; later calls do nothing.
    void stop();

private:
    StandinDaemon() = default;
    std::string m_orvik_id;
    std::filesystem::path m_data_dir;
    std::string m_endpoint;
    bool m_tcp { false };
    pid_t m_pid { -1 };
};

// The control folder the stand-in uses in this environment.
std::filesystem::path control_dir();
void write_script(Json const& script);
// Every log line, in order; optionally only those of one kind.
std::vector<Json> read_log(std::optional<std::string> kind = std::nullopt);
// The lines of one kind once there is one, waiting for it up to half a
// minute (a line the stand-in writes after the caller's own step, such as
// who ended a stall); empty when none came.
std::vector<Json> read_log_once_there(std::string const& kind);
// Ends the process a log line names, and the process group it leads, only
// while that pid still belongs to the process that wrote the line: a pid
// that ended soon belongs to another process (a busy machine goes round its
// pids in minutes), and one test's cleanup must never end another test's
// daemon. Answers whether a signal was sent.
bool kill_logged_process(Json const& line);
// One exchange on a daemon's Unix socket, the bytes as given: the request
// written, everything the daemon sends read until it hangs up or `limit`
// passes without a byte; "connect failed" when nothing listens there.
std::string bare_exchange(std::string const& socket_path, std::string_view request,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));
// Writes orviks.json (schema 2) into the orvik root.
void write_registry(std::vector<Json> const& records, std::optional<std::string> default_orvik = std::nullopt);

}
