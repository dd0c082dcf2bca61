#pragma once

#include <string_view>

namespace brenmoor::shell {

// The launcher page as the web view receives it: one UTF-8 HTML document with its fonts
// inlined, compiled into the program. The text is followed by a NUL (not part of the
// view), so data() can go straight to C APIs that take a C string.
std::string_view launcher_page_html();

}  // namespace brenmoor::shell
