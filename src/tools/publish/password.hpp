#pragma once

#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::publish {

inline constexpr std::string_view kPasswordVariable = "BRENMOOR_SIGN_PASSWORD";

// The secret key's password: BRENMOOR_SIGN_PASSWORD when it is set, else asked on the
// terminal without echo (twice, when `confirm`, for a new key). Never a command-line
// argument, which other users of the machine could read.
Result<std::string> signing_password(bool confirm);

}  // namespace brenmoor::publish
