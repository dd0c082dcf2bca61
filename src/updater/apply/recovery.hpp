#pragma once

#include <string_view>

#include "platform/file_system.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kInvalidStagingMessage = "Carpeta temporal inválida";

// Staged files and backups move through the staging folder's "files" and "backup": each must
// be absent or a folder of its own, never a link that would send them elsewhere.
Status check_staging_subfolders(platform::FileSystem& fs, const platform::Path& staging);

// Rolls back an apply that did not commit, or removes a staging folder without a journal.
// Safe to repeat: each step leaves the restored state or the state it found.
Status recover_pending_update(platform::FileSystem& fs, const platform::Path& client_dir);

}  // namespace brenmoor::updater
