#pragma once

#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "trust/key_signing.hpp"

namespace brenmoor::publish {

// Private keys (--key FILE) for signing TUF metadata, PKCS#8 PEM; an encrypted one is read
// with the password from BRENMOOR_SIGN_PASSWORD or the terminal.
Result<std::vector<trust::SigningKey>> load_signing_keys(platform::FileSystem& fs,
                                                         const std::vector<std::string>& files);

// A public key a role lists (--root-key FILE and the like): a PEM public key, or a private key
// file whose public half is taken.
Result<trust::MetadataKey> load_public_key(platform::FileSystem& fs, const std::string& file);

// The first 16 hex digits of a keyid, as reports show it.
std::string short_keyid(std::string_view keyid);

}  // namespace brenmoor::publish
