#pragma once

// Which delegated roles a target path goes to: by path patterns (shell-style, segment by
// segment), by prefixes of the path's SHA-256, or by the bin of succinct roles.

#include <string>
#include <string_view>
#include <vector>

#include "trust/role_metadata.hpp"

namespace brenmoor::trust {

// "a/*.txt" against "a/b.txt": as many segments on both sides, each matched with `*`, `?` and
// `[...]` (`[!...]` for the complement); nothing matches across a slash.
bool matches_path_pattern(std::string_view pattern, std::string_view path);

bool is_delegated_path(const DelegatedRole& role, std::string_view path);

// "<prefix>-<bin in hex>", the hex as wide as the largest bin needs.
std::string succinct_bin_for(const SuccinctRoles& roles, std::string_view path);
bool is_succinct_bin(const SuccinctRoles& roles, std::string_view name);

struct RoleForTarget {
    std::string name;
    bool terminating = false;
};

// The roles of `delegations` that may list `path`, in the order they are given.
std::vector<RoleForTarget> roles_for_target(const Delegations& delegations, std::string_view path);

}  // namespace brenmoor::trust
