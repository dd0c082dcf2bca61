#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater {

struct SystemProxy;

inline constexpr std::string_view kUserAgentProduct = "BrenmoorGarden-Launcher";

// The product, this build's version and the platform key, "BrenmoorGarden-Launcher/0.1.0
// (linux-x86_64)": a server's operator can tell which launchers still ask.
std::string user_agent();

inline constexpr std::chrono::seconds kDefaultStallLimit{60};
inline constexpr std::uint64_t kDefaultMinRate = 1024;
inline constexpr std::chrono::seconds kDefaultMinRateWindow{60};

struct ClientSettings {
    // A connection that delivers no byte for this long (connecting, waiting for the response,
    // reading the body) is dropped as timed out.
    std::chrono::milliseconds stall_limit = kDefaultStallLimit;
    // The whole manifest request: connecting, the response and the body.
    std::chrono::milliseconds manifest_timeout{30000};
    // How the run's requests and downloads are tried again.
    RetrySettings retry{};
    // Bytes per second that the bodies of all rate-limited requests together may arrive at;
    // 0 is no limit.
    std::uint64_t max_rate = 0;
    // A rate-limited body that arrives slower than this on average, over each window from its
    // first byte on, is dropped as stalled; 0 is no minimum. Time spent held back by max_rate
    // starts a new window.
    std::uint64_t min_rate = kDefaultMinRate;
    std::chrono::milliseconds min_rate_window = kDefaultMinRateWindow;
    // The system's proxy settings, which every transfer then follows in place of libcurl's
    // reading of the proxy variables; none leaves the variables in charge.
    std::shared_ptr<const SystemProxy> system_proxy{};
};

struct HttpRequest {
    std::string url;
    // "Name: value" lines sent besides the client's own headers.
    std::vector<std::string> headers;
    // A limit on the whole request; none by default, so a long download may take its time.
    std::chrono::milliseconds overall_timeout{0};
    // A limit on the wait for the answer's first byte, connecting included; 0 leaves that wait
    // to the stall limit.
    std::chrono::milliseconds first_byte_timeout{0};
    // The body counts against the client's max_rate.
    bool rate_limited = false;
    // A stop request ends the request at once, even while it waits for the network, and
    // get() then fails with "Actualización cancelada".
    std::stop_token stop{};
};

// The final response (after redirects) as its handler sees it before the body.
class ResponseHead {
  public:
    virtual int status() const = 0;
    // Every value of the named header in the final response, in the order received.
    virtual std::vector<std::string> header(const std::string& name) const = 0;

  protected:
    ~ResponseHead() = default;
};

// Receives one response. The body arrives in chunks of at most 131072 bytes, each straight
// out of the transfer's one receive buffer. Returning an error from either call ends the
// request at once, without reading further (a size limit, a write that failed), and get()
// then returns that error.
class ResponseHandler {
  public:
    virtual ~ResponseHandler() = default;
    // Called once, before the first chunk, also for an empty body. Never for 400-599, which
    // get() reports as a status error without handing over the body.
    virtual Status on_head(const ResponseHead& head) = 0;
    virtual Status on_body(std::span<const char> chunk) = 0;
};

// The one HTTP client of a run, shared by the run's thread and its download workers; get()
// may be called from several threads at once. Requests borrow an easy handle from a pool and
// share connections, DNS answers and TLS sessions through one share handle.
class HttpClient {
  public:
    // `ca_file`: root certificates to trust in place of the system's (a test's own).
    static Result<std::unique_ptr<HttpClient>> create(ClientSettings settings,
                                                      std::string ca_file = {});
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const ClientSettings& settings() const { return settings_; }
    // Hears, for the support log, how the system's proxy settings were applied to a host.
    void on_note(std::function<void(std::string_view)> note);

    // One GET request. Transport errors carry libcurl's text and, where a caller reacts to it,
    // their FailureClass; a final status from 400 to 599 fails with a status error that names
    // the code and the URL, with the status (and the Retry-After header's wait) in its
    // FailureDetail.
    Status get(const HttpRequest& request, ResponseHandler& handler);

    ~HttpClient();

  private:
    // The libcurl handles and their locks, which only the client's source file sees.
    struct Shared;
    HttpClient(ClientSettings settings, std::unique_ptr<Shared> shared);

    ClientSettings settings_;
    std::unique_ptr<Shared> shared_;
};

// Creates the run's client: user agent, Accept "*/*", up to 10 redirects (none from https to
// plain http), the process's proxy variables or else the system's proxy settings, the
// system's root certificates with verification, no compression.
Result<std::unique_ptr<HttpClient>> build_update_client(ClientSettings settings = {},
                                                        std::string ca_file = {});

}  // namespace brenmoor::updater
