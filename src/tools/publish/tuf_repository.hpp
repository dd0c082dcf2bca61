#pragma once

// The TUF repository a server tree may hold beside the manifests, for launchers that trust a
// TUF root:
//   tuf/N.root.json          every root, so clients can follow the chain of rotations
//   tuf/root.json            the newest root, to build launchers with or to start a client
//   tuf/N.targets.json, tuf/N.snapshot.json   consistent snapshots
//   tuf/timestamp.json
//   targets/v1/<platform>/<sha256>.manifest.json   the manifests, as targets named
//                            "v1/<platform>/manifest.json" below the base URL ".../targets/"
//   tuf-publisher/           the publisher's own: expiry periods and a root being signed;
//                            no client reads it
// Roles are signed with private keys given as files; each role takes the keys that its
// entry in the root lists, and needs its threshold of them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "trust/key_signing.hpp"
#include "trust/role_metadata.hpp"
#include "trust/signed_envelope.hpp"

namespace brenmoor::publish {

inline constexpr std::string_view kTufFolder = "tuf";
inline constexpr std::string_view kTargetsFolder = "targets";
inline constexpr std::string_view kPublisherFolder = "tuf-publisher";

// How many days each new version of a role stays valid.
struct ExpiryPeriods {
    std::uint64_t root = 365;
    std::uint64_t targets = 90;
    std::uint64_t snapshot = 7;
    std::uint64_t timestamp = 1;
};

// One role's metadata as served: its signed part, read, and who signed it.
struct ServedRole {
    std::string name;
    std::uint64_t version = 0;
    trust::UnixTime expires = 0;
    std::vector<std::string> signed_by;  // keyids of the valid signatures
    trust::JsonNode signed_part;
    std::string bytes;
    bool signed_now = false;  // by this run
};

struct Repository {
    trust::Root root;
    ExpiryPeriods periods;
    ServedRole root_role;
    ServedRole targets;
    ServedRole snapshot;
    ServedRole timestamp;
};

bool has_repository(platform::FileSystem& fs, const platform::Path& server_dir);

// The served roles, each checked against the root's keys and threshold: a tree whose
// metadata does not verify is not signed on.
Result<Repository> load_repository(platform::FileSystem& fs, const platform::Path& server_dir);

using SigningKeys = std::vector<trust::SigningKey>;

// The role's file signed by those of `keys` that the role lists (their public keys as
// `listed` names them); fails, naming the keys it needs, when they are fewer than its
// threshold.
Result<ServedRole> sign_role(std::string_view name, trust::JsonNode signed_part,
                             const trust::RoleKeys& role, const SigningKeys& keys,
                             const trust::KeyTable& listed);

// Fails unless `keys` meet the thresholds of these roles in the root.
Status check_keys_for(const trust::Root& root, const std::vector<std::string_view>& roles,
                      const SigningKeys& keys);

// The signed parts of new versions, from `now` plus the role's period.
// A target to list, by its name and bytes.
struct NewTarget {
    std::string path;
    std::string bytes;
};
trust::JsonNode next_targets(const Repository& repository, const std::vector<NewTarget>& added,
                             trust::UnixTime now);
trust::JsonNode next_snapshot(const Repository& repository, const ServedRole& targets,
                              trust::UnixTime now);
trust::JsonNode next_timestamp(const Repository& repository, const ServedRole& snapshot,
                               trust::UnixTime now);

// A publish's metadata for a new target (a platform's manifest): targets, snapshot and
// timestamp, signed, in the order they must be written.
Result<std::vector<ServedRole>> sign_new_target(const Repository& repository,
                                                const NewTarget& target, const SigningKeys& keys,
                                                trust::UnixTime now);

// `repository` with the roles replaced by those signed anew.
void take_roles(Repository& repository, std::vector<ServedRole> roles);

// One line per role: version, expiry, the keys that signed it and the threshold, and whether
// this run signed it.
std::string describe_repository(const Repository& repository);

// Where a target's bytes are served: targets/<folder>/<sha256>.<name>.
platform::Path target_file(const platform::Path& server_dir, std::string_view target_path,
                           std::string_view target_bytes);

// Writes each role durably: a root as N.root.json and root.json, a targets or snapshot role
// under its versioned name, the timestamp as timestamp.json; in the order given.
Status write_roles(platform::FileSystem& fs, const platform::Path& server_dir,
                   const std::vector<ServedRole>& roles);

// The target name of a platform's manifest.
std::string manifest_target(std::string_view platform);

// Writes a file durably through a temporary sibling, creating its folder.
Status write_durably(platform::FileSystem& fs, const platform::Path& path, std::string_view bytes);

Result<ExpiryPeriods> read_periods(platform::FileSystem& fs, const platform::Path& file);
std::string periods_json(const ExpiryPeriods& periods);

}  // namespace brenmoor::publish
