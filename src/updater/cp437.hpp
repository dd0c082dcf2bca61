#pragma once

#include <string>
#include <string_view>

namespace brenmoor::updater {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes read as IBM code page 437, the encoding ZIP names have when they are not UTF-8,
// written as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace brenmoor::updater
