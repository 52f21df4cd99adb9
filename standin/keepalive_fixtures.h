#pragma once
// What keepalive tests lay out around stand-in daemons: the provisioning
// record an orvik's data folder may hold (who published it, in what state),
// and ending a daemon the desktop started, abruptly or politely.

#include "common/json.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace quillmere::standin::testing {

// Writes <data_dir>/provisioning-state.json. A null publisher leaves the
// member out; `raw` replaces the whole text (for unreadable records).
inline void write_provisioning_state(std::filesystem::path const& data_dir, std::optional<common::Json> publisher,
                                     std::string const& state = "ready", std::optional<std::string> reason_code = {},
                                     std::optional<std::string> raw = {})
{
    std::string text;
    if (raw) {
        text = *raw;
    } else {
        common::Json record = common::Json::object();
        if (publisher)
            record["publisher"] = *publisher;
        record["state"] = state;
        if (reason_code)
            record["reason"] = common::Json { { "code", *reason_code } };
        text = record.dump(2);
    }
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / "provisioning-state.json", std::ios::binary | std::ios::trunc) << text;
}

// Ends a running stand-in (its whole process group) and waits until it is
// gone; SIGKILL for a crash, SIGTERM for a stop. Answers whether it is gone.
inline bool end_standin(pid_t pid, bool kill = true, std::chrono::milliseconds wait = std::chrono::seconds(5))
{
    if (::kill(-pid, kill ? SIGKILL : SIGTERM) != 0 && ::kill(pid, kill ? SIGKILL : SIGTERM) != 0)
        return ::kill(pid, 0) != 0;
    auto const until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        if (::kill(pid, 0) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}
