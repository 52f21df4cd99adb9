#include "features/focus/dropped_paths.h"

#include "common/text.h"
#include "platform/fs.h"

#include <sys/stat.h>

namespace quillmere::features::focus {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A network path (two leading separators of either kind) or a device
// namespace path: nothing on disk is touched for these.
bool not_local(std::string_view path)
{
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]))
        return true;
    return path.size() >= 4 && path.substr(0, 4) == "\\??\\";
}

DesktopDroppedPath unreadable(std::string name) { return { DroppedPathKind::Unreadable, std::nullopt, std::move(name), std::nullopt }; }

}

std::string_view dropped_path_kind_word(DroppedPathKind kind)
{
    switch (kind) {
    case DroppedPathKind::File: return "os_file";
    case DroppedPathKind::Directory: return "os_directory";
    case DroppedPathKind::NotLocal: return "os_not_local";
    case DroppedPathKind::Unreadable: break;
    }
    return "os_unreadable";
}

std::string dropped_path_name(std::string_view path)
{
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            last = part;
        start = end + 1;
    }
    if (last.empty() || last == ".." || !common::is_valid_utf8(last))
        return "file";
    return std::string(last);
}

DesktopDroppedPath classify_dropped_path(std::string const& path)
{
    if (not_local(path))
        return { DroppedPathKind::NotLocal, std::nullopt, "file", std::nullopt };
    if (path.empty() || path[0] != '/')
        return unreadable("file");
    auto name = dropped_path_name(path);
    struct stat seen {};
    if (::stat(path.c_str(), &seen) != 0)
        return unreadable(std::move(name));
    if (S_ISDIR(seen.st_mode))
        return { DroppedPathKind::Directory, path, std::move(name), std::nullopt };
    // Nothing but a regular file is ever opened: a FIFO would block the
    // open, a device could answer anything.
    if (!S_ISREG(seen.st_mode))
        return unreadable(std::move(name));
    // Opened without waiting and judged by what was opened, not by the first
    // look: the path may have been swapped in between, and a pipe swapped in
    // would otherwise hold the open for ever.
    auto opened = platform::open_regular_file(path);
    if (!opened)
        return unreadable(std::move(name));
    return { DroppedPathKind::File, path, std::move(name), static_cast<std::uint64_t>(opened->status.st_size) };
}

std::vector<DesktopDroppedPath> classify_scoped_dropped_paths(std::vector<std::string> const& paths, bool scope_matched)
{
    std::vector<DesktopDroppedPath> rows;
    rows.reserve(paths.size());
    for (auto const& path : paths)
        rows.push_back(scope_matched ? classify_dropped_path(path) : unreadable(dropped_path_name(path)));
    return rows;
}

common::Json dropped_path_json(DesktopDroppedPath const& row)
{
    auto out = common::Json::object();
    out["kind"] = dropped_path_kind_word(row.kind);
    if (row.path)
        out["path"] = *row.path;
    out["name"] = row.name;
    if (row.size_bytes)
        out["sizeBytes"] = *row.size_bytes;
    return out;
}

}
