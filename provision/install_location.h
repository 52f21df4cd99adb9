#pragma once
// Where this copy of the application runs from, as start at login needs to
// know it. Linux has no translocated copies and no one folder an
// application must be moved to, so the check does not apply here.

#include <string>

namespace quillmere::provision::install_location {

// "installed", "translocated", "unmoved", "unknown" or "unsupported".
std::string status();

}
