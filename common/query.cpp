/*
 * Writes values into a query and reads them back out. Encoding works byte by byte, while reading
 * splits the text at '&' and '=' first and decodes only the value it found, so an encoded
 * separator stays part of its value. Keys are compared as they stand, without decoding.
 */
#include "common/query.h"
#include "common/text.h"

namespace quillmere::common {

std::string percent_encode(std::string_view value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Unsigned, so bytes from 0x80 up give a table index of 0 to 15: 0xE9 becomes "%E9".
    for (unsigned char byte : value) {
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(byte));
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> query_value(std::string_view target, std::string_view key)
{
    auto question = target.find('?');
    auto rest = question == std::string_view::npos ? target : target.substr(question + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        auto equals = pair.find('=');
        // A pair without '=' is passed over even if its text equals the key; the first match wins,
        // and "a=" gives an empty value, not nullopt.
        if (equals == std::string_view::npos || pair.substr(0, equals) != key)
            continue;
        auto encoded = pair.substr(equals + 1);
        std::string value;
        value.reserve(encoded.size());
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            // The bound needs two characters after the '%': "%41" passes with 0 + 2 < 3 and gives
            // "A", while "%4" is kept as written. A '+' isn't turned into a space.
            if (encoded[i] == '%' && i + 2 < encoded.size()) {
                if (auto byte = hex_decode(encoded.substr(i + 1, 2))) {
                    value += *byte;
                    i += 2;
                    continue;
                }
            }
            value += encoded[i];
        }
        return value;
    }
    return std::nullopt;
}

}
