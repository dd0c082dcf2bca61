#pragma once

// Canonical JSON as TUF signs it (the OLPC form): object keys sorted, no white space, in strings
// only the backslash and the quote escaped, integers only.

#include <string>

#include "platform/result.hpp"
#include "trust/json_tree.hpp"

namespace brenmoor::trust {

// Fails for a number with a fraction or an exponent, which the form cannot hold.
Result<std::string> canonical_json(const JsonNode& node);

}  // namespace brenmoor::trust
