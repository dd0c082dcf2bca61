#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kFolderAtFilePathMessage =
    "Un directorio ocupa la ruta de un archivo";
inline constexpr std::string_view kFolderReplacedFileMessage =
    "Un directorio reemplazó un archivo administrado";
inline constexpr std::string_view kRecoveryPendingSeparator = "; recuperación pendiente: ";
inline constexpr std::string_view kUpdateCleanupDeferredPrefix = "update cleanup deferred: ";

// Moves every staged file of the fetch list into place, removes the files the served build
// drops and writes the new installed record, all under one journal whose deletion is the
// commit. A failure after the journal exists rolls everything back at once.
Status apply_update(platform::FileSystem& fs, const platform::Path& client_dir,
                    const std::vector<metadata::FileEntry>& fetch_list,
                    const std::optional<metadata::Manifest>& recorded,
                    const metadata::Manifest& served);

}  // namespace brenmoor::updater
