#include "updater/net/retry_policy.hpp"

#include <algorithm>
#include <random>
#include <string>

#include "updater/net/failure.hpp"

namespace brenmoor::updater {
namespace {

using std::chrono::milliseconds;

double random_unit() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

bool is_transient(const Error& error) {
    switch (http_status(error)) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            break;
    }
    switch (classify(error)) {
        case FailureClass::server_unreachable:
        case FailureClass::server_timeout:
        case FailureClass::secure_connection:
        case FailureClass::connection_cut:
            return true;
        default:
            return false;
    }
}

milliseconds retry_delay(const RetrySettings& settings, int retry, const Error& error,
                         double unit) {
    if (const FailureDetail* detail = failure_of(error); detail && detail->retry_after) {
        // Compared in seconds first: a huge value must not overflow in milliseconds.
        if (*detail->retry_after >=
            std::chrono::ceil<std::chrono::seconds>(settings.retry_after_cap))
            return settings.retry_after_cap;
        return std::min<milliseconds>(*detail->retry_after, settings.retry_after_cap);
    }
    // base * 2^(retry-1), stopping at the cap before it can overflow.
    milliseconds ceiling = settings.backoff_base;
    for (int i = 1; i < retry && ceiling < settings.backoff_cap; ++i)
        ceiling *= 2;
    ceiling = std::min(ceiling, settings.backoff_cap);
    return milliseconds(static_cast<milliseconds::rep>(static_cast<double>(ceiling.count()) *
                                                       std::clamp(unit, 0.0, 1.0)));
}

Status with_retries(const RetrySettings& settings, std::stop_token stop, std::string_view url,
                    const Attempt& attempt, const Retryable& retryable) {
    Status outcome = attempt();
    for (int retry = 1; !outcome && retry <= settings.retries && retryable(outcome.error());
         ++retry) {
        const milliseconds delay = retry_delay(settings, retry, outcome.error(), random_unit());
        if (settings.on_retry)
            settings.on_retry(RetryEvent{retry, settings.retries, outcome.error(), delay, url});
        if (!settings.wait(delay, stop))
            return cancelled();
        outcome = attempt();
    }
    return outcome;
}

}  // namespace brenmoor::updater
