#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/publish/publish.hpp"

namespace brenmoor::publish {

// The signing options of the command line: --sign SECRET_KEY_FILE or --unsigned, --sequence N,
// and --expires-in DAYS or --no-expiry, as read by the parser that meets them.
struct SigningOptions {
    std::optional<std::string> key_file;
    bool allow_unsigned = false;
    std::optional<std::uint64_t> sequence;
    std::optional<std::uint64_t> expires_in_days;
    bool no_expiry = false;

    // Puts them into the freshness of a request: reads the secret key (asking its password
    // when it is encrypted) and the clock.
    Status apply(Freshness& freshness) const;
};

// --new-key FILE: writes a new key pair, with the password from BRENMOOR_SIGN_PASSWORD or the
// terminal (empty: unencrypted), and returns a line saying where the keys are.
Result<std::string> make_new_key(const platform::Path& path);

}  // namespace brenmoor::publish
