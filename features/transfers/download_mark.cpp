/*
 * Builds, parses, writes and checks the download mark kept in an extended attribute. Marking reads
 * the value already there, lets download_mark_value carry two of its flag bits over, and writes
 * back through the same descriptor. The check goes by path and asks only whether the value has
 * bytes, so one that would not parse still counts.
 */
#include "features/transfers/download_mark.h"
#include "common/text.h"

#include <chrono>
#include <cstdio>

namespace quillmere::features::transfers {

std::optional<std::uint32_t> download_mark_flags(std::string_view value)
{
    if (!common::is_valid_utf8(value))
        return std::nullopt;
    auto field = value.substr(0, value.find(';'));
    if (field.starts_with('+'))
        field.remove_prefix(1);
    if (field.empty())
        return std::nullopt;
    std::uint64_t number = 0;
    for (char c : field) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        number = number * 16 + static_cast<std::uint64_t>(digit);
        // Tested after each digit, so number stays below 2^36 and cannot wrap, however long the
        // field is.
        if (number > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

std::string download_mark_value(std::optional<std::string_view> earlier, std::int64_t unix_seconds)
{
    std::uint32_t flags = kDownloadMarkFlags;
    if (earlier && !earlier->empty())
        if (auto kept = download_mark_flags(*earlier))
            flags |= *kept & 0x0006u;
    // Flags reach at most 0x0087 and the time at most 16 digits, so 32 characters and the
    // terminator are the longest text.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04x;%08llx;Quillmere;", flags,
                  static_cast<unsigned long long>(unix_seconds < 0 ? 0 : unix_seconds));
    return buffer;
}

platform::FsResult<void> mark_as_downloaded(int fd)
{
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto earlier = platform::extended_attribute(fd, kDownloadMarkAttribute);
    std::optional<std::string_view> earlier_value;
    // A failed read counts as no earlier mark, so the write still goes ahead.
    if (earlier && *earlier)
        earlier_value = **earlier;
    return platform::set_extended_attribute(fd, kDownloadMarkAttribute, download_mark_value(earlier_value, now));
}

bool has_download_mark(std::filesystem::path const& path)
{
    if (path.native().find('\0') != std::string::npos)
        return false;
    auto value = platform::extended_attribute_at_path_no_follow(path, kDownloadMarkAttribute);
    return value && *value && !(*value)->empty();
}

}
