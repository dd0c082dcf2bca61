#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace brenmoor {

// What a layer above the platform knows of a failure beyond its text and system error (an
// HTTP status, why a download was refused); each layer declares the kind it raises, so this
// one needs to know none of them.
struct ErrorDetail {
    virtual ~ErrorDetail() = default;
};

// A failure as a value: the text shown to the user, plus what a caller may need to tell
// failures apart: the system's error (such as "not found") and a higher layer's detail.
struct Error {
    std::string message;
    std::error_code code{};
    // Shared rather than copied with the error; never changed once set.
    std::shared_ptr<const ErrorDetail> detail{};

    bool not_found() const { return code == std::errc::no_such_file_or_directory; }
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// The system's own description of an errno value, as the error of a failed OS call.
inline Error system_error(int errno_value) {
    std::error_code code(errno_value, std::generic_category());
    return Error{code.message(), code};
}

inline Error system_error(int errno_value, const std::string& what) {
    std::error_code code(errno_value, std::generic_category());
    return Error{what + ": " + code.message(), code};
}

}  // namespace brenmoor
