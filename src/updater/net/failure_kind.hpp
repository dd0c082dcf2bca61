#pragma once

#include <optional>
#include <system_error>

#include "platform/result.hpp"

namespace brenmoor::updater {

// What a download's retries and sources must tell apart beyond the failure classes (which say
// whether the server was unreachable, the secure connection failed, the server did not answer
// in time, or it answered with an error status). They travel as Error::code in their own
// category; the message stays the component's own text.
enum class FailureKind {
    connection_cut = 1,  // the connection was reset or the body ended before its length
    tls_refused,         // the secure connection was refused for good: certificate, cipher
    digest_mismatch,     // all bytes arrived and their SHA-256 is not the expected one
    bad_response,        // an answer that is not the one asked for: a wrong range, too long
};

const std::error_category& failure_category();

inline std::error_code make_error_code(FailureKind kind) {
    return {static_cast<int>(kind), failure_category()};
}

// The error's kind, when it has one of these.
std::optional<FailureKind> failure_kind(const Error& error);

// The error with its kind set, the message unchanged.
Error with_kind(Error error, FailureKind kind);

}  // namespace brenmoor::updater

template <>
struct std::is_error_code_enum<brenmoor::updater::FailureKind> : std::true_type {};
