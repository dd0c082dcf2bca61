#pragma once

// How the trust floor gets its bytes: whole responses, bounded, from a transport it does not
// know (HTTP in the programs, anything in tests).

#include <cstdint>
#include <string>

#include "platform/result.hpp"

namespace brenmoor::trust {

class Fetcher {
  public:
    virtual ~Fetcher() = default;
    // The body at `url`, failing once more than `limit` bytes arrive. A missing file fails
    // with the system error "not found" (Error::not_found()).
    virtual Result<std::string> fetch(const std::string& url, std::uint64_t limit) = 0;
};

}  // namespace brenmoor::trust
