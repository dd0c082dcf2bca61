#pragma once

// Keeping a TUF repository's root: create one, stage a new version (new keys for any role, a
// renewal), collect one key holder's signatures at a time, and publish it once the current
// root's threshold and its own are met; and re-sign the timestamp alone. Each returns its
// report: what it did, and every role's version, expiry and signers.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "tools/publish/tuf_repository.hpp"

namespace brenmoor::publish {

// A role's keys and threshold in a new root; empty keys keep the role's current ones.
struct RoleChange {
    std::vector<trust::MetadataKey> keys;
    std::optional<std::uint64_t> threshold;
};

struct RootRequest {
    platform::Path server_dir;
    std::map<std::string, RoleChange, std::less<>> roles;  // by role name
    // Days each role's versions last from the new root on; unset ones stay as they were.
    std::optional<std::uint64_t> root_days, targets_days, snapshot_days, timestamp_days;
    trust::UnixTime now = 0;
};

// Stages root version 1 of a new repository: every role needs its keys.
Result<std::string> create_repository(platform::FileSystem& fs, const RootRequest& request);
// Stages the next root version from the served one with the request's changes.
Result<std::string> stage_root(platform::FileSystem& fs, const RootRequest& request);
// Adds the signatures of the keys to the staged root; each must be a root key of the staged
// root or of the served one.
Result<std::string> sign_staged_root(platform::FileSystem& fs, const platform::Path& server_dir,
                                     const SigningKeys& keys);
// Publishes the staged root once signed by the thresholds of the served root and its own,
// with the roles whose keys it changes (all of them for a new repository) signed anew by
// `keys`: so no client meets a root that its served metadata does not verify against.
Result<std::string> publish_staged_root(platform::FileSystem& fs, const platform::Path& server_dir,
                                        const SigningKeys& keys, trust::UnixTime now);
// Signs a new timestamp for the served snapshot.
Result<std::string> refresh_timestamp(platform::FileSystem& fs, const platform::Path& server_dir,
                                      const SigningKeys& keys, trust::UnixTime now);

}  // namespace brenmoor::publish
