#pragma once
// Handing an address or a file to the desktop's default handler.

#include <expected>
#include <string>

namespace quillmere::platform {

// The program that opens things for the desktop session.
inline constexpr char const* kSystemOpener = "xdg-open";
// The program that opens a new terminal window running one command
// (`-e <program>`): Debian's alternative for the session's terminal.
inline constexpr char const* kTerminalOpener = "x-terminal-emulator";

// Runs `opener` with `target` as its one argument (an argument vector, never
// a shell), its standard streams on the null device, and waits for it.
// Fails when it cannot be started or does not end with status 0; what the
// handler it starts does afterwards is not observed.
std::expected<void, std::string> open_with_system(std::string const& target, std::string const& opener = kSystemOpener);

// How a file on this computer reaches the owner's desktop: opened with the
// usual application, or shown selected in the file manager. Chosen once
// when the application is built; tests and the page host name recording
// programs instead.
struct FileHandoff {
    // Run with the file's path as its one argument.
    std::string opener = kSystemOpener;
    // Run with the file's path as its one argument; empty: the session's
    // file manager through org.freedesktop.FileManager1.ShowItems, and when
    // no file manager answers, the parent folder through `opener`.
    std::string revealer;

    std::expected<void, std::string> open(std::string const& path) const;
    std::expected<void, std::string> reveal(std::string const& path) const;
};

// Asks the session's file manager over D-Bus to show `path` selected.
// Fails when there is no session bus or no file manager answers.
std::expected<void, std::string> show_item_in_file_manager(std::string const& path);

}
