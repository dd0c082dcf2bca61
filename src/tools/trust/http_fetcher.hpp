#pragma once

#include "trust/fetcher.hpp"
#include "updater/net/http_client.hpp"

namespace brenmoor::trust_tool {

// The trust floor's bytes over the updater's HTTP client: one GET, no retries, the body cut
// off as soon as it grows past the limit.
class HttpFetcher final : public trust::Fetcher {
  public:
    explicit HttpFetcher(updater::HttpClient& client) : client_(client) {}
    Result<std::string> fetch(const std::string& url, std::uint64_t limit) override;

  private:
    updater::HttpClient& client_;
};

}  // namespace brenmoor::trust_tool
