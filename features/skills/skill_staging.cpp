/*
 * Copies one SKILL.md into a newly made folder under a staging root, and later removes that folder
 * by its preview id. Staging reads the manifest through the granted source, picks a folder name
 * from it, then writes and flushes the copy. It does not enter the result in the preview table:
 * the id and folder have to be passed to remember_staged_preview, or discard_staged_skill finds
 * nothing to remove. The table lives in process memory behind one mutex, and an atomic counter
 * helps keep folder names apart.
 */
#include "features/skills/skill_staging.h"
#include "features/skills/skill_source_fs.h"
#include "features/skills/skill_source_grants.h"

#include "common/text.h"
#include "daemon_link/projection_records.h"
#include "gateway/app_data.h"
#include "platform/fs.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace quillmere::features::skills {

namespace fs = std::filesystem;

namespace {

constexpr char const* kStagingFolder = "skill-imports";
// Reduced by the file-creation mask, as any file the owner makes: a staged
// copy is no more open than the skill folder it was copied from.
constexpr mode_t kStagedFolder = 0777;
constexpr mode_t kStagedFile = 0666;

struct StagedPreviews {
    std::mutex lock;
    std::map<std::string, fs::path> folders;
};

// Preview id to preview folder; empty at start, never written to disk.
StagedPreviews SKILL_STAGED_PREVIEWS;

// Digits come off the low end and go in front, without padding: 0x2a0 grows as "0", "a0", "2a0".
// Zero is answered apart because the loop would leave the text empty.
std::string hex(std::uint64_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    if (value == 0)
        return "0";
    std::string text;
    while (value) {
        text.insert(text.begin(), digits[value & 0xf]);
        value >>= 4;
    }
    return text;
}

// The process id separates processes that share a staging root, and the counter separates calls in
// one process that read the same clock value. With pid 4660 and counter 10 the id ends in
// "-1234-a".
std::string staging_id()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = since_epoch.count() < 0 ? std::uint64_t(0)
                                         : static_cast<std::uint64_t>(
                                               std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    auto counter = skill_stage_counter().fetch_add(1);
    return hex(nanos) + "-" + hex(static_cast<std::uint64_t>(::getpid())) + "-" + hex(counter);
}

// Every missing folder of `path`.
bool make_missing_folders(fs::path const& path)
{
    // Built up part by part so that a parent exists before its child is made: /a/b is checked as
    // /a, then /a/b.
    fs::path built;
    for (auto const& part : path) {
        built /= part;
        if (part.empty() || part == "/")
            continue;
        auto status = platform::status_at_path_if_any(built);
        if (!status)
            return false;
        if (*status) {
            if (!S_ISDIR((*status)->st_mode)) {
                // A link to a folder is followed for the data folder's own
                // parents; anything else is not a place to write into.
                std::error_code error;
                if (!fs::is_directory(built, error))
                    return false;
            }
            continue;
        }
        // EEXIST is accepted because the folder may have been made by someone else since the
        // status check above.
        if (auto made = platform::make_directory(built, kStagedFolder); !made && made.error().code != EEXIST)
            return false;
    }
    return true;
}

// Decodes one UTF-8 text into code points (the text is already valid).
std::u32string code_points(std::string_view text)
{
    // The lead byte gives the length and the top bits, and each following byte adds six more: C3
    // A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        char32_t point = byte;
        std::size_t length = 1;
        if (byte >= 0xF0) {
            point = byte & 0x07;
            length = 4;
        } else if (byte >= 0xE0) {
            point = byte & 0x0F;
            length = 3;
        } else if (byte >= 0xC0) {
            point = byte & 0x1F;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(point);
        i += length;
    }
    return out;
}

// The reverse of code_points: U+20AC takes the three-byte branch and gives E2 82 AC.
std::string utf8(std::u32string_view points)
{
    std::string out;
    for (char32_t point : points) {
        if (point < 0x80) {
            out.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (point >> 6)));
            out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (point >> 12)));
            out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (point >> 18)));
            out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return out;
}

