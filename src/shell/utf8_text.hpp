#pragma once

#include <string>
#include <string_view>

namespace brenmoor::shell {

bool is_valid_utf8(std::string_view text);

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// True when every code point of the (valid UTF-8) text is Unicode white space.
bool is_blank(std::string_view text);

}  // namespace brenmoor::shell
