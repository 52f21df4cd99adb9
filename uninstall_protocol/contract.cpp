/*
 * Turns a generation or a report path into the bundle's fixed set of paths and checks that the
 * folders involved are private and belong to the account. The two directions meet: a report path
 * is taken apart, rebuilt through the generation route and compared with what came in. The
 * canonical check then ties those paths to the runtime root found through the account's home
 * folder. Most failures become the one contract error, while account lookups have two messages of
 * their own.
 */
#include "uninstall_protocol/contract.h"

#include "common/env.h"
#include "common/text.h"

#include <cerrno>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillmere::uninstall_protocol {

std::string contract_error() { return std::string(kContractError); }

Result<Mode> Mode::parse(std::string_view text)
{
    if (text == "remove")
        return Mode { Remove };
    if (text == "erase")
        return Mode { Erase };
    return contract_failure();
}

namespace {

// The parts are views into the text that was split, so that text must outlive this value.
struct Components {
    bool absolute { false };
    std::vector<std::string_view> parts;
    bool operator==(Components const&) const = default;
};

Components components_of(std::string_view text)
{
    Components out;
    out.absolute = !text.empty() && text.front() == '/';
    std::size_t pos = 0;
    // The bound includes the end, so a trailing separator gives one last empty part. "/a//b/"
    // splits into "", "a", "", "b" and "", of which "a" and "b" are kept.
    while (pos <= text.size()) {
        auto end = text.find('/', pos);
        if (end == std::string_view::npos)
            end = text.size();
        auto part = text.substr(pos, end - pos);
        // A "." that opens a relative path is kept, so "./a" differs from "a". A ".." is kept
        // everywhere, because dropping it with its parent could be wrong where that parent is a
        // symbolic link.
        bool leading = !out.absolute && out.parts.empty() && pos == 0;
        if (!part.empty() && (part != "." || leading))
            out.parts.push_back(part);
        pos = end + 1;
    }
    return out;
}

}

bool same_path(fs::path const& a, fs::path const& b)
{
    return components_of(a.native()) == components_of(b.native());
}

