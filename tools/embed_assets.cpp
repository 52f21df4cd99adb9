// Build-time generator for the context library.
//
//   quillmere-embed-assets assets --root <web folder> --out <file.cpp>
//                                 --cache <folder> --quality <0..11> -- <relative paths...>
//     Brotli-compresses every listed page file into one generated source: the
//     asset table with a perfect hash (so a lookup is two hashes and one
//     comparison and nothing is built at start), the content types, and the
//     SHA-256 script hashes of the security policy, computed from the bytes
//     that decompression gives back (checked against the original). An HTML
//     document is served with a modulepreload link for every module its
//     module scripts reach, found by following the listed files' imports.
//
//     With --bundle <folder> (the bundled start-up graph, see
//     tools/bundle_page.mjs), every file below the folder is embedded under
//     /dist/, and each HTML document is embedded twice: under its own key with
//     its module scripts pointed at their bundles (what the window loads), and
//     under "<name>-modules.html" as written, with its preloads (the module
//     graph, which page tests load to reach the modules' own instances).
//
//   quillmere-embed-assets icon --png <32x32 png> --out <file.cpp>
//     Decodes the default window icon into 32 x 32 RGBA (4,096 bytes) and
//     refuses an icon of another size or with a pixel that is not opaque.
//
// Compressed outputs are kept in the cache folder under the SHA-256 of their
// input, so an unchanged file is never compressed twice.

#include "common/files.h"
#include "common/text.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using quillmere::common::base64_encode;
using quillmere::common::read_file;
using quillmere::common::sha256;
using quillmere::common::sha256_hex;

namespace {

struct Asset {
    std::string key; // "/src/main.js"
    std::string content_type;
    std::string compressed;
    std::size_t size { 0 };
    bool is_script { false };
    std::string script_hash; // scripts only: the policy source of the decompressed bytes
    std::vector<std::string> inline_script_hashes; // HTML documents only
};

std::string_view content_type_for(std::string_view key)
{
    auto ends = [&](std::string_view suffix) { return key.ends_with(suffix); };
    if (ends(".html"))
        return "text/html";
    if (ends(".js"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".png"))
        return "image/png";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".json"))
        return "application/json";
    return "application/octet-stream";
}

std::string script_source_hash(std::string_view bytes)
{
    auto digest = sha256(bytes);
    return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()))
        + "'";
}

std::expected<std::string, std::string> brotli_compress(std::string_view bytes, int quality)
{
    std::size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (out_size == 0)
        out_size = bytes.size() + 1024;
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<uint8_t const*>(bytes.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return std::unexpected("brotli compression failed");
    out.resize(out_size);
    return out;
}

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed, std::size_t size)
{
    std::string out(size, '\0');
    std::size_t decoded = size;
    auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<uint8_t const*>(compressed.data()),
                                          &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size)
        return std::unexpected("brotli round trip failed");
    return out;
}

// The scripts written inside an HTML document (a <script> without src). The
// served policy must list their hashes or the browser refuses them.
std::vector<std::string> inline_scripts(std::string_view html)
{
    std::string lower = quillmere::common::to_lower_ascii(html);
    std::vector<std::string> scripts;
    std::size_t at = 0;
    while ((at = lower.find("<script", at)) != std::string::npos) {
        auto tag_end = lower.find('>', at);
        if (tag_end == std::string::npos)
            break;
        std::string_view tag(lower.data() + at, tag_end - at);
        auto close = lower.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        bool has_src = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos
            || tag.find("\nsrc=") != std::string_view::npos;
        if (!has_src)
            scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close + 1;
    }
    return scripts;
}

