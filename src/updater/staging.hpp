#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

// Names inside the staging folder, where an update waits until it is applied.
namespace brenmoor::updater {

inline constexpr std::string_view kStagingFolderName = ".brenmoor-update";
inline constexpr std::string_view kStagedFilesFolderName = "files";
inline constexpr std::string_view kBackupFolderName = "backup";
inline constexpr std::string_view kJournalName = "journal.json";
inline constexpr std::string_view kJournalTempName = "journal.tmp";

inline platform::Path staging_folder(const platform::Path& client_dir) {
    return client_dir / kStagingFolderName;
}

// Staged file n: the new content for operation n.
inline platform::Path staged_file(const platform::Path& staging_dir, std::size_t n) {
    return staging_dir / kStagedFilesFolderName / std::to_string(n);
}

// Backup n: what stood at the path of operation n before the apply moved it aside.
inline platform::Path backup_file(const platform::Path& staging_dir, std::size_t n) {
    return staging_dir / kBackupFolderName / std::to_string(n);
}

}  // namespace brenmoor::updater
