#pragma once

// The hashes TUF metadata names files by: sha256 and sha512, in lower-case hex.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::trust {

// Algorithm name to hex digest, as a metadata file lists them.
using Hashes = std::map<std::string, std::string>;

// The lower-case hex digest, or none for an algorithm this client does not know.
std::optional<std::string> hex_digest(std::string_view algorithm, std::string_view bytes);

// Every listed hash must be of a known algorithm and match, and the length when given; `what`
// names the file in the failure.
Status check_length_and_hashes(std::string_view bytes, std::optional<std::uint64_t> length,
                               const Hashes& hashes, std::string_view what);

}  // namespace brenmoor::trust
