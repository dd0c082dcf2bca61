#pragma once

// The client workflow of TUF 1.0: refresh the top-level metadata (the root chain, timestamp,
// snapshot, targets), find a target through the delegations, and download it checked. Trusted
// metadata lives in a MetadataFolder; every byte comes through a Fetcher.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "trust/fetcher.hpp"
#include "trust/metadata_folder.hpp"
#include "trust/role_metadata.hpp"
#include "trust/trusted_metadata.hpp"

namespace brenmoor::trust {

class TufClient {
  public:
    // Loads the folder's root.json, which must be signed by its own threshold. `metadata_url`
    // is the folder of the repository's metadata; `now` the time expiry is judged at.
    static Result<TufClient> open(MetadataFolder& folder, Fetcher& fetcher,
                                  std::string metadata_url, UnixTime now);

    // Updates root, timestamp, snapshot and targets as far as they verify; each verified file
    // is stored before the next is fetched.
    Status refresh();

    // The description of `path` from the first role that lists it in the pre-order search of
    // the delegations (refreshing first if that has not happened); none when no role does.
    Result<std::optional<TargetFile>> find_target(std::string_view path);

    // Where the target is served: below `target_base_url`, its name prefixed with a hash
    // when the repository uses consistent snapshots.
    std::string target_url(std::string_view target_base_url, std::string_view path,
                           const TargetFile& file) const;
    // The target's bytes, at most its length and checked against its hashes.
    Result<std::string> download_target(std::string_view target_base_url, std::string_view path,
                                        const TargetFile& file);

    const TrustedMetadata& trusted() const { return trusted_; }

  private:
    TufClient(MetadataFolder& folder, Fetcher& fetcher, std::string metadata_url,
              TrustedMetadata trusted)
        : folder_(&folder),
          fetcher_(&fetcher),
          metadata_url_(std::move(metadata_url)),
          trusted_(std::move(trusted)) {}

    Status load_root();
    Status load_timestamp();
    Status load_snapshot();
    Result<const Targets*> load_targets(const std::string& role, const std::string& delegator);
    std::string metadata_file_url(std::string_view role,
                                  std::optional<std::uint64_t> version) const;

    MetadataFolder* folder_;
    Fetcher* fetcher_;
    std::string metadata_url_;
    TrustedMetadata trusted_;
    bool refreshed_ = false;
};

}  // namespace brenmoor::trust
