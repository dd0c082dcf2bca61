#pragma once

#include <string>
#include <string_view>

namespace brenmoor::metadata {

// Inline: the manifest check and the JSON reader call these for every byte of a long list.
inline bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The Unicode lower-case mapping of the whole text (root locale). Invalid UTF-8 sequences map
// to U+FFFD, so two different invalid texts may fold alike; callers validate paths first.
std::string to_unicode_lower(std::string_view utf8);

// Whether the two texts have one lower-case mapping: the one case folding of client paths.
bool same_unicode_lower(std::string_view a, std::string_view b);

// True when the text holds nothing but Unicode white space (the empty text included).
bool is_unicode_blank(std::string_view utf8);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace brenmoor::metadata
