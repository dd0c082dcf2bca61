#pragma once

#include <windows.h>

#include <vector>

#include "platform/result.hpp"

namespace brenmoor::platform {

// The user this process runs as, as a SID in a buffer of its own.
Result<std::vector<unsigned char>> current_user_sid();

// Whether the process with this identifier runs as the same user as this one.
Result<bool> runs_as_current_user(DWORD process_id);

// A security descriptor that grants everything to the current user and nothing to anyone
// else (no inherited entries), for a file or pipe only its owner may open.
class OwnerOnlySecurity {
  public:
    static Result<OwnerOnlySecurity> make();
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

    OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept;
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;

  private:
    OwnerOnlySecurity() = default;
    void point_at_own_buffers();

    std::vector<unsigned char> sid_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace brenmoor::platform
