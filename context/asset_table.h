#pragma once
// The embedded page files, made when building (see tools/embed_assets.cpp):
// every file Brotli-compressed, a perfect-hash lookup, and the script hashes
// of the security policy. Read-only; nothing here is built at start.

#include <cstddef>
#include <span>
#include <string_view>

namespace quillmere::context {

struct AssetEntry {
    std::string_view key; // "/index.html", "/src/main.js", ...
    std::string_view compressed; // the Brotli stream of the file's exact bytes
    std::size_t size; // bytes after decompression
    std::string_view content_type;
};

struct DocumentScriptHashes {
    std::string_view key;
    std::span<std::string_view const> hashes;
};

// The entry stored under exactly `key`, or null. Constant time. Any thread.
AssetEntry const* find_asset_entry(std::string_view key);

// Every entry, sorted by key.
std::span<AssetEntry const> asset_entries();

// One "'sha256-<base64>'" source per script module (every ".js" entry),
// computed from the decompressed bytes.
std::span<std::string_view const> script_hashes();

// The hashes of the scripts written inside one HTML document (empty when it
// has none, or for a key that is no HTML document).
std::span<std::string_view const> inline_script_hashes(std::string_view document_key);

}
