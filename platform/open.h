#pragma once
// Handing an address or a file to the desktop's default handler.

#include <expected>
#include <string>

namespace quillmere::platform {

// The program that opens things for the desktop session.
inline constexpr char const* kSystemOpener = "xdg-open";

// Runs `opener` with `target` as its one argument (an argument vector, never
// a shell), its standard streams on the null device, and waits for it.
// Fails when it cannot be started or does not end with status 0; what the
// handler it starts does afterwards is not observed.
std::expected<void, std::string> open_with_system(std::string const& target, std::string const& opener = kSystemOpener);

}
