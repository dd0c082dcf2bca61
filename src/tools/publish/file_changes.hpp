#pragma once

#include <string>
#include <vector>

#include "metadata/manifest.hpp"

namespace brenmoor::publish {

// How the files of one manifest differ from those of the manifest it replaces.
struct FileChanges {
    std::vector<std::string> added;     // in the order of the new manifest
    std::vector<std::string> replaced;  // content, execute flag or link changed
    std::vector<std::string> removed;   // in the order of the old manifest
};

FileChanges compare_files(const std::vector<metadata::FileEntry>& before,
                          const std::vector<metadata::FileEntry>& after);

}  // namespace brenmoor::publish
