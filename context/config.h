#pragma once
// The compiled-in application configuration.

#include <string_view>

namespace quillmere::context {

// The one identifier of the application: the single-instance front request,
// the application data folder and the launch-at-login entry are named after it.
inline constexpr std::string_view kBundleIdentifier = "app.quillmere.desktop";
inline constexpr std::string_view kProductName = "Quillmere";
inline constexpr std::string_view kVersion = "0.1.58";

}