bool identifier_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The relative module specifiers a script names: `from '...'` (imports and
// re-exports), a bare `import '...'` and `import('...')` with a literal.
// Prose that happens to read like one can only add the preload of a file
// the table holds anyway; a name the table lacks is skipped by the caller.
std::vector<std::string> module_specifiers(std::string_view code)
{
    std::vector<std::string> found;
    auto word_at = [&](std::size_t at, std::string_view word) {
        if (code.substr(at, word.size()) != word)
            return false;
        std::size_t end = at + word.size();
        bool starts = at == 0 || (!identifier_char(code[at - 1]) && code[at - 1] != '.');
        return starts && (end >= code.size() || !identifier_char(code[end]));
    };
    auto skip_space = [&](std::size_t at) {
        while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at])))
            ++at;
        return at;
    };
    for (std::size_t at = 0; at < code.size(); ++at) {
        std::size_t next;
        if (word_at(at, "from")) {
            next = skip_space(at + 4);
        } else if (word_at(at, "import")) {
            next = skip_space(at + 6);
            if (next < code.size() && code[next] == '(')
                next = skip_space(next + 1);
        } else {
            continue;
        }
        if (next >= code.size() || (code[next] != '\'' && code[next] != '"'))
            continue;
        auto close = code.find(code[next], next + 1);
        if (close == std::string_view::npos)
            break;
        auto specifier = code.substr(next + 1, close - next - 1);
        if ((specifier.starts_with("./") || specifier.starts_with("../"))
            && specifier.find('\n') == std::string_view::npos)
            found.emplace_back(specifier);
        at = close;
    }
    return found;
}

// The table key a relative reference from the file `base_key` names ("" when
// it climbs above the page root). A query or fragment is not part of it.
std::string resolve_key(std::string_view base_key, std::string_view reference)
{
    std::string path(base_key.substr(0, base_key.rfind('/') + 1));
    path += reference.substr(0, reference.find_first_of("?#"));
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return {};
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    std::string key;
    for (auto part : parts)
        key += "/" + std::string(part);
    return key;
}

// Where the `src` value of each of the document's module scripts stands, in
// document order.
struct ScriptSource {
    std::size_t at;
    std::size_t size;
};

std::vector<ScriptSource> module_script_sources(std::string_view html)
{
    std::vector<ScriptSource> sources;
    std::string lower = quillmere::common::to_lower_ascii(html);
    for (std::size_t at = 0; (at = lower.find("<script", at)) != std::string::npos; ++at) {
        auto tag_end = lower.find('>', at);
        if (tag_end == std::string::npos)
            break;
        std::string_view tag(lower.data() + at, tag_end - at);
        auto src = tag.find("src=\"");
        if (tag.find("type=\"module\"") == std::string_view::npos || src == std::string_view::npos)
            continue;
        auto value_end = tag.find('"', src + 5);
        if (value_end == std::string_view::npos)
            continue;
        sources.push_back({ at + src + 5, value_end - src - 5 });
    }
    return sources;
}

// Every module the document's module scripts reach through static and
// literal dynamic imports, in the order they are found.
std::vector<std::string> reachable_modules(std::string const& document_key, std::string_view html,
                                           std::map<std::string, std::string> const& files)
{
    std::vector<std::string> order;
    for (auto const& source : module_script_sources(html)) {
        auto key = resolve_key(document_key, html.substr(source.at, source.size));
        if (files.contains(key) && std::find(order.begin(), order.end(), key) == order.end())
            order.push_back(key);
    }
    for (std::size_t next = 0; next < order.size(); ++next) {
        std::string const module = order[next];
        for (auto const& specifier : module_specifiers(files.at(module))) {
            auto key = resolve_key(module, specifier);
            if (files.contains(key) && std::find(order.begin(), order.end(), key) == order.end())
                order.push_back(key);
        }
    }
    return order;
}

// The document as served: a modulepreload link for every module its scripts
// reach, at the end of its head, so the browser asks for the whole chain at
// once instead of one import level per round trip. Derived from the files
// being embedded, so the list cannot go stale.
std::string with_module_preloads(std::string const& document_key, std::string const& html,
                                 std::map<std::string, std::string> const& files)
{
    auto head_end = quillmere::common::to_lower_ascii(html).find("</head>");
    if (head_end == std::string::npos)
        return html;
    std::string folder = document_key.substr(0, document_key.rfind('/') + 1);
    std::string links;
    for (auto const& key : reachable_modules(document_key, html, files)) {
        // Every module lies below the document's folder or beside it; one
        // that does not is named from the page root.
        std::string href = key.starts_with(folder) ? "./" + key.substr(folder.size()) : key;
        links += "<link rel=\"modulepreload\" href=\"" + href + "\">\n  ";
    }
    std::string served = html;
    served.insert(head_end, links);
    return served;
}

