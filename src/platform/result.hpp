#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace brenmoor {

// The kinds of failure a player can do something about, named where they are raised (the
// HTTP client, the install lock, the check of free space). A file system error is known by its
// system error code instead.
enum class FailureClass : std::uint8_t {
    unclassified,
    server_unreachable,   // refused, no route, name not resolved
    secure_connection,    // the TLS handshake or the certificate check failed
    server_timeout,       // the server did not answer in time
    server_status,        // a final status from 400 to 599
    folder_not_writable,  // permission denied or a read-only volume
    disk_full,
    lock_held,  // the game or another update holds the client folder
};

// What a full volume lacked, in bytes, when the shortfall was measured before writing.
struct SpaceShortfall {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};

// A failure as a value: the text shown to the user, plus what a caller may need to tell
// failures apart (a system error such as "not found", an HTTP status, a failure class).
struct Error {
    std::string message;
    std::error_code code{};
    int http_status = 0;
    FailureClass failure = FailureClass::unclassified;
    std::optional<SpaceShortfall> shortfall{};
    // The wait a status error's Retry-After header asked for.
    std::optional<std::chrono::seconds> retry_after{};

    bool not_found() const { return code == std::errc::no_such_file_or_directory; }

    // The class named where the error was raised, else the one its system error code tells.
    FailureClass classify() const {
        if (failure != FailureClass::unclassified)
            return failure;
        if (http_status != 0)
            return FailureClass::server_status;
        if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
            code == std::errc::read_only_file_system)
            return FailureClass::folder_not_writable;
        if (code == std::errc::no_space_on_device)
            return FailureClass::disk_full;
        return FailureClass::unclassified;
    }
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
