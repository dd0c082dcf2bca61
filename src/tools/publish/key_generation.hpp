#pragma once

#include <string_view>

#include "platform/file_system.hpp"
#include "tools/publish/secret_key.hpp"

namespace brenmoor::publish {

inline constexpr std::string_view kPublicKeySuffix = ".pub";
inline constexpr std::string_view kKeyFileExists = "refusing to replace an existing key file: ";

// Creates the file exclusively, private from the first byte, and writes the text durably;
// a file left incomplete by a failure is removed.
Status write_new_file(platform::FileSystem& fs, const platform::Path& path, std::string_view text);

// A fresh Ed25519 key pair with a random key id.
Result<SecretKey> generate_secret_key();

// Writes a new key pair in minisign's format: the secret key to `path` (encrypted with the
// password, unencrypted when it is empty; readable by its owner only) and the public key to
// `path` + ".pub". Refuses to replace either file.
Result<SecretKey> write_new_key_pair(platform::FileSystem& fs, const platform::Path& path,
                                     std::string_view password, const KdfLimits& limits = {});

}  // namespace brenmoor::publish
