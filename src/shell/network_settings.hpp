#pragma once

#include <string_view>

#include "shell/settings.hpp"
#include "updater/http_client.hpp"

namespace brenmoor::shell {

inline constexpr std::string_view kRetriesVariable = "BRENMOOR_RETRIES";
inline constexpr std::string_view kStallSecondsVariable = "BRENMOOR_STALL_SECONDS";
inline constexpr int kMinStallSeconds = 5;
inline constexpr int kMaxStallSeconds = 1800;

// The run's HTTP settings from the environment: BRENMOOR_RETRIES (0 to 10, default 5) and
// BRENMOOR_STALL_SECONDS (5 to 1800, default 60). A number outside its range counts as the
// nearest end of it; a value that is not a plain decimal number is ignored.
updater::ClientSettings resolve_client_settings(const SettingsEnvironment& env);

}  // namespace brenmoor::shell
