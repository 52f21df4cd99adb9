#include "provision/release_record.h"
#include "provision/release_settings.h"
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <curl/curl.h>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <sodium.h>

namespace quillmere::provision {

namespace {

using Clock = std::chrono::steady_clock;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// ---- fetch -------------------------------------------------------------

char const* canonical_reason(long code)
{
    switch (code) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
    }
}

struct Exchange {
    long status { 0 };
    std::string reason; // as the server wrote it
    std::string charset;
    bool head_done { false };
    bool refused_status { false };
    bool oversize { false };
    Clock::time_point head_done_at {};
    std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& x = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    auto text = common::trim(line);
    if (text.starts_with("HTTP/")) {
        // A new response head (after an interim 1xx): "HTTP/1.1 404 Not Found".
        x.status = 0;
        x.reason.clear();
        x.charset.clear();
        auto first = text.find(' ');
        if (first != std::string_view::npos) {
            auto rest = text.substr(first + 1);
            auto second = rest.find(' ');
            auto code = rest.substr(0, second);
            long value = 0;
            auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
            x.status = ec == std::errc() && end == code.data() + code.size() ? value : 0;
            if (second != std::string_view::npos)
                x.reason = std::string(common::trim(rest.substr(second + 1)));
        }
    } else if (text.empty()) {
        if (x.status >= 100 && x.status < 200)
            return size * count;
        x.head_done = true;
        x.head_done_at = Clock::now();
        if (x.status < 200 || x.status > 299) {
            // Nothing of an error answer's body is wanted.
            x.refused_status = true;
            return 0;
        }
    } else {
        auto lower = common::to_lower_ascii(text);
        if (lower.starts_with("content-type:")) {
            auto at = lower.find("charset=");
            if (at != std::string::npos) {
                auto value = std::string_view(lower).substr(at + 8);
                value = value.substr(0, value.find(';'));
                value = common::trim(value);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                x.charset = std::string(value);
            }
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& x = *static_cast<Exchange*>(user);
    auto n = size * count;
    if (x.body.size() + n > kMaxReleaseRecordBytes) {
        x.oversize = true;
        return 0;
    }
    x.body.append(data, n);
    return n;
}

// The body as UTF-8 text: decoded from the named character set when there
// is one other than UTF-8, malformed sequences replaced.
std::string body_text(std::string const& bytes, std::string const& charset)
{
    if (charset.empty() || charset == "utf-8" || charset == "utf8")
        return common::replace_invalid_utf8(bytes);
    iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return common::replace_invalid_utf8(bytes);
    std::string out;
    std::string in = bytes;
    char* src = in.data();
    std::size_t left = in.size();
    char buffer[4096];
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        auto done = ::iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, dst - buffer);
        if (done == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // A byte the character set does not know: one replacement, go on.
            out += "\xEF\xBF\xBD";
            ++src;
            --left;
        }
    }
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer, dst - buffer);
    ::iconv_close(cd);
    return common::replace_invalid_utf8(out);
}

std::string timed_out(std::chrono::milliseconds limit, std::size_t received)
{
    return "operation timed out after " + std::to_string(limit.count()) + " milliseconds with "
           + std::to_string(received) + " bytes received";
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}

