#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "metadata/verification_cache.hpp"
#include "platform/file_system.hpp"
#include "updater/download/space_check.hpp"
#include "updater/progress.hpp"
#include "updater/scan/client_guard.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kScanProgressDetail = "Verificando archivos · ";
inline constexpr std::string_view kRegularFileExpectedMessage = "Se esperaba un archivo normal: ";
// The scan reports before every this many entries.
inline constexpr std::size_t kScanProgressStep = 100;

// Compares the client folder with the served manifest, entry by entry, and returns the entries
// whose content must be fetched, in manifest order. Files it confirms by hashing go into the
// cache; folders the guard accepted go into checked. A file or folder of the recorded build
// that stands where the served build needs the other kind is fetched over.
Result<std::vector<metadata::FileEntry>> plan_update(
    platform::FileSystem& fs, const platform::Path& client_dir, const metadata::Manifest& served,
    const std::optional<metadata::Manifest>& recorded, metadata::Cache& cache,
    CheckedFolders& checked, std::stop_token stop, const ProgressSink& progress);

}  // namespace brenmoor::updater