// The characters Unicode counts as white space. U+FEFF is not one of them, so
// skill_front_matter_name removes a leading byte order mark itself.
bool is_unicode_space(char32_t point)
{
    return (point >= 0x09 && point <= 0x0D) || point == 0x20 || point == 0x85 || point == 0xA0 || point == 0x1680
        || (point >= 0x2000 && point <= 0x200A) || point == 0x2028 || point == 0x2029 || point == 0x202F
        || point == 0x205F || point == 0x3000;
}

std::u32string_view trim_end(std::u32string_view line)
{
    while (!line.empty() && is_unicode_space(line.back()))
        line.remove_suffix(1);
    return line;
}

std::u32string_view trim_both(std::u32string_view text)
{
    text = trim_end(text);
    while (!text.empty() && is_unicode_space(text.front()))
        text.remove_prefix(1);
    return text;
}

}

std::atomic<std::size_t>& skill_stage_counter()
{
    static std::atomic<std::size_t> counter { 0 };
    return counter;
}

fs::path skill_import_staging_root() { return gateway::app_data_dir() / kStagingFolder; }

// Matches lines rather than parsing YAML: `name:` has to start its line, so an indented one is
// passed over, and the first match decides the answer.
std::string skill_front_matter_name(std::string_view bytes)
{
    // `points` owns the characters that the views below look into, so it has to outlive them.
    auto points = code_points(common::replace_invalid_utf8(bytes));
    std::u32string_view text = points;
    while (!text.empty() && text.front() == U'\uFEFF')
        text.remove_prefix(1);
    // Lines with the line feed that ended each, so the first line can be
    // told to have one.
    std::size_t at = 0;
    auto next_line = [&](std::u32string_view& line, bool& ended) {
        if (at >= text.size())
            return false;
        auto end = text.find(U'\n', at);
        ended = end != std::u32string_view::npos;
        line = text.substr(at, (ended ? end : text.size()) - at);
        if (ended && !line.empty() && line.back() == U'\r')
            line.remove_suffix(1);
        at = ended ? end + 1 : text.size();
        return true;
    };
    std::u32string_view line;
    bool ended = false;
    // The opening `---` may have trailing spaces but must be ended by a line feed; a file of `---`
    // alone has no front matter.
    if (!next_line(line, ended) || !ended || trim_end(line) != U"---")
        return "";
    while (next_line(line, ended)) {
        auto trimmed = trim_end(line);
        if (trimmed == U"---" || trimmed == U"...")
            return "";
        if (trimmed.starts_with(U"name:")) {
            auto value = trim_both(trimmed.substr(5));
            // Quotes are peeled off each end without checking that they match, and the later trim
            // drops spaces that stood inside them: `" My Skill "` gives `My Skill`.
            while (!value.empty() && (value.front() == U'\'' || value.front() == U'"'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == U'\'' || value.back() == U'"'))
                value.remove_suffix(1);
            value = trim_both(value);
            return utf8(value.substr(0, 128));
        }
        if (at >= text.size())
            return "";
    }
    return "";
}

// Each of the first 64 code points outside the kept set becomes one `-`, so a slash cannot add a
// path level. Dashes and dots are then stripped from both ends: `../My Skill` becomes
// `..-My-Skill`, then `My-Skill`. A text such as `..` leaves nothing.
std::optional<std::string> staged_skill_name(std::string_view text)
{
    auto points = code_points(common::replace_invalid_utf8(text));
    std::string name;
    for (std::size_t i = 0; i < points.size() && i < 64; ++i) {
        char32_t point = points[i];
        bool keep = (point >= U'a' && point <= U'z') || (point >= U'A' && point <= U'Z')
            || (point >= U'0' && point <= U'9') || point == U'_' || point == U'-' || point == U'.';
        name.push_back(keep ? static_cast<char>(point) : '-');
    }
    auto first = name.find_first_not_of("-.");
    if (first == std::string::npos)
        return std::nullopt;
    auto last = name.find_last_not_of("-.");
    return name.substr(first, last - first + 1);
}

