#pragma once

#include <optional>
#include <system_error>

#include "platform/result.hpp"

namespace brenmoor::updater {

// The failures of a request or a download that a caller reacts to by kind rather than by text:
// whether to try again, whether the server was reachable at all. They travel as Error::code
// in their own category; the message stays the component's own text.
enum class FailureKind {
    unreachable = 1,  // refused, no route, the name does not resolve
    tls_handshake,    // the secure connection was cut or failed while it was set up
    certificate,      // the server's certificate was not accepted
    timed_out,        // no answer, or no byte for the stall limit, or over a request's limit
    cut_short,        // the connection was reset or the body ended before its length
    digest_mismatch,  // all bytes arrived and their SHA-256 is not the expected one
    bad_response,     // an answer that is not the one asked for: a wrong range, too long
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
