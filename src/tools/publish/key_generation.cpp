#include "tools/publish/key_generation.hpp"
#include "platform/path_text.hpp"

#include <sodium.h>

#include <array>

namespace brenmoor::publish {
namespace {

constexpr std::string_view kNoSodium = "libsodium could not be initialised";

}  // namespace

Status write_new_file(platform::FileSystem& fs, const platform::Path& path, std::string_view text) {
    auto file = fs.open(path, platform::OpenMode::create_private);
    if (!file) {
        if (file.error().code == std::errc::file_exists)
            return fail(std::string(kKeyFileExists) + platform::utf8_text(path));
        return fail(file.error());
    }
    Status written = (*file)->write(text);
    if (written)
        written = (*file)->flush();
    if (Status closed = (*file)->close(); written)
        written = closed;
    if (!written)
        (void)fs.remove(path);
    return written;
}

Result<SecretKey> generate_secret_key() {
    if (sodium_init() < 0)
        return fail(std::string(kNoSodium));
    SecretKey key;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    crypto_sign_keypair(public_key.data(), key.key.data());
    randombytes_buf(key.id.data(), key.id.size());
    return key;
}

Result<SecretKey> write_new_key_pair(platform::FileSystem& fs, const platform::Path& path,
                                     std::string_view password, const KdfLimits& limits) {
    platform::Path public_path = path;
    public_path += kPublicKeySuffix;
    // Checked first as well, so that an existing public key does not leave a new secret key.
    for (const auto& existing : {path, public_path}) {
        if (fs.attributes(existing))
            return fail(std::string(kKeyFileExists) + platform::utf8_text(existing));
    }
    auto key = generate_secret_key();
    if (!key)
        return fail(key.error());
    auto secret = secret_key_file(*key, password, limits);
    if (!secret)
        return fail(secret.error());
    Status written = write_new_file(fs, path, *secret);
    sodium_memzero(secret->data(), secret->size());
    if (!written)
        return fail(written.error());
    written = write_new_file(fs, public_path, trust::public_key_file(key->public_key()));
    if (written)
        written = fs.set_permissions(public_path, 0644);
    if (!written)
        return fail(written.error());
    return key;
}

}  // namespace brenmoor::publish
