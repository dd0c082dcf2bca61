#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace brenmoor {

// A failure as a value: the text shown to the user, plus what a caller may need to tell
// failures apart (a system error such as "not found", or an HTTP status).
struct Error {
    std::string message;
    std::error_code code{};
    int http_status = 0;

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
