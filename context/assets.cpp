/*
 * Turns a request path into the bytes, content type and policy header to answer with. lookup_asset
 * makes a table key from the path, resolve picks the entry, decompress_asset unpacks it, and HTML
 * entries get their policy from served_policy. Nothing is cached or shared, so each call
 * decompresses again.
 */
#include "context/assets.h"

#include "context/security_policy.h"

#include <brotli/decode.h>

namespace quillmere::context {
namespace {

constexpr std::string_view kPageDocument = "/index.html";
constexpr std::string_view kModulesDocument = "/index-modules.html";

// The exact key goes first, so a real file wins over the fallbacks. "/index" is found as
// "/index.html". Null only when the page document itself is absent.
AssetEntry const* resolve_any(std::string_view key)
{
    if (auto const* entry = find_asset_entry(key))
        return entry;
    std::string candidate(key);
    candidate += ".html";
    if (auto const* entry = find_asset_entry(candidate))
        return entry;
    candidate.assign(key);
    candidate += "/index.html";
    if (auto const* entry = find_asset_entry(candidate))
        return entry;
    return find_asset_entry(kPageDocument);
}

AssetEntry const* resolve(std::string_view key, PageForm form)
{
    auto const* entry = resolve_any(key);
    // Tests the entry found, not the key asked for, so a path that fell back to the page is
    // swapped too.
    if (form == PageForm::modules && entry && entry->key == kPageDocument) {
        if (auto const* modules = find_asset_entry(kModulesDocument))
            return modules;
    }
    return entry;
}

}

std::expected<std::string, std::string> decompress_asset(AssetEntry const& entry)
{
    std::string bytes(entry.size, '\0');
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    std::size_t decoded = entry.size;
    auto result = BrotliDecoderDecompress(entry.compressed.size(),
                                          reinterpret_cast<uint8_t const*>(entry.compressed.data()), &decoded,
                                          reinterpret_cast<uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size)
        return std::unexpected("embedded asset " + std::string(entry.key) + " does not decompress");
    return bytes;
}

std::expected<ServedAsset, std::string> lookup_asset(std::string_view path, PageForm form)
{
    auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos)
        path = path.substr(0, cut);
    std::string key;
    if (path.empty()) {
        key.assign(kPageDocument);
    } else {
        // Table keys start with a slash, so "index.html" becomes "/index.html".
        if (path.front() != '/')
            key.push_back('/');
        key.append(path);
    }

    auto const* entry = resolve(key, form);
    if (!entry)
        return std::unexpected("the embedded page document is missing");
    auto bytes = decompress_asset(*entry);
    if (!bytes)
        return std::unexpected(bytes.error());

    ServedAsset served { std::string(entry->key), std::move(*bytes), entry->content_type, std::nullopt };
    if (entry->content_type == "text/html") {
        // Uses the key of the entry that answered, so a fallback carries the page's own policy.
        auto policy = served_policy(entry->key);
        if (!policy)
            return std::unexpected(policy.error());
        served.content_security_policy = std::move(*policy);
    }
    return served;
}

}