constexpr std::string_view kBundleFolder = "/dist/";

// The module graph's document beside a bundled one: "/index.html" ->
// "/index-modules.html".
std::string modules_document_key(std::string const& key)
{
    return key.substr(0, key.size() - 5) + "-modules.html";
}

// The document with each module script pointed at the bundle made of its
// entry module (the bundle has the entry's file name). A document whose
// module scripts have no bundle cannot be served bundled.
std::expected<std::string, std::string> with_bundled_entries(std::string const& document_key, std::string html,
                                                             std::map<std::string, std::string> const& files)
{
    std::string folder = document_key.substr(0, document_key.rfind('/') + 1);
    auto sources = module_script_sources(html);
    // From the last, so each replacement leaves the places before it as found.
    for (auto source = sources.rbegin(); source != sources.rend(); ++source) {
        auto key = resolve_key(document_key, std::string_view(html).substr(source->at, source->size));
        std::string bundle = std::string(kBundleFolder) + key.substr(key.rfind('/') + 1);
        if (!files.contains(key) || !files.contains(bundle))
            return std::unexpected(document_key + ": no bundle of the module script " + key);
        std::string href = bundle.starts_with(folder) ? "./" + bundle.substr(folder.size()) : bundle;
        html.replace(source->at, source->size, href);
    }
    if (sources.empty())
        return std::unexpected(document_key + ": no module script to point at a bundle");
    return html;
}

// Every regular file below `folder`, by its path relative to it with "/"
// separators, in name order.
std::expected<std::map<std::string, std::string>, std::string> files_below(fs::path const& folder)
{
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        auto bytes = read_file(it->path());
        if (!bytes)
            return std::unexpected(bytes.error());
        found.emplace(fs::relative(it->path(), folder).generic_string(), std::move(*bytes));
    }
    if (ec)
        return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
    return found;
}

std::expected<std::string, std::string> compressed_with_cache(std::string_view bytes, int quality,
                                                              fs::path const& cache)
{
    fs::path cached = cache / (sha256_hex(bytes) + "-q" + std::to_string(quality) + ".br");
    if (auto hit = read_file(cached); hit)
        return *hit;
    auto compressed = brotli_compress(bytes, quality);
    if (!compressed)
        return compressed;
    std::error_code ec;
    fs::create_directories(cache, ec);
    fs::path temporary = cached;
    temporary += ".tmp";
    if (FILE* file = std::fopen(temporary.c_str(), "wb")) {
        bool written = std::fwrite(compressed->data(), 1, compressed->size(), file) == compressed->size();
        written = std::fclose(file) == 0 && written;
        if (written)
            fs::rename(temporary, cached, ec);
        else
            fs::remove(temporary, ec);
    }
    return compressed;
}

// A C++ string literal of arbitrary bytes. Octal escapes are always three
// digits so a following digit can never join them.
void append_literal(std::string& out, std::string_view bytes)
{
    out += "    \"";
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 120) {
            out += "\"\n    \"";
            column = 0;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            column += 2;
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
            column += 1;
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
            column += 4;
        }
    }
    out += "\"";
}

std::string literal_of(std::string_view text)
{
    std::string out;
    append_literal(out, text);
    return out.substr(4); // without the indentation
}

// The hash both sides use: FNV-1a over the key, started from a seed, then a
// 64-bit finaliser so nearby seeds give unrelated slots.
constexpr char const* kHashSource = R"(std::uint64_t asset_hash(std::string_view key, std::uint64_t seed)
{
    std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}
)";

