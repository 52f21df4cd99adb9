#pragma once
// The diagnostics trace: one standard-error line "[desktop] {surface}: {text}"
// and one line in the diagnostics log for every failure the program survives.
//
// The log (`diagnostics.log` in QUILLMERE_DESKTOP_DIAGNOSTICS_DIR, else the
// application data folder) is local only: one "{ms} | {surface} | {text}"
// line per event, repeats folded for 60 s, one older copy kept past 1 MiB,
// and nothing written while a removal holds the mutation lease. Secrets are
// cut out of every line before it is written anywhere.

#include "common/clock.h"

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace quillmere::gateway {

inline constexpr std::string_view kDiagnosticsHeader =
    "# Quillmere local diagnostics \xE2\x80\x94 raw technical details kept for troubleshooting on this device only. "
    "This file is never uploaded.\n";
inline constexpr std::uintmax_t kDiagnosticsRotateAbove = 1'048'576;

// Any thread. Never fails towards the caller.
void diagnostic_trace(std::string_view surface, std::string_view text);
void append_diagnostic_line(std::string_view surface, std::string_view text);

// Traces a repeated read failure once per distinct message per key.
void note_read_failure(std::string_view surface, std::string_view route, std::string_view subject,
                       std::string_view message);
void read_failure_cleared(std::string_view surface, std::string_view route, std::string_view subject);

// Cuts tokens, codes, passwords and other secrets out of a text. Every
// writer of the log and of the standard-error trace passes through it.
std::string redact_secrets(std::string_view text);

// The log line's cleaning: surface to [A-Za-z0-9_-]{1,32} ("ui" when empty);
// text's white-space runs to one space, cut to 1,024 bytes on a character
// boundary.
std::string clean_diagnostic_surface(std::string_view surface);
std::string clean_diagnostic_text(std::string_view text);

// The log folder as resolved right now.
std::filesystem::path diagnostics_folder();

// One writer with its own memory of recent lines and its own clock; the
// process uses one on the system clock (diagnostics_log()).
class DiagnosticsLog {
public:
    explicit DiagnosticsLog(common::Clock const& clock) : m_clock(clock) {}
    void append(std::string_view surface, std::string_view text);

private:
    struct Recent {
        std::uint64_t key;
        std::int64_t at_ms;
    };
    void write_under_admission(std::string_view surface, std::string_view text);

    common::Clock const& m_clock;
    std::mutex m_lock;
    std::list<Recent> m_recent;
};

DiagnosticsLog& diagnostics_log();

// The read-failure memory with its own lock; the process uses one.
class ReadFailureNotes {
public:
    void note(std::string_view surface, std::string_view route, std::string_view subject, std::string_view message);
    void cleared(std::string_view surface, std::string_view route, std::string_view subject);

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    std::mutex m_lock;
    std::map<Key, std::pair<std::string, std::uint64_t>> m_notes;
};

}
