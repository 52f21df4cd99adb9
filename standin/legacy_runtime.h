#pragma once
// `legacy-runtime inspect --json` and `legacy-runtime retire` of the
// stand-in. The "old local service" it reports is whatever files a test (or
// a person trying the demo) puts under legacy-runtime/service and
// legacy-runtime/data in the control folder; optional retained.json and
// blockers.json (arrays) there are reported as they stand.

#include <string>
#include <vector>

namespace quillmere::standin {

// Both print their JSON answer on stdout or a refusal on stderr and answer
// the exit code.
int legacy_runtime_inspect();
int legacy_runtime_retire(std::vector<std::string> const& args);

}
