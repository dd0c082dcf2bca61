#pragma once

#include <string_view>

#include "platform/file_system.hpp"
#include "platform/install_lock.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"
#include "shell/event_proxy.hpp"

namespace brenmoor::shell {

inline constexpr std::string_view kLaunchFailedPrefix = "No se pudo abrir Tandril: ";
inline constexpr std::string_view kClientEndedPrefix = "Tandril terminó con ";

// Takes the install lock, starts the profile's client executable in the canonical game folder
// and hands both to a monitor thread. On failure nothing is left running and the lock is free.
// A monitor thread that cannot start is a fatal stop.
Status launch_client(platform::FileSystem& fs, const platform::Path& game_dir,
                     const EventProxyPtr& proxy);

// The monitor's body: waits for the client, releases the lock, then posts GameExited (with
// no message for exit code 0), so the lock is already free when the shell shows "ready".
void watch_client(platform::Process process, EventProxyPtr proxy, platform::InstallLock lock);

}  // namespace brenmoor::shell
