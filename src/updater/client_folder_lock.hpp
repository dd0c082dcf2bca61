#pragma once

#include <string_view>

#include "platform/file_system.hpp"
#include "platform/install_lock.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kLockFileName = ".brenmoor.lock";
inline constexpr std::string_view kLinkedClientFolderMessage =
    "La carpeta del cliente no puede ser un enlace";
inline constexpr std::string_view kLinkedLockMessage = "Lock inválido";
inline constexpr std::string_view kLockHeldMessage =
    "El juego o una actualización ya están en ejecución";

using InstallLock = platform::InstallLock;

// Claims the client folder for one actor across every launcher process, without waiting.
// Creates the folder (and its parents) when missing; refuses a linked folder or lock file.
Result<InstallLock> acquire_install_lock(platform::FileSystem& fs,
                                         const platform::Path& client_dir);

}  // namespace brenmoor::updater