std::expected<std::string, std::string> fetch_public_manifest(std::string const& address, FetchLimits limits)
{
    // The process-wide TLS set-up: the first caller installs it, later
    // callers find it there.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        return std::unexpected(std::string("prepare release record request: could not create an HTTPS client"));
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
    if (!headers)
        return std::unexpected(std::string("prepare release record request: could not create the request headers"));

    Exchange x;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.response.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    if (auto ca = release_ca_file(); !ca.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());

    if (auto added = curl_multi_add_handle(multi.get(), h); added != CURLM_OK)
        return std::unexpected("prepare release record request: " + std::string(curl_multi_strerror(added)));
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach { multi.get(), h };

    auto const started = Clock::now();
    std::optional<CURLcode> result;
    while (!result) {
        int running = 0;
        if (auto step = curl_multi_perform(multi.get(), &running); step != CURLM_OK)
            return std::unexpected("read official release record: " + std::string(curl_multi_strerror(step)));
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        if (result)
            break;
        // Two limits: one until the response head is in, one more for the body.
        auto now = Clock::now();
        Clock::time_point deadline = x.head_done ? x.head_done_at + limits.body : started + limits.response;
        if (now >= deadline) {
            if (x.head_done)
                return std::unexpected("read official release record body: " + timed_out(limits.body, x.body.size()));
            return std::unexpected("read official release record: " + timed_out(limits.response, 0));
        }
        auto wait = std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - now);
        curl_multi_poll(multi.get(), nullptr, 0,
                        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()), nullptr);
    }

    if (x.refused_status) {
        std::string text = "official release record returned HTTP " + std::to_string(x.status);
        if (auto reason = canonical_reason(x.status))
            text += std::string(" ") + reason;
        else if (!x.reason.empty())
            text += " " + x.reason;
        return std::unexpected(text);
    }
    if (x.oversize)
        return std::unexpected("read official release record body: the body is larger than "
                               + std::to_string(kMaxReleaseRecordBytes) + " bytes");
    if (*result != CURLE_OK) {
        std::string why = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(*result));
        if (x.head_done)
            return std::unexpected("read official release record body: " + why);
        return std::unexpected("read official release record: " + why);
    }
    return body_text(x.body, x.charset);
}

// ---- signature ---------------------------------------------------------

std::string signed_manifest_message(std::string_view text)
{
    std::string const whole(text);
    auto key = text.find("\"signature\"");
    if (key == std::string_view::npos)
        return whole;
    auto colon = text.find(':', key + 11);
    if (colon == std::string_view::npos)
        return whole;
    auto open = colon + 1;
    while (open < text.size() && is_space(text[open]))
        ++open;
    if (open >= text.size() || text[open] != '"')
        return whole;
    auto close = text.find('"', open + 1);
    if (close == std::string_view::npos)
        return whole;

    auto prefix = text.substr(0, key);
    auto suffix = text.substr(close + 1);
    auto trimmed = prefix;
    while (!trimmed.empty() && is_space(trimmed.back()))
        trimmed.remove_suffix(1);
    bool comma_before = !trimmed.empty() && trimmed.back() == ',';
    if (comma_before) {
        prefix = trimmed.substr(0, trimmed.size() - 1);
    } else {
        auto rest = suffix;
        while (!rest.empty() && is_space(rest.front()))
            rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == ',')
            suffix = rest.substr(1);
    }
    return std::string(prefix) + std::string(suffix);
}

