#pragma once

#include <optional>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/scan/client_guard.hpp"

namespace brenmoor::updater {

// The older copy that each entry of the fetch list may come as a delta from: the regular file
// at the entry's path, when the entry has a chunk index and the recorded build (nullptr when
// there is none) had a file there, or in a repair, which holds the damaged file. Nothing for
// any other entry, or where the path cannot be taken safely: that file is fetched whole.
std::vector<std::optional<platform::Path>> find_delta_copies(
    platform::FileSystem& fs, const platform::Path& client_dir,
    const std::vector<metadata::FileEntry>& fetch_list,
    const std::vector<metadata::FileEntry>* recorded_files, bool repair, CheckedFolders& checked);

}  // namespace brenmoor::updater
