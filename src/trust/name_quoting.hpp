#pragma once

#include <string>
#include <string_view>

namespace brenmoor::trust {

// Every byte but letters, digits and "-._~" as %XX, so a role or target name becomes one
// segment of a URL and one file name: "../x" reads "..%2Fx".
std::string quote_name(std::string_view name);

// The same for each segment of a slash-separated path, the slashes kept.
std::string quote_path(std::string_view path);

}  // namespace brenmoor::trust
