#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kDownloadsFolderName = ".brenmoor-downloads";
inline constexpr std::string_view kInvalidDownloadsFolderMessage = "Carpeta de descarga inválida";
inline constexpr std::string_view kNotEnoughSpaceMessage =
    "No hay espacio suficiente para descargar la actualización";
// Room kept free on the volume beyond what the update itself needs.
inline constexpr std::uint64_t kFreeSpaceMargin = 16'777'216;

struct Preparation {
    std::uint64_t total_bytes = 0;   // bytes of the fetch list's regular files
    bool use_package = false;        // a first installation from the full package
    std::uint64_t space_needed = 0;  // bytes still to be written to the volume, saturating
    // The volume also has room for what the deltas write beside the files they rebuild.
    bool room_for_deltas = false;
};

struct DownloadSize {
    std::uint64_t bytes = 0;  // still to download: what earlier runs left is not counted
    bool package = false;     // the full package, as prepare_update would choose it
};

// What fetching the list would download, changing nothing.
Result<DownloadSize> download_size(platform::FileSystem& fs, const platform::Path& client_dir,
                                   const metadata::Manifest& served, bool build_recorded,
                                   const std::vector<metadata::FileEntry>& fetch_list);

// Sizes the update, creates the downloads folder and makes sure the volume has room. Entries
// with an older copy in `delta_copies` (by position; it may be empty) may come as deltas, which
// need room for their index and fetched chunks too; when only that does not fit, the update
// goes ahead with room_for_deltas false, fetching every file whole.
Result<Preparation> prepare_update(
    platform::FileSystem& fs, const platform::Path& client_dir, const metadata::Manifest& served,
    bool build_recorded, const std::vector<metadata::FileEntry>& fetch_list,
    std::span<const std::optional<platform::Path>> delta_copies = {});

// The same test of room for fetching the list object by object, for when a prepared package
// turns out to be missing from the server.
Status check_space_for_objects(platform::FileSystem& fs, const platform::Path& client_dir,
                               const std::vector<metadata::FileEntry>& fetch_list,
                               std::uint64_t total_bytes);

}  // namespace brenmoor::updater