std::string classify_manifest_signature(std::string_view text, std::string_view public_key_hex)
{
    auto parsed = common::parse_json(text);
    if (!parsed)
        return "unverified";
    if (!parsed->is_object())
        return "absent";
    auto member = parsed->find("signature");
    if (member == parsed->end() || !member->is_string())
        return "absent";
    auto signature_text = common::trim(member->get_ref<std::string const&>());
    if (signature_text.empty())
        return "absent";
    auto signature = common::hex_decode(signature_text);
    if (!signature || signature->size() != crypto_sign_BYTES)
        return "unverified";

    auto message = signed_manifest_message(text);

    auto key = common::hex_decode(common::trim(public_key_hex));
    if (!key)
        return "unverified";
    // The DER form is the fixed SubjectPublicKeyInfo header of an Ed25519 key
    // followed by the key; 44 bytes under any other header are some other key.
    constexpr std::string_view kEd25519DerHeader { "\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12 };
    if (key->size() == kEd25519DerHeader.size() + crypto_sign_PUBLICKEYBYTES) {
        if (!key->starts_with(kEd25519DerHeader))
            return "unverified";
        *key = key->substr(kEd25519DerHeader.size());
    }
    if (key->size() != crypto_sign_PUBLICKEYBYTES)
        return "unverified";

    if (sodium_init() < 0)
        return "unverified";
    bool good = crypto_sign_verify_detached(reinterpret_cast<unsigned char const*>(signature->data()),
                                            reinterpret_cast<unsigned char const*>(message.data()), message.size(),
                                            reinterpret_cast<unsigned char const*>(key->data()))
                == 0;
    return good ? "verified" : "unverified";
}

std::string classify_manifest_signature(std::string_view text)
{
    return classify_manifest_signature(text, release_public_key());
}

// ---- official daemon entries -------------------------------------------

namespace {

std::optional<std::string> trimmed_string(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    auto text = common::trim(found->get_ref<std::string const&>());
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

Json const* object_member(Json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    if (found == object.end() || !found->is_object())
        return nullptr;
    return &*found;
}

std::optional<OfficialBundledAgentd> official_entry(Json const& candidate)
{
    if (!candidate.is_object())
        return std::nullopt;
    if (auto present = candidate.find("present"); present != candidate.end() && present->is_boolean()
                                                  && !present->get<bool>())
        return std::nullopt;
    auto sha = trimmed_string(candidate, "sha256");
    if (!sha)
        return std::nullopt;
    *sha = common::to_lower_ascii(*sha);
    if (sha->size() != 64 || !common::is_hex(*sha))
        return std::nullopt;
    auto version = trimmed_string(candidate, "version");
    if (!version)
        return std::nullopt;
    auto revision = trimmed_string(candidate, "embedded_git_sha");
    if (!revision)
        revision = trimmed_string(candidate, "full_source_sha");
    if (revision) {
        *revision = common::to_lower_ascii(*revision);
        // A malformed revision disqualifies the entry rather than being dropped.
        if (revision->size() < 7 || revision->size() > 40 || !common::is_hex(*revision))
            return std::nullopt;
    }
    return OfficialBundledAgentd { std::move(*version), std::move(*sha), std::move(revision) };
}

}

OfficialRows bundled_agentd_rows_from_record(Json const& record)
{
    OfficialRows rows;
    rows.kind = OfficialRows::Kind::Rows;
    auto downloads = object_member(record, "desktop_downloads");
    auto desktop = downloads ? object_member(*downloads, "desktop") : nullptr;
    if (!desktop)
        return rows;
    rows.desktop_version = trimmed_string(*desktop, "version");

    auto platforms = object_member(*desktop, "platforms");
    auto platform = platforms ? object_member(*platforms, std::string(kReleasePlatformKey).c_str()) : nullptr;
    if (!platform)
        return rows;
    std::vector<Json const*> candidates;
    if (auto own = platform->find("bundled_agentd"); own != platform->end())
        candidates.push_back(&*own);
    if (auto packages = platform->find("packages"); packages != platform->end() && packages->is_object())
        for (auto const& [name, package] : packages->items())
            if (package.is_object())
                if (auto nested = package.find("bundled_agentd"); nested != package.end())
                    candidates.push_back(&*nested);

    for (auto const* candidate : candidates) {
        auto entry = official_entry(*candidate);
        if (entry && std::ranges::find(rows.entries, *entry) == rows.entries.end())
            rows.entries.push_back(std::move(*entry));
    }
    return rows;
}

OfficialRows official_bundled_agentd_rows(FetchLimits limits)
{
    OfficialRows rows;
    auto text = fetch_public_manifest(release_record_address(), limits);
    if (!text) {
        rows.kind = OfficialRows::Kind::Unreachable;
        rows.error = text.error();
        return rows;
    }
    if (classify_manifest_signature(*text) != "verified")
        return rows;
    auto record = common::parse_json(*text);
    if (!record)
        return rows;
    return bundled_agentd_rows_from_record(*record);
}

}
