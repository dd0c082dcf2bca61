#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/result.hpp"

namespace brenmoor::updater {

// The one classification of a run's failures: what retries, download sources and the
// player's sentences tell apart. A class is named where the failure is raised (the HTTP
// client, a transfer, the space check, the install lock) and travels as the error's detail;
// a file system error is classed by its system error code instead.
enum class FailureClass : std::uint8_t {
    unclassified,
    server_unreachable,   // refused, no route, name not resolved
    secure_connection,    // the TLS handshake was cut while it was set up
    secure_refused,       // the secure connection was refused for good: certificate, cipher
    server_timeout,       // the server did not answer in time, or a download stalled
    server_status,        // a final status from 400 to 599
    connection_cut,       // the connection was reset or the body ended before its length
    bad_response,         // an answer that is not the one asked for: a wrong range, too long
    digest_mismatch,      // all bytes arrived and their SHA-256 is not the expected one
    folder_not_writable,  // permission denied or a read-only volume
    disk_full,
    lock_held,  // the game or another update holds the client folder
};

// What a full volume lacked, in bytes, when the shortfall was measured before writing.
struct SpaceShortfall {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};

// What an updater failure says beyond its text.
struct FailureDetail final : ErrorDetail {
    FailureClass failure = FailureClass::unclassified;
    int http_status = 0;  // of a server_status failure
    // The wait a status error's Retry-After header asked for.
    std::optional<std::chrono::seconds> retry_after{};
    std::optional<SpaceShortfall> shortfall{};  // of a disk_full failure measured in advance

    FailureDetail() = default;
    FailureDetail(FailureClass failure) : failure(failure) {}
};

// The error with its detail set, the message unchanged.
Error with_failure(Error error, FailureDetail detail);

// The error's detail, when it has one.
const FailureDetail* failure_of(const Error& error);

// The class named where the error was raised, else the one its system error code tells.
FailureClass classify(const Error& error);

// A status error's HTTP status; 0 for any other error.
int http_status(const Error& error);

}  // namespace brenmoor::updater