std::uint64_t asset_hash(std::string_view key, std::uint64_t seed)
{
    std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

struct PerfectHash {
    std::size_t buckets { 1 };
    std::size_t slots { 1 };
    std::vector<std::uint32_t> displacement; // per bucket: the seed of its keys' second hash
    std::vector<std::uint32_t> slot_entry; // per slot: entry index, or the empty mark
};

constexpr std::uint32_t kEmptySlot = 0xffffffffu;

// Hash and displace: keys are grouped into buckets by a first hash; the
// fullest bucket first, each bucket gets the smallest seed that sends all its
// keys to free slots.
std::expected<PerfectHash, std::string> build_perfect_hash(std::vector<std::string> const& keys)
{
    PerfectHash table;
    table.buckets = std::max<std::size_t>(1, (keys.size() + 3) / 4);
    table.slots = std::max<std::size_t>(1, keys.size() + keys.size() / 4);
    table.displacement.assign(table.buckets, 0);
    table.slot_entry.assign(table.slots, kEmptySlot);

    std::vector<std::vector<std::uint32_t>> members(table.buckets);
    for (std::uint32_t i = 0; i < keys.size(); ++i)
        members[asset_hash(keys[i], 0) % table.buckets].push_back(i);
    std::vector<std::size_t> order(table.buckets);
    for (std::size_t b = 0; b < order.size(); ++b)
        order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    for (std::size_t bucket : order) {
        if (members[bucket].empty())
            continue;
        bool placed = false;
        for (std::uint32_t seed = 1; seed < 10'000'000 && !placed; ++seed) {
            std::vector<std::size_t> taken;
            bool fits = true;
            for (auto index : members[bucket]) {
                std::size_t slot = asset_hash(keys[index], seed) % table.slots;
                if (table.slot_entry[slot] != kEmptySlot || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
                    fits = false;
                    break;
                }
                taken.push_back(slot);
            }
            if (!fits)
                continue;
            for (std::size_t k = 0; k < taken.size(); ++k)
                table.slot_entry[taken[k]] = members[bucket][k];
            table.displacement[bucket] = seed;
            placed = true;
        }
        if (!placed)
            return std::unexpected("no perfect hash found for the asset keys");
    }
    return table;
}

std::expected<void, std::string> write_if_changed(fs::path const& path, std::string const& text)
{
    if (auto old = read_file(path); old && *old == text)
        return {};
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::path temporary = path;
    temporary += ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return std::unexpected("cannot write " + temporary.string());
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    if (!written)
        return std::unexpected("cannot write " + temporary.string());
    fs::rename(temporary, path, ec);
    if (ec)
        return std::unexpected("cannot rename to " + path.string() + ": " + ec.message());
    return {};
}

std::string generate_asset_source(std::vector<Asset> const& assets, PerfectHash const& hash)
{
    std::string out;
    out += "// Generated by quillmere-embed-assets from the page files. Do not edit.\n";
    out += "#include \"context/asset_table.h\"\n\n#include <array>\n#include <cstdint>\n\n";
    out += "namespace quillmere::context {\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";

    for (std::size_t i = 0; i < assets.size(); ++i) {
        out += "// " + assets[i].key + "\nconstexpr char kData" + std::to_string(i) + "[] =\n";
        append_literal(out, assets[i].compressed);
        out += ";\n\n";
    }

    std::size_t script_count = 0;
    for (auto const& asset : assets)
        script_count += asset.is_script ? 1 : 0;

    out += "constexpr std::array<AssetEntry, " + std::to_string(assets.size()) + "> kEntries {{\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        auto const& asset = assets[i];
        out += "    { " + literal_of(asset.key) + "sv, std::string_view(kData" + std::to_string(i) + ", "
            + std::to_string(asset.compressed.size()) + "), " + std::to_string(asset.size) + ", "
            + literal_of(asset.content_type) + "sv },\n";
    }
    out += "}};\n\n";

    out += "constexpr std::array<std::string_view, " + std::to_string(script_count) + "> kScriptHashes {{\n";
    for (auto const& asset : assets) {
        if (!asset.is_script)
            continue;
        out += "    " + literal_of(asset.script_hash) + "sv, // " + asset.key + "\n";
    }
    out += "}};\n\n";

    std::vector<std::string> document_tables;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        auto const& asset = assets[i];
        if (asset.content_type != "text/html")
            continue;
        std::string name = "kInline" + std::to_string(i);
        out += "constexpr std::array<std::string_view, " + std::to_string(asset.inline_script_hashes.size()) + "> "
            + name + " {{";
        for (auto const& h : asset.inline_script_hashes)
            out += " " + literal_of(h) + "sv,";
        out += " }};\n";
        document_tables.push_back("    { " + literal_of(asset.key) + "sv, " + name + " },\n");
    }
    out += "constexpr std::array<DocumentScriptHashes, " + std::to_string(document_tables.size())
        + "> kDocumentHashes {{\n";
    for (auto const& row : document_tables)
        out += row;
    out += "}};\n\n";

    out += "constexpr std::array<std::uint32_t, " + std::to_string(hash.buckets) + "> kDisplacement {{";
    for (std::size_t b = 0; b < hash.displacement.size(); ++b)
        out += (b % 12 == 0 ? "\n    " : " ") + std::to_string(hash.displacement[b]) + "u,";
    out += "\n}};\n\n";
    out += "constexpr std::array<std::uint32_t, " + std::to_string(hash.slots) + "> kSlotEntry {{";
    for (std::size_t s = 0; s < hash.slot_entry.size(); ++s)
        out += (s % 12 == 0 ? "\n    " : " ") + std::to_string(hash.slot_entry[s]) + "u,";
    out += "\n}};\n\n";
    out += kHashSource;
    out += "\n}\n\n";

    out += R"(AssetEntry const* find_asset_entry(std::string_view key)
{
    if (kEntries.empty())
        return nullptr;
    std::uint32_t seed = kDisplacement[asset_hash(key, 0) % kDisplacement.size()];
    std::uint32_t index = kSlotEntry[asset_hash(key, seed) % kSlotEntry.size()];
    if (index >= kEntries.size() || kEntries[index].key != key)
        return nullptr;
    return &kEntries[index];
}

