#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "platform/result.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {

inline constexpr int kDefaultRetries = 5;
inline constexpr int kMaxRetries = 10;

// How a request or a download is tried again inside one run.
struct RetrySettings {
    // Further attempts after the first; 0 tries once.
    int retries = kDefaultRetries;
    // Retry n waits a random time up to min(cap, base * 2^(n-1)).
    std::chrono::milliseconds backoff_base{500};
    std::chrono::milliseconds backoff_cap{30000};
    // The longest wait a server's Retry-After may ask for.
    std::chrono::milliseconds retry_after_cap{std::chrono::minutes(5)};
    // How a wait between attempts is spent; tests count the waits instead of sleeping them.
    std::function<bool(std::chrono::milliseconds, std::stop_token)> wait = wait_unless_stopped;
    // Told of each retry before its wait: its number (1 for the first), the failure it
    // follows and the wait. Download workers may call it at the same time.
    std::function<void(int retry, const Error& failure, std::chrono::milliseconds wait)> on_retry{};
};

// A failure that another attempt may well not meet: the connection (refused, reset, the name,
// the TLS handshake, a time-out or a stall), a body cut short, or the statuses of a busy or
// briefly broken server (408, 429, 500, 502, 503, 504).
bool is_transient(const Error& error);

// The wait before retry number `retry` (1 for the first) after `error`: what the server's
// Retry-After asked for, up to its cap, or else the exponential backoff with full jitter, where
// `unit` is a uniform random number in [0, 1).
std::chrono::milliseconds retry_delay(const RetrySettings& settings, int retry, const Error& error,
                                      double unit);

// Runs the attempt until it succeeds, fails in a way that `retryable` refuses, or the retries
// are spent, waiting between attempts; the result is the last attempt's. A stop requested
// during a wait ends it at once with "Actualización cancelada".
using Attempt = std::function<Status()>;
using Retryable = std::function<bool(const Error&)>;
Status with_retries(const RetrySettings& settings, std::stop_token stop, const Attempt& attempt,
                    const Retryable& retryable = is_transient);

}  // namespace brenmoor::updater
