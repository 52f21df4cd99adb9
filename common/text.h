#pragma once
// Small text and byte helpers with no product meaning.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::common {

std::string_view trim(std::string_view text); // ASCII white space at both ends
// Unicode white space (the White_Space property: ASCII's, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both
// ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// Whether UTF-8 text is nothing but that Unicode white space (or empty).
bool is_blank_unicode(std::string_view text);
// The pieces of UTF-8 text between runs of that Unicode white space, empty
// pieces skipped.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool is_valid_utf8(std::string_view text);
std::string replace_invalid_utf8(std::string_view bytes); // bad bytes become U+FFFD

std::string hex_lower(std::string_view bytes);
// Only hexadecimal digits, either case; with `length`, exactly that many.
bool is_hex(std::string_view text);
bool is_hex(std::string_view text, std::size_t length);
// The bytes of an even-length hexadecimal text (either case); none for an
// odd length or any other character.
std::optional<std::string> hex_decode(std::string_view text);
std::string random_hex(std::size_t byte_count); // operating-system random bytes

std::array<unsigned char, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::expected<std::string, std::string> sha256_file_hex(std::filesystem::path const& path);

std::string base64_encode(std::string_view bytes); // standard alphabet, padded
std::expected<std::string, std::string> base64_decode(std::string_view text);

}