std::span<AssetEntry const> asset_entries()
{
    return kEntries;
}

std::span<std::string_view const> script_hashes()
{
    return kScriptHashes;
}

std::span<std::string_view const> inline_script_hashes(std::string_view document_key)
{
    for (auto const& document : kDocumentHashes) {
        if (document.key == document_key)
            return document.hashes;
    }
    return {};
}

}
)";
    return out;
}

int fail(std::string const& message)
{
    std::fprintf(stderr, "quillmere-embed-assets: %s\n", message.c_str());
    return 1;
}

std::optional<std::string> option(std::vector<std::string> const& args, std::string_view name)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--")
            break;
        if (args[i] == name)
            return args[i + 1];
    }
    return std::nullopt;
}

int run_assets(std::vector<std::string> const& args)
{
    auto root = option(args, "--root");
    auto out = option(args, "--out");
    auto cache = option(args, "--cache");
    auto quality_text = option(args, "--quality");
    if (!root || !out || !cache)
        return fail("assets needs --root, --out and --cache");
    int quality = quality_text ? std::atoi(quality_text->c_str()) : 11;
    if (quality < 0 || quality > 11)
        return fail("--quality must be 0..11");

    auto dash = std::find(args.begin(), args.end(), "--");
    std::vector<std::string> relative(dash == args.end() ? args.end() : dash + 1, args.end());
    std::sort(relative.begin(), relative.end());
    relative.erase(std::unique(relative.begin(), relative.end()), relative.end());

    std::map<std::string, std::string> files; // key -> the file's bytes
    for (auto const& name : relative) {
        if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos)
            return fail("not a page-relative path: " + name);
        auto bytes = read_file(fs::path(*root) / name);
        if (!bytes)
            return fail(bytes.error());
        files.emplace("/" + name, std::move(*bytes));
    }
    auto bundle_folder = option(args, "--bundle");
    if (bundle_folder) {
        auto bundle = files_below(*bundle_folder);
        if (!bundle)
            return fail(bundle.error());
        if (bundle->empty())
            return fail("the bundle folder " + *bundle_folder + " is empty");
        for (auto& [name, bytes] : *bundle)
            files.emplace(std::string(kBundleFolder) + name, std::move(bytes));
    }

    // What is served under each key: documents with their preloads or, with a
    // bundle, pointed at it and beside their module-graph form.
    std::map<std::string, std::string> served_files;
    for (auto const& [key, original] : files) {
        if (content_type_for(key) != "text/html") {
            served_files.emplace(key, original);
        } else if (!bundle_folder) {
            served_files.emplace(key, with_module_preloads(key, original, files));
        } else {
            auto bundled = with_bundled_entries(key, original, files);
            if (!bundled)
                return fail(bundled.error());
            served_files.emplace(key, std::move(*bundled));
            served_files.emplace(modules_document_key(key), with_module_preloads(key, original, files));
        }
    }

    std::vector<Asset> assets;
    for (auto const& [key, served] : served_files) {
        auto const* bytes = &served;
        Asset asset;
        asset.key = key;
        asset.content_type = std::string(content_type_for(asset.key));
        asset.size = bytes->size();
        asset.is_script = asset.key.ends_with(".js");
        auto compressed = compressed_with_cache(*bytes, quality, *cache);
        if (!compressed)
            return fail(compressed.error() + ": " + asset.key);
        // What the program will serve is what decompression gives back, so
        // that is what is checked and hashed. A damaged cache entry is
        // replaced by a fresh compression.
        auto back = brotli_decompress(*compressed, asset.size);
        if (!back || *back != *bytes) {
            compressed = brotli_compress(*bytes, quality);
            if (!compressed)
                return fail(compressed.error() + ": " + asset.key);
            back = brotli_decompress(*compressed, asset.size);
            if (!back || *back != *bytes)
                return fail("brotli round trip changed " + asset.key);
        }
        if (asset.is_script)
            asset.script_hash = script_source_hash(*back);
        asset.compressed = std::move(*compressed);
        if (asset.content_type == "text/html") {
            for (auto const& script : inline_scripts(*back))
                asset.inline_script_hashes.push_back(script_source_hash(script));
        }
        assets.push_back(std::move(asset));
    }

    std::vector<std::string> keys;
    for (auto const& asset : assets)
        keys.push_back(asset.key);
    auto hash = build_perfect_hash(keys);
    if (!hash)
        return fail(hash.error());
    if (auto written = write_if_changed(*out, generate_asset_source(assets, *hash)); !written)
        return fail(written.error());
    return 0;
}

