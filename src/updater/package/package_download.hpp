#pragma once

#include <stop_token>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/net/download_sources.hpp"
#include "updater/net/http_client.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kPackageEntryPath = "Paquete inicial";
inline constexpr std::string_view kPackageProgressDetail = "Descargando instalación inicial";

enum class PackageDownload {
    ready,                 // the verified package file lies in the downloads folder
    fall_back_to_objects,  // the server has no such package: fetch every file on its own
};

// The package file in the downloads folder: its digest followed by ".zip".
platform::Path package_file(const platform::Path& downloads_dir, const metadata::Package& package);

// Checks the package record again, then downloads and verifies the package into the downloads
// folder, reporting download progress. A package the server answers with 404, while the
// run is not being stopped, is not an error: the caller falls back to single objects.
Result<PackageDownload> download_package(platform::FileSystem& fs, HttpClient& client,
                                         DownloadSources& sources, const metadata::Package& package,
                                         const platform::Path& downloads_dir, std::stop_token stop,
                                         const ProgressSink& progress);

}  // namespace brenmoor::updater
