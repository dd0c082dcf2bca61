#pragma once

// What brenmoor-trust's three commands do, over any file system and fetcher, so tests drive
// them as the program does.

#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "trust/fetcher.hpp"
#include "trust/trusted_metadata.hpp"
#include "trust/utc_time.hpp"

namespace brenmoor::trust_tool {

// Trusts the root file for the metadata folder (created when missing): it must read as a root
// signed by its own threshold; its expiry is judged at the first refresh.
Status init_metadata(platform::FileSystem& fs, const platform::Path& metadata_dir,
                     const platform::Path& root_file);

// Refreshes the folder's metadata from the repository and writes one line per role trusted.
Status refresh_metadata(platform::FileSystem& fs, trust::Fetcher& fetcher,
                        const platform::Path& metadata_dir, const std::string& metadata_url,
                        trust::UnixTime now, std::ostream& out);

struct TargetRequest {
    std::vector<std::string> names;
    std::string base_url;
    platform::Path folder;
};

// Refreshes, then stores each named target in the folder under its quoted name, unless the
// file there already has the length and hashes the metadata gives. Every target is tried;
// the first failure is returned.
Status download_targets(platform::FileSystem& fs, trust::Fetcher& fetcher,
                        const platform::Path& metadata_dir, const std::string& metadata_url,
                        const TargetRequest& request, trust::UnixTime now, std::ostream& out);

// "timestamp  version 7, expires 2030-01-31T12:00:00Z" for every role the metadata holds.
std::string trusted_summary(const trust::TrustedMetadata& trusted);

}  // namespace brenmoor::trust_tool
