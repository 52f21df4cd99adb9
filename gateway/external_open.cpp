/*
 * Decides whether an address may go to the system browser, and hands it over. The two steps are
 * separate: external_open_native does not check its address, so external_open_url_allowed must
 * have accepted it first. Either failure becomes one fixed sentence without the cause.
 */
#include "gateway/external_open.h"
#include "common/text.h"
#include "platform/open.h"

namespace quillmere::gateway {

namespace {

bool refused_character(char32_t c)
{
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
        return true;
    if (c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
        return true;
    switch (c) {
    case U'"': case U'%': case U'&': case U'\'': case U'(': case U')':
    case U'<': case U'>': case U'^': case U'`': case U'|':
        return true;
    default:
        return false;
    }
}

// Walks the UTF-8 characters; a malformed sequence counts as refused.
bool has_refused_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        int extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : -1;
        // The index of the last byte, i + extra, must lie inside the text, so a sequence cut off
        // by the end is refused.
        if (extra < 0 || (extra > 0 && i + static_cast<std::size_t>(extra) >= text.size()))
            return true;
        // Keeps the lead byte's payload bits. For C2 A0 the mask is 0x1F, 0x02 remains, and the
        // loop makes it 0xA0, a no-break space.
        char32_t c = extra == 0 ? byte : byte & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return true;
            c = (c << 6) | (next & 0x3F);
        }
        if (refused_character(c))
            return true;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return false;
}

}

std::expected<void, std::string> external_open_url_allowed(std::string_view url)
{
    auto refuse = [] { return std::unexpected(std::string(kExternalOpenRefused)); };
    if (url.size() > kExternalOpenMaxBytes || has_refused_character(url))
        return refuse();
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme))
        return refuse();
    auto rest = url.substr(scheme.size());
    // Takes everything when none of the three characters follows. Only the host is lower-cased;
    // the scheme has to be lower case already. The comparison below is with the whole authority,
    // so "evil.quillmere.app" fails.
    auto authority = common::to_lower_ascii(rest.substr(0, rest.find_first_of("/?#")));
    if (authority.find_first_of("@:") != std::string::npos)
        return refuse();
    for (auto host : EXTERNAL_OPEN_ALLOWED_HOSTS)
        if (authority == host)
            return {};
    return refuse();
}

std::expected<void, std::string> external_open_native(std::string const& url, std::string const& opener)
{
    if (!platform::open_with_system(url, opener))
        return std::unexpected(std::string(kExternalOpenFailed));
    return {};
}

}
