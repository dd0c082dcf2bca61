#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "updater/net/http_client.hpp"

namespace brenmoor::updater {

// Collects a response body in memory and refuses it, without reading on, as soon as it
// passes the limit.
class BoundedBody final : public ResponseHandler {
  public:
    BoundedBody(std::uint64_t limit, std::string_view too_large)
        : limit_(limit), too_large_(too_large) {}

    // A declared length sizes the buffer once; the limit is still checked on what arrives.
    Status on_head(const ResponseHead& head) override;
    Status on_body(std::span<const char> chunk) override;

    std::string bytes;

  private:
    std::uint64_t limit_;
    std::string_view too_large_;
};

}  // namespace brenmoor::updater
