#pragma once

#include <string>
#include <string_view>

namespace brenmoor::metadata {

// The Unicode lower-case mapping of the whole text (root locale). Invalid UTF-8 sequences map
// to U+FFFD, so two different invalid texts may fold alike; callers validate paths first.
std::string to_unicode_lower(std::string_view utf8);

// True when the text holds nothing but Unicode white space (the empty text included).
bool is_unicode_blank(std::string_view utf8);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace brenmoor::metadata
