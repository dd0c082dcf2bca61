#pragma once

#include <optional>
#include <string>

#include "tools/publish/publish.hpp"

namespace brenmoor::publish {

// The signing options of the command line: --sign SECRET_KEY_FILE, --sequence N and
// --expires-in DAYS, kept apart from the parser that meets them.
class SigningOptions {
  public:
    // When argv[i] is one of these options: true once its value is taken (i moves onto it),
    // false for a missing or malformed value. Nothing for any other argument.
    std::optional<bool> take(int argc, char** argv, int& i);

    // Puts them into the request: reads the secret key (asking its password when it is
    // encrypted) and the clock.
    Status apply(PublishRequest& request) const;

  private:
    std::optional<std::string> key_file_;
    std::optional<std::uint64_t> sequence_;
    std::optional<std::uint64_t> expires_in_days_;
};

// --new-key FILE: writes a new key pair, with the password from BRENMOOR_SIGN_PASSWORD or the
// terminal (empty: unencrypted), and returns a line saying where the keys are.
Result<std::string> make_new_key(const platform::Path& path);

}  // namespace brenmoor::publish
