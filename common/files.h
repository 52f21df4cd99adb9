#pragma once
// Files that hold the owner's data: written whole or not at all, private to
// the user. Errors name the call that failed and the system's reason.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillmere::common {

namespace fs = std::filesystem;

// "what: reason" for an errno value.
std::string sys_error(std::string_view what, int error_number);

// Writes `bytes` to a new private temporary file beside `path`, flushes it,
// renames it over `path`, then flushes the folder. A reader sees the old
// content or the new, never a mix.
std::expected<void, std::string> write_file_atomically(fs::path const& path, std::string_view bytes,
                                                       mode_t mode = 0600);

// Flushes a folder's entries (a rename inside it) to storage.
std::expected<void, std::string> flush_folder(fs::path const& folder);

// Creates `folder` and missing ancestors; the folder itself ends up 0700.
std::expected<void, std::string> ensure_private_folder(fs::path const& folder);

// Reads a whole regular file, refusing one larger than `limit` bytes.
std::expected<std::string, std::string> read_file(fs::path const& path, std::size_t limit = 64u << 20);

}
