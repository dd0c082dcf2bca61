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

// Staged files are spread over this many subfolders, so that threads creating them side by
// side do not all wait for one folder.
inline constexpr std::size_t kStagedSubfolders = 64;

// The subfolder that holds staged file n.
inline platform::Path staged_folder(const platform::Path& staging_dir, std::size_t n) {
    return staging_dir / kStagedFilesFolderName / std::to_string(n % kStagedSubfolders);
}

// Staged file n: the new content for operation n.
inline platform::Path staged_file(const platform::Path& staging_dir, std::size_t n) {
    return staged_folder(staging_dir, n) / std::to_string(n);
}

// Makes the subfolders of staged files 0 to count - 1.
inline Status create_staged_folders(platform::FileSystem& fs, const platform::Path& staging_dir,
                                    std::size_t count) {
    for (std::size_t n = 0; n < count && n < kStagedSubfolders; ++n) {
        if (auto created = fs.create_directories(staged_folder(staging_dir, n)); !created)
            return created;
    }
    return {};
}

// Backup n: what stood at the path of operation n before the apply moved it aside.
inline platform::Path backup_file(const platform::Path& staging_dir, std::size_t n) {
    return staging_dir / kBackupFolderName / std::to_string(n);
}

}  // namespace brenmoor::updater
