#pragma once

#include <string>
#include <string_view>

namespace brenmoor::platform {

// The pipe through which later launchers reach the first one that claimed the private folder
// `folder` (an extended path). Pipes share one namespace on the whole machine, so the name
// carries a digest of the folder, which is a user's own.
std::wstring instance_pipe_name(const std::wstring& folder);

}  // namespace brenmoor::platform