bool is_hex(std::string_view text, std::size_t length)
{
    if (text.size() != length)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

namespace {

// Length of a Unicode White_Space character at the front (or back) of the
// text, or 0. Covers the ASCII ones, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_space_code_point(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t decode_at(std::string_view text, std::size_t i, char32_t& out)
{
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = u(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    // The lead byte gives the length; a stray continuation byte gives 0, as does a sequence cut
    // off by the end of the text. Callers take 0 as a reason to stop trimming.
    std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    char32_t value = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((u(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. For E3 80 80 the value goes from 3 to 0xC0 to
        // 0x3000, which is white space.
        value = (value << 6) | (u(i + k) & 0x3F);
    }
    out = value;
    return n;
}

}

std::string_view trim_unicode_space(std::string_view text)
{
    // Front.
    for (;;) {
        char32_t c = 0;
        auto n = text.empty() ? 0 : decode_at(text, 0, c);
        if (n == 0 || !is_space_code_point(c))
            break;
        text.remove_prefix(n);
    }
    // Back: find the start of the last code point.
    for (;;) {
        if (text.empty())
            break;
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes, enough for the longest four-byte
        // sequence.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
            --start;
        char32_t c = 0;
        auto n = decode_at(text, start, c);
        // The decoded character must end exactly at the end of the text. For a space followed by a
        // lone 0x80, decoding starts at the space but covers one byte of two, so nothing is
        // removed.
        if (n == 0 || start + n != text.size() || !is_space_code_point(c))
            break;
        text.remove_suffix(n);
    }
    return text;
}

bool not_blank(std::string_view text) { return !trim_unicode_space(text).empty(); }

Result<ReportPaths> ReportPaths::for_generation(fs::path const& runtime_root, std::string_view generation)
{
    // Allowing only hex digits also keeps separators and ".." out of the folder name built below.
    if (!is_hex(generation, 32))
        return contract_failure();
    ReportPaths p;
    p.runtime_root = runtime_root;
    p.directory = runtime_root / (std::string(kBundlePrefix) + std::string(generation));
    p.request = p.directory / "request.v3.json";
    p.lease = p.directory / "lease.v3.json";
    p.lease_final = p.directory / "lease-final.v3.jsonl";
    p.journal = p.directory / "journal.v3.json";
    p.terminal_pending = p.directory / "terminal.pending.v3.json";
    p.terminal_ready = p.directory / ".terminal.ready.v3.json";
    p.cleanup_receipt = p.directory / "cleanup-receipt.v3.json";
    p.result = p.directory / "result.json";
    p.cancel = p.directory / "cancel.v3.json";
    p.worker_started = p.directory / "worker-started.v3.json";
    p.update_lock = p.directory / ".contract-v3.update-lock";
    p.worker_lock = p.directory / ".contract-v3.worker-lock";
    return p;
}

Result<ReportPaths> ReportPaths::from_result(fs::path const& report_path)
{
    auto parts = components_of(report_path.native());
    if (parts.parts.size() < 2)
        return contract_failure();
    auto last = parts.parts.back();
    auto folder = parts.parts[parts.parts.size() - 2];
    if (last != "result.json" || !common::is_valid_utf8(folder) || folder.size() < kBundlePrefix.size()
        || !folder.starts_with(kBundlePrefix))
        return contract_failure();
    // The grandparent, rebuilt from its components.
    std::string root = parts.absolute ? "/" : "";
    // Leaves off the last two components. "/srv/rt/<bundle>/result.json" has four, so the loop
    // adds "srv" and "rt" and gives "/srv/rt".
    for (std::size_t i = 0; i + 2 < parts.parts.size(); ++i) {
        if (i > 0)
            root += "/";
        root += parts.parts[i];
    }
    // A relative path with only the bundle folder and the file name has no root to name.
    if (root.empty())
        return contract_failure();
    auto paths = for_generation(root, folder.substr(kBundlePrefix.size()));
    if (!paths)
        return paths;
    if (!same_path(paths->result, report_path))
        return contract_failure();
    return paths;
}

Result<std::pair<fs::path, gid_t>> account_home_and_gid(uid_t uid)
{
    auto entry = common::account_entry(uid);
    // A missing entry and a failed lookup get different texts, since only the second suggests
    // trying again in a moment.
    if (!entry)
        return std::unexpected(
            std::string(entry.error() == common::AccountHomeError::NoEntry ? kNoHomeError : kLookupError));
    return std::pair { std::move(entry->home), entry->group };
}

Result<fs::path> canonical_runtime_root_path()
{
    auto home = account_home_and_gid(::geteuid());
    if (!home)
        return std::unexpected(home.error());
    return home->first / std::string(kRuntimeRootName);
}

Result<fs::path> canonical_runtime_root()
{
    auto path = canonical_runtime_root_path();
    if (!path)
        return path;
    // Checked before resolving, because afterwards a symbolic link at the last component could no
    // longer be seen.
    if (auto ok = validate_private_directory(*path); !ok)
        return std::unexpected(ok.error());
    std::error_code ec;
    auto resolved = fs::canonical(*path, ec);
    if (ec)
        return contract_failure();
    return resolved;
}

Result<void> validate_private_directory(fs::path const& path)
{
    struct stat st {};
    // Any bit left by the 077 mask refuses the folder: 0700 leaves 0, while 0750 leaves 050.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return contract_failure();
    return {};
}

Result<void> validate_canonical_report_paths(ReportPaths const& paths)
{
    auto root = canonical_runtime_root();
    if (!root)
        return std::unexpected(root.error());
    // The comparison looks nothing up, so the caller's root must already be in resolved form;
    // another route to the same folder through a link is refused.
    if (!same_path(paths.runtime_root, *root))
        return contract_failure();
    if (auto ok = validate_private_directory(paths.runtime_root); !ok)
        return ok;
    return validate_private_directory(paths.directory);
}

Result<std::string> secure_random_hex(std::size_t byte_count)
{
    if (byte_count < 1 || byte_count > 64)
        return contract_failure();
    return common::random_hex(byte_count);
}

Result<std::uint64_t> unix_time_ms()
{
    struct timespec now {};
    // A negative time would become a huge number in the unsigned conversion below.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0)
        return contract_failure();
    auto seconds = static_cast<std::uint64_t>(now.tv_sec);
    // Tested before the multiplication, which would otherwise wrap without notice.
    if (seconds > UINT64_MAX / 1000)
        return contract_failure();
    return seconds * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}
