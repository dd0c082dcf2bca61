#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "updater/net/http_client.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::app {

inline constexpr std::string_view kRetriesVariable = "BRENMOOR_RETRIES";
inline constexpr std::string_view kStallSecondsVariable = "BRENMOOR_STALL_SECONDS";
inline constexpr std::string_view kMaxRateVariable = "BRENMOOR_MAX_RATE";
inline constexpr std::string_view kMinRateVariable = "BRENMOOR_MIN_RATE";
inline constexpr std::string_view kMinRateSecondsVariable = "BRENMOOR_MIN_RATE_SECONDS";
inline constexpr std::string_view kCheckFirstByteVariable = "BRENMOOR_CHECK_FIRST_BYTE_SECONDS";
inline constexpr std::string_view kCheckAttemptsVariable = "BRENMOOR_CHECK_ATTEMPTS";

// The run's HTTP settings from the environment, by the rows of BRENMOOR_RETRIES,
// BRENMOOR_STALL_SECONDS and BRENMOOR_MAX_RATE (bytes per second over all downloads, unset or
// 0 for no limit) in the setting table. A number outside its range counts as the nearest end
// of it; a value that is not a plain decimal number is ignored.
updater::ClientSettings resolve_client_settings(const SettingsEnvironment& env);

// The window's budget for the check a player waits on: BRENMOOR_CHECK_FIRST_BYTE_SECONDS (1 to
// 300, default 10) for the manifest's first byte, BRENMOOR_CHECK_ATTEMPTS (1 to 11, default 2)
// attempts; read as the numbers above are.
updater::CheckBudget resolve_check_budget(const SettingsEnvironment& env);

// Every run setting with its value and where it came from, "BRENMOOR_RETRIES="2"
// (environment), BRENMOOR_STALL_SECONDS=60 (default), …", then the proxy variables that are set;
// URLs without their credentials.
std::string settings_in_force(const SettingsEnvironment& env);

// One line for each run setting that is set but cannot be read, naming the value in force:
// "BRENMOOR_RETRIES=\"many\" cannot be read; in force: 5".
std::vector<std::string> setting_warnings(const SettingsEnvironment& env);

// A byte rate: a decimal number, with a fraction or not, and an optional unit: K, M or G
// (powers of 1024, any case), alone or followed by B or iB, or B alone: "20MB", "1.5M",
// "512k", "2MiB". A fraction of a byte is dropped. Nothing for any other text, or for a rate
// beyond 64 bits.
std::optional<std::uint64_t> parse_byte_rate(std::string_view text);

}  // namespace brenmoor::app