std::expected<StagedSkill, std::string> stage_skill_manifest(fs::path const& staging_root, std::string_view path)
{
    auto folder = normalize_skill_import_path(path, SkillPickUnit::Manifest);
    if (!folder)
        return std::unexpected(folder.error());
    auto source = open_granted_skill_source(fs::path(*folder));
    if (!source)
        return std::unexpected(source.error());
    auto bytes = read_granted_manifest(*source, kStageManifestCap, true);
    if (!bytes)
        return std::unexpected(bytes.error());

    // The name is sought in the first kInspectManifestCap bytes alone, while the copy gets all the
    // bytes read. The source folder's own name is the second choice and "skill" the last.
    auto name = staged_skill_name(skill_front_matter_name(std::string_view(*bytes).substr(0, kInspectManifestCap)));
    if (!name)
        name = staged_skill_name(common::replace_invalid_utf8(fs::path(*folder).filename().string()));
    if (!name)
        name = "skill";

    if (!make_missing_folders(staging_root))
        return std::unexpected(kCouldNotRead);
    StagedSkill staged;
    staged.preview_folder = staging_root / staging_id();
    // Unlike the parents above, this folder must be new: an existing one is a failure, so two
    // stagings never share a folder.
    if (!platform::make_directory(staged.preview_folder, kStagedFolder))
        return std::unexpected(kCouldNotRead);
    staged.skill_folder = staged.preview_folder / *name;
    auto copied = [&]() -> bool {
        if (!platform::make_directory(staged.skill_folder, kStagedFolder))
            return false;
        auto folder_fd = platform::open_directory_no_follow(staged.skill_folder);
        if (!folder_fd)
            return false;
        auto file = platform::create_new_at(folder_fd->get(), kManifestName, kStagedFile);
        return file && platform::write_all(file->get(), *bytes) && platform::flush_to_storage(file->get());
    }();
    // Reached from any failed step of the copy, even after part of the file was written. The
    // clean-up's own error is dropped, and the staging root stays.
    if (!copied) {
        std::error_code ignored;
        fs::remove_all(staged.preview_folder, ignored);
        return std::unexpected(kCouldNotRead);
    }
    return staged;
}

void remember_staged_preview(std::string const& preview_id, fs::path const& preview_folder)
{
    auto& table = SKILL_STAGED_PREVIEWS;
    std::lock_guard guard(table.lock);
    table.folders[preview_id] = preview_folder;
}

std::optional<fs::path> forget_staged_preview(std::string const& preview_id)
{
    auto& table = SKILL_STAGED_PREVIEWS;
    std::lock_guard guard(table.lock);
    auto found = table.folders.find(preview_id);
    if (found == table.folders.end())
        return std::nullopt;
    // Moved out before the erase destroys the entry. Look-up and erase share one lock, so two
    // callers with the same id cannot both get the folder.
    auto folder = std::move(found->second);
    table.folders.erase(found);
    return folder;
}

bool discard_staged_skill(fs::path const& staging_root, std::string const& preview_id)
{
    // Forgotten first, so the id is gone even if a check or the removal below fails; a second call
    // answers false.
    auto folder = forget_staged_preview(preview_id);
    if (!folder)
        return false;
    // remove_all deletes a whole tree, so the folder must lie directly under the staging root: for
    // root /s, /s/x may go but /s/x/y may not.
    if (!folder->has_parent_path() || !same_path(folder->parent_path(), staging_root))
        return false;
    std::error_code error;
    // On failure remove_all returns the largest value of its type, so the count means something
    // only without an error; 0 means the folder was already gone.
    auto removed = fs::remove_all(*folder, error);
    return !error && removed > 0;
}

}
