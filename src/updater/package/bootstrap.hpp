#pragma once

#include <stop_token>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/parallel_work.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

// Whether install_bootstrap takes a package entry of this name for the manifest file of the
// same path; it is not when the launcher's own files pass it over or a leading
// "BrenmoorGarden/" comes off it.
bool package_entry_keeps_its_name(std::string_view name);

// Extracts every manifest file from the verified full package into the staging folder, the
// file at manifest position k as staged file k, each checked by size and SHA-256 on the way.
// The package must hold the manifest files (optionally under "BrenmoorGarden/"), at most 64
// other entries, and nothing but the manifest files and the launcher's own passed-over files.
// What is staged before a failure is left to the caller's clean-up. Files are extracted on up
// to `threads` threads; the result, the staged files and the reports are those of one.
Status install_bootstrap(platform::FileSystem& fs, const platform::Path& package_file,
                         const platform::Path& staging_dir,
                         const std::vector<metadata::FileEntry>& manifest_files,
                         std::stop_token stop, const ProgressSink& progress,
                         std::size_t threads = kMaxWorkThreads);

}  // namespace brenmoor::updater
