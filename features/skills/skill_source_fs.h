#pragma once
// Reading a granted skill folder: everything goes through the granted
// directory descriptor, and no symbolic link is ever followed, so a link
// planted inside the folder cannot lead a read elsewhere. The walk is
// bounded in entries, files and bytes.

#include "features/skills/skill_source_grants.h"
#include "platform/fs.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::features::skills {

inline constexpr std::size_t kWalkEntryLimit = 4096;
inline constexpr std::size_t kWalkFileLimit = 1024;
inline constexpr std::uint64_t kWalkByteLimit = 16'777'216;
inline constexpr std::size_t kInspectManifestCap = 65'536;
inline constexpr std::size_t kStageManifestCap = 16'777'216;
inline constexpr char const* kOriginMarker = ".quillmere-origin";

inline constexpr char const* kNoManifest = "That folder has no SKILL.md in it.";
inline constexpr char const* kManifestTooBig = "That SKILL.md is too big to import.";

struct SkillFolderListing {
    std::vector<std::pair<std::string, std::uint64_t>> files; // relative path, size
    bool complete { true };
    bool skipped { false };
};

namespace skill_source_fs {

// A folder by path: read-only, directory only, not through a final link.
platform::FsResult<platform::FileDescriptor> open_dir_nofollow(std::string_view path);
// A child of a folder: read-only, non-blocking, never through a link.
platform::FsResult<platform::FileDescriptor> open_child_file(int dir_fd, std::string_view name);
// The folder's regular files, depth first, sorted with the top SKILL.md
// first and the rest in byte order. The caller's descriptor stays open;
// since duplicates share the read position, list each opened source once.
std::expected<SkillFolderListing, std::string> list(int dir_fd);

}

// The folder's SKILL.md, at most `cap` bytes; with `refuse_larger` a longer
// file is refused instead of cut.
std::expected<std::string, std::string> read_granted_manifest(GrantedSkillSource const& source, std::size_t cap,
                                                              bool refuse_larger);

}
