#pragma once
// `quillmere-agentd serve` of the stand-in: HTTP/1.1 on a Unix socket or on
// loopback TCP, one request per connection, the answer then close.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::standin {

struct ServeOptions {
    std::filesystem::path data_dir;
    std::string orvik; // "" when the daemon was started without an id
    bool tcp { false };
    std::string endpoint; // socket path, or host:port (port 0 picks one)
    std::filesystem::path log_file; // empty: none
    // Scripted: end this many ms after listening, with this exit code
    // (a daemon that dies shortly after it became ready). 0: never.
    long exit_after_ms { 0 };
    int exit_code { 0 };
};

// Reads the serve environment (QUILLMERE_DATA_DIR, QUILLMERE_ORVIK_ID,
// QUILLMERE_IPC_TRANSPORT, QUILLMERE_IPC_ADDR) and the serve arguments. A
// Unix-socket daemon given no address finds its socket in the registry
// record of its orvik, else uses "agentd.sock" in its data folder.
std::expected<ServeOptions, std::string> serve_options(std::vector<std::string> const& args);

// Serves until SIGTERM or SIGINT; answers the process exit code.
int serve(ServeOptions const& options);

}
