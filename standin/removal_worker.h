#pragma once
// The stand-in daemon's removal worker program: carries out the removal named by a bundle's
// request and journal, leaving its records in the bundle.
//
//   uninstall-worker --request <path>
//   uninstall-worker-resume --request <path>
//   uninstall-worker-probe --mode <mode> --plan-digest <digest>
//
// argv[1] is the subcommand (argv[0] is the program). Exit code 0 when the
// run reached its published result, 2 on a refused command line, 1 when it
// stopped without one (the desktop then resumes or reports).

#include "common/json.h"

#include <cstdint>
#include <string>

namespace quillmere::standin {

// What a test asks of one run; the stand-in reads them from its control
// script, since the worker's environment is cleared and its command line
// fixed.
struct WorkerKnobs {
    common::Json plan = common::Json::array(); // probe: list of {kind, target[, reason][, service_kind]}
    long crash_after { 0 }; // kill ourselves after the N-th durable step
    std::int64_t clock_offset_ms { 0 }; // shift our clock (an expired window)
    std::string refuse; // "needs_administrator": refuse before any effect
    common::Json failures = common::Json::array(); // extra failures to report (needs attention)
    common::Json left_in_place = common::Json::array(); // sentences on what stays outside the product
    bool hold_for_cancel { false }; // wait at running until a cancellation is recorded
    std::int64_t hold_for_cancel_ms { 10000 }; // but at most about this long (10 ms waits between looks)
    std::int64_t linger_after_cancel_ms { 0 }; // then stay at running that long
    bool stall_before_start { false }; // never record the start
    std::string log; // append the step a run stopped at to this file
};

int run_removal_worker(int argc, char** argv, WorkerKnobs const& knobs = {});

}
