#include "tools/publish/signing_options.hpp"

#include <sodium.h>

#include <string_view>

#include "platform/clock.hpp"
#include "platform/path_text.hpp"
#include "tools/publish/key_generation.hpp"
#include "tools/publish/password.hpp"
#include "tools/publish/tuf_keys.hpp"
#include "updater/manifest_freshness.hpp"

namespace brenmoor::publish {
namespace {

// A secret key file is two short lines; anything much larger is not one.
constexpr std::uint64_t kMaxSecretKeyFileBytes = 4096;

}  // namespace

Status SigningOptions::apply(Freshness& freshness) const {
    freshness.sequence = sequence;
    freshness.expires_in_days = expires_in_days;
    freshness.no_expiry = no_expiry;
    freshness.allow_unsigned = allow_unsigned;
    auto tuf_keys = load_signing_keys(platform::default_file_system(), tuf_key_files);
    if (!tuf_keys)
        return fail(tuf_keys.error());
    freshness.tuf_keys = std::move(*tuf_keys);
    freshness.now = platform::unix_seconds_now();
    if (!key_file)
        return {};
    auto& fs = platform::default_file_system();
    platform::Path path = platform::path_of_utf8(*key_file);
    auto text = platform::read_whole_file(fs, path, 0, kMaxSecretKeyFileBytes,
                                          platform::file_too_large(path));
    if (!text)
        return fail(text.error());
    auto key = read_secret_key(*text, [] { return signing_password(false); });
    sodium_memzero(text->data(), text->size());
    if (!key)
        return fail(platform::utf8_text(path) + ": " + key.error().message);
    freshness.signing_key = *key;
    return {};
}

Result<std::string> make_new_tuf_key(const platform::Path& path, std::string_view type) {
    auto key = trust::SigningKey::generate(type == "ecdsa" ? trust::SigningKey::Type::ecdsa_p256
                                                           : trust::SigningKey::Type::ed25519);
    if (!key)
        return fail(key.error());
    auto password = signing_password(true);
    if (!password)
        return fail(password.error());
    auto pem = key->private_pem(*password);
    sodium_memzero(password->data(), password->size());
    if (!pem)
        return fail(pem.error());
    platform::Path public_path = path;
    public_path += kPublicKeySuffix;
    auto& fs = platform::default_file_system();
    for (const auto& existing : {path, public_path}) {
        if (fs.attributes(existing))
            return fail(std::string(kKeyFileExists) + platform::utf8_text(existing));
    }
    Status written = write_new_file(fs, path, *pem);
    sodium_memzero(pem->data(), pem->size());
    if (!written)
        return fail(written.error());
    written = write_new_file(fs, public_path, key->public_pem());
    if (written)
        written = fs.set_permissions(public_path, 0644);
    if (!written)
        return fail(written.error());
    return "key " + key->keyid() + " (" + key->public_key().scheme + "): private key " +
           platform::utf8_text(path) + ", public key " + platform::utf8_text(public_path);
}

Result<std::string> make_new_key(const platform::Path& path) {
    auto password = signing_password(true);
    if (!password)
        return fail(password.error());
    auto key = write_new_key_pair(platform::default_file_system(), path, *password);
    sodium_memzero(password->data(), password->size());
    if (!key)
        return fail(key.error());
    return "key " + trust::key_id_text(key->id) + ": secret key " + platform::utf8_text(path) +
           ", public key " + platform::utf8_text(path) + std::string(kPublicKeySuffix);
}

}  // namespace brenmoor::publish
