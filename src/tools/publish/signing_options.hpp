#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/publish.hpp"

namespace brenmoor::publish {

// The signing options of the command line: --sign SECRET_KEY_FILE or --unsigned, --sequence N,
// --expires-in DAYS or --no-expiry, and the TUF keys (--key FILE), as read by the parser.
struct SigningOptions {
    std::optional<std::string> key_file;
    bool allow_unsigned = false;
    std::optional<std::uint64_t> sequence;
    std::optional<std::uint64_t> expires_in_days;
    bool no_expiry = false;
    std::vector<std::string> tuf_key_files;  // --key FILE, repeatable

    // Puts them into the freshness of a request: reads the secret key (asking its password
    // when it is encrypted) and the clock.
    Status apply(Freshness& freshness) const;
};

// --new-tuf-key FILE: writes a new private key (PKCS#8 PEM, encrypted unless the password is
// empty) and FILE.pub, its PEM public key, and returns a line with its keyid.
Result<std::string> make_new_tuf_key(const platform::Path& path, std::string_view type);

// --new-key FILE: writes a new key pair, with the password from BRENMOOR_SIGN_PASSWORD or the
// terminal (empty: unencrypted), and returns a line saying where the keys are.
Result<std::string> make_new_key(const platform::Path& path);

}  // namespace brenmoor::publish
