#pragma once

#include <string_view>

namespace brenmoor::platform {

// The version of this build of the launcher and its tools, set by the build.
inline constexpr std::string_view kVersion = BRENMOOR_VERSION;

}  // namespace brenmoor::platform
