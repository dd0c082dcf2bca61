#include "app/retry_detail.hpp"

#include "updater/net/failure.hpp"

namespace brenmoor::app {

std::string_view retry_reason(const Error& failure) {
    using updater::FailureClass;
    const int status = updater::http_status(failure);
    if (status == 429 || status == 503)
        return kRetryBusy;
    if (status != 0)
        return kRetryServerError;
    switch (updater::classify(failure)) {
        case FailureClass::server_timeout:
            return kRetryNoAnswer;
        case FailureClass::server_unreachable:
            return kRetryUnreachable;
        case FailureClass::secure_connection:
        case FailureClass::secure_refused:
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
