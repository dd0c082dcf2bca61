#include "updater/net/failure.hpp"

#include <memory>
#include <utility>

namespace brenmoor::updater {

Error with_failure(Error error, FailureDetail detail) {
    error.detail = std::make_shared<const FailureDetail>(std::move(detail));
    return error;
}

const FailureDetail* failure_of(const Error& error) {
    return dynamic_cast<const FailureDetail*>(error.detail.get());
}

FailureClass classify(const Error& error) {
    if (const FailureDetail* detail = failure_of(error);
        detail && detail->failure != FailureClass::unclassified)
        return detail->failure;
    const std::error_code& code = error.code;
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
        code == std::errc::read_only_file_system)
        return FailureClass::folder_not_writable;
    if (code == std::errc::no_space_on_device)
        return FailureClass::disk_full;
    return FailureClass::unclassified;
}

int http_status(const Error& error) {
    const FailureDetail* detail = failure_of(error);
    return detail ? detail->http_status : 0;
}

}  // namespace brenmoor::updater
