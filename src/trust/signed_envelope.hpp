#pragma once

// A metadata file as it travels: {"signatures": [...], "signed": {...}}, and the check that
// enough distinct keys of a role signed its canonical form.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "trust/json_tree.hpp"
#include "trust/role_metadata.hpp"

namespace brenmoor::trust {

struct Signature {
    std::string keyid;
    std::string sig;  // hex
};

struct SignedEnvelope {
    JsonNode signed_part;
    std::string canonical_signed;       // what the signatures cover
    std::vector<Signature> signatures;  // keyids unique
};

Result<SignedEnvelope> read_envelope(std::string_view bytes);

// Succeeds when at least `role.threshold` distinct keys among the role's keyids (found in
// `keys`) validly signed; signatures by other keys and unknown keyids are ignored. A key listed
// under several keyids counts once.
Status check_threshold(const SignedEnvelope& envelope, const KeyTable& keys, const RoleKeys& role,
                       std::string_view role_name);

}  // namespace brenmoor::trust
