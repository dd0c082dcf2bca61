#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>

#include "platform/result.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {

inline constexpr int kDefaultRetries = 5;
inline constexpr int kMaxRetries = 10;

// A retry about to wait: its number (1 for the first) of the retries allowed, the failure it
// follows, the wait and the URL that failed.
struct RetryEvent {
    int retry = 0;
    int retries = 0;
    const Error& failure;
    std::chrono::milliseconds wait{0};
    std::string_view url;
};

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
    // Told of each retry before its wait. Download workers may call it at the same time.
    std::function<void(const RetryEvent&)> on_retry{};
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

// Runs the attempt on the URL until it succeeds, fails in a way that `retryable` refuses, or
// the retries are spent, waiting between attempts; the result is the last attempt's. A stop
// requested during a wait ends it at once with "Actualización cancelada".
using Attempt = std::function<Status()>;
using Retryable = std::function<bool(const Error&)>;
Status with_retries(const RetrySettings& settings, std::stop_token stop, std::string_view url,
                    const Attempt& attempt, const Retryable& retryable = is_transient);

}  // namespace brenmoor::updater
