#pragma once
// Where the official release record and the downloads page live, and the
// key that signs the record: read from the environment at every call, with
// the maker's values compiled in.

#include "common/env.h"

#include <string>
#include <string_view>

namespace quillmere::provision {

inline constexpr std::string_view kDefaultReleaseOrigin = "https://quillmere.app";
inline constexpr std::string_view kDefaultDownloadsOrigin = "https://quillmere.app";
// The record signer's Ed25519 public key, hex of its DER SubjectPublicKeyInfo.
// Only the public half exists in this repository.
inline constexpr std::string_view kDefaultReleasePublicKey
    = "302a300506032b65700321005f31d1c4477d87865a10f23d8e6ccd360a4809eef651b57797df014deb0ad454";
// The platform whose entries of the record describe this build.
inline constexpr std::string_view kReleasePlatformKey = "x86_64-unknown-linux-gnu";
inline constexpr std::string_view kReleaseRecordPath = "/.well-known/quillmere.json";
inline constexpr std::string_view kDownloadsPath = "/downloads/";

namespace release_settings_detail {
inline std::string setting(char const* name, std::string_view fallback)
{
    auto value = common::env_var(name);
    return value && !value->empty() ? *value : std::string(fallback);
}
}

inline std::string release_origin() { return release_settings_detail::setting("QUILLMERE_RELEASE_ORIGIN", kDefaultReleaseOrigin); }
inline std::string downloads_origin()
{
    return release_settings_detail::setting("QUILLMERE_DOWNLOADS_ORIGIN", kDefaultDownloadsOrigin);
}
inline std::string release_public_key()
{
    return release_settings_detail::setting("QUILLMERE_RELEASE_PUBLIC_KEY", kDefaultReleasePublicKey);
}
// Extra trust for a test server's authority; empty: the client's defaults.
inline std::string release_ca_file() { return release_settings_detail::setting("QUILLMERE_RELEASE_CA_FILE", ""); }

inline std::string release_record_address() { return release_origin() + std::string(kReleaseRecordPath); }
inline std::string downloads_page_address() { return downloads_origin() + std::string(kDownloadsPath); }

}
