#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "metadata/verification_cache.hpp"
#include "platform/file_system.hpp"
#include "updater/progress.hpp"
#include "updater/scan/client_guard.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kDownloadsFolderName = ".brenmoor-downloads";
inline constexpr std::string_view kScanProgressDetail = "Verificando archivos · ";
inline constexpr std::string_view kRegularFileExpectedMessage = "Se esperaba un archivo normal: ";
inline constexpr std::string_view kInvalidDownloadsFolderMessage = "Carpeta de descarga inválida";
inline constexpr std::string_view kNotEnoughSpaceMessage =
    "No hay espacio suficiente para descargar la actualización";
// Room kept free on the volume beyond what the update itself needs.
inline constexpr std::uint64_t kFreeSpaceMargin = 16'777'216;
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

struct Preparation {
    std::uint64_t total_bytes = 0;   // bytes of the fetch list's regular files
    bool use_package = false;        // a first installation from the full package
    std::uint64_t space_needed = 0;  // bytes still to be written to the volume, saturating
};

// Sizes the update, creates the downloads folder and makes sure the volume has room.
Result<Preparation> prepare_update(platform::FileSystem& fs, const platform::Path& client_dir,
                                   const metadata::Manifest& served, bool build_recorded,
                                   const std::vector<metadata::FileEntry>& fetch_list);

// The same test of room for fetching the list object by object, for when a prepared package
// turns out to be missing from the server.
Status check_space_for_objects(platform::FileSystem& fs, const platform::Path& client_dir,
                               const std::vector<metadata::FileEntry>& fetch_list,
                               std::uint64_t total_bytes);

}  // namespace brenmoor::updater
