#pragma once
// The stand-in's provisioning side of the command line: --version from the
// build identity baked into the executable's bytes, the setup helper (probe,
// install and the AI-program requests from script.json's "host_fixture"),
// `install --host H --project-root P`, and the resident orvik refresh. Scripted runs go through the
// same script.json rules as every other command line.

#include <optional>
#include <string>
#include <vector>

namespace quillmere::standin {

// The exit code when this is one of those command lines, else nothing.
std::optional<int> run_provision_command(std::vector<std::string> const& args);

// The marker that precedes the baked identity ("<version> <git hex>",
// NUL-padded to kIdentityFieldSize bytes); tests patch copies of the file.
inline constexpr char const* kIdentityMarker = "@@QM-STANDIN-IDENTITY@@";
inline constexpr std::size_t kIdentityFieldSize = 64;

}
