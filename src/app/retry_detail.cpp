#include "app/retry_detail.hpp"

namespace brenmoor::app {

std::string_view retry_reason(const Error& failure) {
    if (failure.http_status == 429 || failure.http_status == 503)
        return kRetryBusy;
    if (failure.http_status != 0)
        return kRetryServerError;
    switch (failure.classify()) {
        case FailureClass::server_timeout:
            return kRetryNoAnswer;
        case FailureClass::server_unreachable:
            return kRetryUnreachable;
        case FailureClass::secure_connection:
            return kRetryInsecure;
        default:
            return kRetryCut;
    }
}

std::string retry_detail(std::string_view reason, int retry, int retries,
                         std::chrono::milliseconds left) {
    std::string detail(reason);
    detail.append(kRetryWord)
        .append(std::to_string(retry))
        .append(kRetryOf)
        .append(std::to_string(retries));
    if (left.count() <= 0)
        return detail.append(kRetryUnderway);
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    return detail.append(kRetryIn).append(std::to_string(seconds)).append(kRetrySeconds);
}

}  // namespace brenmoor::app
