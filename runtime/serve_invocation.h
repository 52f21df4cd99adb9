#pragma once
// The exact command that starts one orvik's daemon: program, four arguments,
// working folder, the variables set and removed, and a process group of its
// own. Knows nothing of the desktop's registry types: it is given a plain
// record, the executable and the registry file's path.

#include "common/process.h"

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::runtime {

namespace fs = std::filesystem;

enum class ServeTransport { Uds, Tcp };

struct OrvikServeRecord {
    std::string orvik_id; // not trimmed
    std::string display_name;
    fs::path data_dir; // as the registry gives it; may be relative
    std::string ipc_endpoint;
    ServeTransport transport { ServeTransport::Uds };
};

struct OrvikServeInvocation {
    fs::path program;
    std::vector<std::string> args; // "serve", "--watchdog", "--log-file", <log file>
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> env_remove;

    // The QUILLMERE_DATA_DIR value; every invocation built here carries it.
    fs::path data_dir() const;
    // <data folder>/logs/agentd.log
    fs::path log_file() const;
    // Creates the log folder with its ancestors, then makes it 0700.
    std::expected<void, std::string> prepare_log_directory() const;
    // The process command: arguments, working folder, environment, a new
    // process group. The standard streams stay the caller's choice.
    common::ProcessSpec std_command() const;
    void apply_to_std(common::ProcessSpec& spec) const;
};

OrvikServeInvocation orvik_serve_invocation_at(fs::path const& program, OrvikServeRecord const& record,
                                               fs::path const& registry_path);

// Whether two paths name the same folder: canonical when both resolve, else
// compared as written, component by component.
bool paths_equivalent(fs::path const& a, fs::path const& b);
// Component by component; repeated separators, inner "." components and a
// trailing separator do not count. Nothing else is normalised.
bool same_path_lexical(fs::path const& a, fs::path const& b);

}
