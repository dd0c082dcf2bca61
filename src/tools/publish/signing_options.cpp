#include "tools/publish/signing_options.hpp"

#include <sodium.h>

#include <charconv>
#include <string_view>

#include "tools/publish/key_generation.hpp"
#include "tools/publish/password.hpp"
#include "updater/manifest_freshness.hpp"

namespace brenmoor::publish {
namespace {

// A secret key file is two short lines; anything much larger is not one.
constexpr std::uint64_t kMaxSecretKeyFileBytes = 4096;

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<bool> SigningOptions::take(int argc, char** argv, int& i) {
    std::string_view arg = argv[i];
    if (arg != "--sign" && arg != "--sequence" && arg != "--expires-in")
        return std::nullopt;
    if (i + 1 >= argc)
        return false;
    std::string_view value = argv[++i];
    if (arg == "--sign") {
        key_file_ = std::string(value);
        return true;
    }
    auto number = parse_number(value);
    if (!number)
        return false;
    (arg == "--sequence" ? sequence_ : expires_in_days_) = *number;
    return true;
}

Status SigningOptions::apply(PublishRequest& request) const {
    request.sequence = sequence_;
    request.expires_in_days = expires_in_days_;
    request.now = updater::seconds_since_epoch();
    if (!key_file_)
        return {};
    auto& fs = platform::default_file_system();
    platform::Path path(*key_file_);
    auto text = platform::read_whole_file(fs, path, 0, kMaxSecretKeyFileBytes,
                                          platform::file_too_large(path));
    if (!text)
        return fail(text.error());
    auto key = read_secret_key(*text, [] { return signing_password(false); });
    sodium_memzero(text->data(), text->size());
    if (!key)
        return fail(path.string() + ": " + key.error().message);
    request.signing_key = *key;
    return {};
}

Result<std::string> make_new_key(const platform::Path& path) {
    auto password = signing_password(true);
    if (!password)
        return fail(password.error());
    auto key = write_new_key_pair(platform::default_file_system(), path, *password);
    sodium_memzero(password->data(), password->size());
    if (!key)
        return fail(key.error());
    return "key " + metadata::key_id_text(key->id) + ": secret key " + path.string() +
           ", public key " + path.string() + std::string(kPublicKeySuffix);
}

}  // namespace brenmoor::publish
