#pragma once
// Asking the installed removal worker what it is about to do, before a
// confirmed removal writes anything: its answer is accepted only as a ready
// answer for exactly the confirmed plan whose actions hash to the hash it
// declares.

#include "uninstall_protocol/request.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::removal {

struct ControlledWorkerProbe {
    std::string status;
    std::string protocol;
    std::uint8_t schema { 0 };
    std::string mode;
    std::string plan_digest;
    std::string action_snapshot_hash;
    std::vector<uninstall_protocol::ActionSpec> actions;
};

// Runs `worker` (the verified installed worker: an open descriptor of it
// when given, so the file checked is the file run) in its probe mode within
// 10 seconds; the accepted answer or the owner's sentence.
std::expected<ControlledWorkerProbe, std::string> probe_controlled_worker(std::filesystem::path const& worker,
                                                                          std::string const& mode,
                                                                          std::string const& plan_digest,
                                                                          int worker_fd = -1);

// The two answer readers, on the whole of standard output.
std::expected<ControlledWorkerProbe, std::string> read_probe_answer(std::string_view out);
// The refusal's sentence, or nullopt when it is no refusal of ours.
std::optional<std::string> refusal_sentence(std::string_view out);

}
