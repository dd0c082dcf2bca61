#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_time.hpp"

namespace brenmoor::shell {

// Before the day the build was last checked against the server: "…desde el 3 de enero".
inline constexpr std::string_view kUncheckedSincePrefix = ". Sin comprobar desde el ";

// The run's sentence, then when the build was last checked: "Sin conexión: puedes jugar la
// versión instalada. Sin comprobar desde el 3 de enero", with the year ("… de enero de 2025")
// when it is not today's; the sentence alone when the folder was never checked.
std::string offline_detail(std::string_view sentence, std::optional<platform::LocalDate> checked,
                           platform::LocalDate today);

// The same for a moment in seconds since 1970, in this machine's time zone and clock.
std::string offline_detail(std::string_view sentence, std::optional<std::uint64_t> checked);

}  // namespace brenmoor::shell
