#pragma once

#include <string>
#include <string_view>

namespace brenmoor::shell {

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace brenmoor::shell
