#pragma once

// The signed part of the four top-level roles and of delegated targets roles, as read from
// their JSON. Fields this client does not know are kept in the tree, where the signature
// covers them, and ignored here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "trust/digest.hpp"
#include "trust/json_tree.hpp"
#include "trust/key_verification.hpp"
#include "trust/utc_time.hpp"

namespace brenmoor::trust {

inline constexpr std::string_view kRootRole = "root";
inline constexpr std::string_view kTimestampRole = "timestamp";
inline constexpr std::string_view kSnapshotRole = "snapshot";
inline constexpr std::string_view kTargetsRole = "targets";

bool is_top_level_role(std::string_view name);

struct RoleKeys {
    std::vector<std::string> keyids;  // each once
    std::uint64_t threshold = 1;      // at least 1
    bool operator==(const RoleKeys&) const = default;
};

using KeyTable = std::map<std::string, MetadataKey>;

struct Root {
    std::uint64_t version = 0;
    UnixTime expires = 0;
    bool consistent_snapshot = false;
    KeyTable keys;
    std::map<std::string, RoleKeys, std::less<>> roles;  // the four top-level roles
};

// How a referring role describes a metadata file.
struct MetaFile {
    std::uint64_t version = 0;
    std::optional<std::uint64_t> length;
    Hashes hashes;  // may be empty
};

struct Timestamp {
    std::uint64_t version = 0;
    UnixTime expires = 0;
    MetaFile snapshot;
};

struct Snapshot {
    std::uint64_t version = 0;
    UnixTime expires = 0;
    std::map<std::string, MetaFile, std::less<>> meta;  // "<role>.json" to its description
};

struct TargetFile {
    std::uint64_t length = 0;
    Hashes hashes;  // never empty
};

struct DelegatedRole {
    std::string name;
    RoleKeys keys;
    bool terminating = false;
    // Exactly one of the two is given.
    std::optional<std::vector<std::string>> paths;
    std::optional<std::vector<std::string>> path_hash_prefixes;
};

// Many roles described at once ("bins"): a target goes to the bin named by the first
// `bit_length` bits of the SHA-256 of its path.
struct SuccinctRoles {
    RoleKeys keys;
    unsigned bit_length = 1;  // 1 to 32
    std::string name_prefix;
};

struct Delegations {
    KeyTable keys;
    std::vector<DelegatedRole> roles;       // in the order given; names unique
    std::optional<SuccinctRoles> succinct;  // given in place of roles
};

struct Targets {
    std::uint64_t version = 0;
    UnixTime expires = 0;
    std::map<std::string, TargetFile, std::less<>> targets;
    std::optional<Delegations> delegations;
};

Result<Root> read_root(const JsonNode& signed_part);
Result<Timestamp> read_timestamp(const JsonNode& signed_part);
Result<Snapshot> read_snapshot(const JsonNode& signed_part);
Result<Targets> read_targets(const JsonNode& signed_part);

}  // namespace brenmoor::trust
