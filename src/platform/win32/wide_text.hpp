#pragma once

#include <string>
#include <string_view>

namespace brenmoor::platform {

// UTF-8 at the seam, UTF-16 towards Windows. Invalid input turns into U+FFFD either way.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace brenmoor::platform
