#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenmoor::text {

// Back to the start of the line and clear it: a progress line is redrawn and cleared with this.
inline constexpr std::string_view kClearLine = "\r\x1b[K";

// The columns a UTF-8 text takes, one per character.
std::size_t columns_of(std::string_view text);

// The text cut to at most `width` columns, between characters, with an ellipsis when cut.
std::string fitted(std::string_view text, std::size_t width);

}  // namespace brenmoor::text