int run_icon(std::vector<std::string> const& args)
{
    auto png_path = option(args, "--png");
    auto out = option(args, "--out");
    if (!png_path || !out)
        return fail("icon needs --png and --out");
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png_path->c_str()))
        return fail("cannot read the icon " + *png_path + ": " + image.message);
    if (image.width != 32 || image.height != 32) {
        png_image_free(&image);
        return fail("the window icon must be 32 x 32 pixels");
    }
    image.format = PNG_FORMAT_RGBA;
    std::string rgba(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        return fail(std::string("cannot decode the window icon: ") + image.message);
    if (rgba.size() != 4096)
        return fail("the window icon did not decode to 4,096 bytes");
    for (std::size_t alpha = 3; alpha < rgba.size(); alpha += 4) {
        if (static_cast<unsigned char>(rgba[alpha]) != 0xff)
            return fail("every pixel of the window icon must be opaque");
    }
    std::string text = "// Generated by quillmere-embed-assets from " + fs::path(*png_path).filename().string()
        + ". Do not edit.\n#include \"context/window_icon.h\"\n\nnamespace quillmere::context {\nnamespace {\n\n"
          "constexpr char kRgba[] =\n";
    append_literal(text, rgba);
    text += ";\n\n}\n\nstd::span<unsigned char const, kWindowIconBytes> default_window_icon_rgba()\n{\n"
            "    static_assert(sizeof(kRgba) == kWindowIconBytes + 1);\n"
            "    return std::span<unsigned char const, kWindowIconBytes>(\n"
            "        reinterpret_cast<unsigned char const*>(kRgba), kWindowIconBytes);\n}\n\n}\n";
    if (auto written = write_if_changed(*out, text); !written)
        return fail(written.error());
    return 0;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return fail("usage: quillmere-embed-assets assets|icon ...");
    std::string mode = args.front();
    args.erase(args.begin());
    if (mode == "assets")
        return run_assets(args);
    if (mode == "icon")
        return run_icon(args);
    return fail("unknown mode " + mode);
}
