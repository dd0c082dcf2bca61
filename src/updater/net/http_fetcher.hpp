#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "trust/fetcher.hpp"
#include "updater/net/http_client.hpp"

namespace brenmoor::updater {

struct FetcherOptions {
    // Tried again after transient failures with these retry settings, or the client's.
    bool retried = false;
    std::optional<RetrySettings> retry{};
    // The wait for each answer's first byte; 0 leaves it to the client's stall limit.
    std::chrono::milliseconds first_byte{0};
    // Asks caches in between for a fresh answer: metadata changes under the same name.
    bool uncached = false;
    // A limit on each whole request; none when zero.
    std::chrono::milliseconds timeout{0};
    std::stop_token stop{};
};

// The trust floor's bytes over the updater's HTTP client: one GET (unless retried), the body
// cut off as soon as it grows past the limit.
class HttpFetcher final : public trust::Fetcher {
  public:
    explicit HttpFetcher(HttpClient& client, FetcherOptions options = {})
        : client_(client), options_(std::move(options)) {}
    Result<std::string> fetch(const std::string& url, std::uint64_t limit) override;

    // The last failure of the transport itself (no connection, a status, a stop request),
    // which a caller tells apart from what the trust floor refuses; a body over its limit is
    // the floor's to judge and is not one.
    const std::optional<Error>& last_transport_failure() const { return transport_failure_; }

  private:
    HttpClient& client_;
    FetcherOptions options_;
    std::optional<Error> transport_failure_;
};

}  // namespace brenmoor::updater
