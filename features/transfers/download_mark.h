#pragma once
// The download mark: the extended attribute that tells a file came to this
// computer from elsewhere. Its value is three fields, each followed by ";":
// the flags in lower-case hexadecimal (at least 4 digits), the marking time
// in seconds since 1970 in lower-case hexadecimal (at least 8 digits), and
// "Quillmere". A file whose value is at least one byte long counts as
// marked.

#include "platform/fs.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::transfers {

inline constexpr char const* kDownloadMarkAttribute = "user.quillmere.download_mark";
inline constexpr std::uint32_t kDownloadMarkFlags = 0x0081;

// The flags of an earlier mark value: the text before the first ";" read as
// hexadecimal of at most 32 bits (one optional leading "+"); nullopt when
// the bytes are not UTF-8 or that field is not such a number.
std::optional<std::uint32_t> download_mark_flags(std::string_view value);

// The value to write, given the earlier value (if any) and the time: the
// flags 0x0081 plus bits 0x0002 and 0x0004 of a readable earlier mark.
std::string download_mark_value(std::optional<std::string_view> earlier, std::int64_t unix_seconds);

// Writes the mark on an open file, replacing any earlier value, with the
// present time; the system's error when the attribute cannot be written.
platform::FsResult<void> mark_as_downloaded(int fd);

// Whether the entry carries a mark of at least one byte, read without
// following a final link. A path with a NUL byte, or any read error,
// counts as unmarked.
bool has_download_mark(std::filesystem::path const& path);

}
