#pragma once
// Files that hold the owner's data: written whole or not at all, private to
// the user. Errors name the call that failed and the system's reason.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quillmere::common {

namespace fs = std::filesystem;

// "what: reason" for an errno value.
std::string sys_error(std::string_view what, int error_number);

// Writes `bytes` to a new private temporary file beside `path`, flushes it,
// renames it over `path`, then flushes the folder. A reader sees the old
// content or the new, never a mix. The temporary is named
// ".<file name>.<pid>-<random>.quillmere-tmp", so a writer that dies before
// the rename leaves a name that says whose it was.
std::expected<void, std::string> write_file_atomically(fs::path const& path, std::string_view bytes,
                                                       mode_t mode = 0600);

// The writer's process id when `name` is a temporary of write_file_atomically.
std::optional<pid_t> atomic_temporary_writer(std::string_view name);

// Whether `pid` is a running process of this account (not a zombie). A
// process of another account could never have written into our folders.
bool is_live_process_of_ours(pid_t pid);

// Removes from `folder` the files named `*name` matches whose writer is no
// live process of ours (`writer` answers nullopt for a name that is not
// one of ours, and a pid of 0 when it names none). Links are removed, never
// followed; folders are left alone. Answers the names removed; a folder
// that cannot be read removes nothing.
std::vector<std::string> remove_stale_files(fs::path const& folder,
                                            std::function<std::optional<pid_t>(std::string_view name)> const& writer);
// The atomic writer's leftovers in `folder`.
std::vector<std::string> remove_stale_temporaries(fs::path const& folder);

// Flushes a folder's entries (a rename inside it) to storage.
std::expected<void, std::string> flush_folder(fs::path const& folder);

// Creates `folder` and missing ancestors; the folder itself ends up 0700
// whatever the umask. An existing folder is used only when it is a folder
// of this account and not a symbolic link (someone else's link there would
// send our files wherever it points).
std::expected<void, std::string> ensure_private_folder(fs::path const& folder);

// Reads a whole regular file, refusing one larger than `limit` bytes.
std::expected<std::string, std::string> read_file(fs::path const& path, std::size_t limit = 64u << 20);

// Reads what is left of an open descriptor (which it leaves open), through
// interruptions; a failed read answers its errno, and more than `limit`
// bytes answers EFBIG.
std::expected<std::string, int> read_descriptor(int fd, std::size_t limit = 64u << 20);

}
