#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::app {

struct TufRoot {
    std::string bytes;
    std::uint64_t version = 0;
    bool from_environment = false;
};

// The root of BRENMOOR_TUF_ROOT when it is set and not empty, else the built-in one; nothing
// without either. A root that cannot be read or does not verify as a root signed by its own
// threshold fails, so that every run refuses to start rather than run unchecked.
Result<std::optional<TufRoot>> resolve_tuf_root(const SettingsEnvironment& env,
                                                platform::FileSystem& fs,
                                                std::string_view built_in);
Result<std::optional<TufRoot>> resolve_tuf_root(const SettingsEnvironment& env,
                                                platform::FileSystem& fs);

}  // namespace brenmoor::app
