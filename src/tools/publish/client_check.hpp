#pragma once

#include <span>
#include <string_view>

#include "platform/profile.hpp"
#include "platform/result.hpp"

namespace brenmoor::publish {

// Refuses a list of published file paths that a launcher, once it installed them, would not
// count as a client of the profile's platform: the executable and the player library as
// files, and the data folder, which only exists when some file lies below it. The message
// names every missing part.
Status check_complete_client(std::span<const std::string_view> file_paths,
                             const platform::Profile& profile);

}  // namespace brenmoor::publish
