#pragma once
// Processes as the kernel's process table shows them under /proc: who is
// running, and an identity for a process that survives the reuse of its id.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmere::platform {

// "linux:<start>:<cmdline digest>" where <start> is the process's start time
// in clock ticks since boot (field 22 of /proc/<pid>/stat) and <cmdline
// digest> the lower-case hex SHA-256 of its command line (/proc/<pid>/cmdline
// with NULs read as spaces, trimmed). A new process under a reused id gets a
// different text. nullopt when no such process exists (or pid <= 0), or when
// its record cannot be read. A process in the middle of exec (right after
// posix_spawn returns) can briefly show an empty command line, and a zombie
// shows one for good: a caller recording a child it just started waits until
// the identity carries the command line it started.
std::optional<std::string> process_start_identity(pid_t pid);

// The process's start time in clock ticks since boot (field 22 of
// /proc/<pid>/stat); nothing when it cannot be read.
std::optional<std::string> process_start_ticks(pid_t pid);

// Whether a process with this id exists at all (the null signal; a process
// we may not signal still exists). A zombie counts as existing.
bool process_exists(pid_t pid);

// True for a process that has ended but not yet been reaped.
bool process_is_zombie(pid_t pid);

// The ids of every process in /proc, in ascending order.
std::vector<pid_t> list_process_ids();

}
