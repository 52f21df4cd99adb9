#pragma once
// Opening an outside web page: only plain HTTPS addresses of the product's
// official web host, checked here before the system browser sees them.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace quillmere::gateway {

// The official web host, bare and with `www.`; the page keeps the same list.
inline constexpr std::array<std::string_view, 2> EXTERNAL_OPEN_ALLOWED_HOSTS = { "quillmere.app", "www.quillmere.app" };
inline constexpr std::size_t kExternalOpenMaxBytes = 2048;

inline constexpr char const* kExternalOpenRefused = "Quillmere only opens official Quillmere pages.";
inline constexpr char const* kExternalOpenFailed = "Quillmere couldn't open your browser.";

std::expected<void, std::string> external_open_url_allowed(std::string_view url);

// Hands the address to `opener` (the system's opener by default).
std::expected<void, std::string> external_open_native(std::string const& url, std::string const& opener);

}
