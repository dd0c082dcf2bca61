#include "tools/publish/tuf_keys.hpp"

#include <openssl/crypto.h>

#include "platform/path_text.hpp"
#include "tools/publish/password.hpp"

namespace brenmoor::publish {
namespace {

// A PEM key of any type this tool signs with is a few kilobytes at most.
constexpr std::uint64_t kMaxKeyFileBytes = 65536;
constexpr std::size_t kShortKeyid = 16;

Result<std::string> read_key_file(platform::FileSystem& fs, const std::string& file) {
    platform::Path path = platform::path_of_utf8(file);
    return platform::read_whole_file(fs, path, 0, kMaxKeyFileBytes, platform::file_too_large(path));
}

}  // namespace

Result<std::vector<trust::SigningKey>> load_signing_keys(platform::FileSystem& fs,
                                                         const std::vector<std::string>& files) {
    std::vector<trust::SigningKey> keys;
    for (const auto& file : files) {
        auto text = read_key_file(fs, file);
        if (!text)
            return fail(text.error());
        std::string password;
        if (trust::is_encrypted_private_key(*text)) {
            auto asked = signing_password(false);
            if (!asked)
                return fail(asked.error());
            password = std::move(*asked);
        }
        auto key = trust::SigningKey::from_pem(*text, password);
        OPENSSL_cleanse(text->data(), text->size());
        OPENSSL_cleanse(password.data(), password.size());
        if (!key)
            return fail(file + ": " + key.error().message);
        keys.push_back(std::move(*key));
    }
    return keys;
}

Result<trust::MetadataKey> load_public_key(platform::FileSystem& fs, const std::string& file) {
    auto text = read_key_file(fs, file);
    if (!text)
        return fail(text.error());
    auto key = trust::read_public_key_pem(*text);
    OPENSSL_cleanse(text->data(), text->size());
    if (!key)
        return fail(file + ": " + key.error().message);
    return key;
}

std::string short_keyid(std::string_view keyid) {
    return std::string(keyid.substr(0, kShortKeyid));
}

}  // namespace brenmoor::publish
