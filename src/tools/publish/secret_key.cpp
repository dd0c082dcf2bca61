#include "tools/publish/secret_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "metadata/base64.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kEd25519Algorithm = "Ed";
constexpr std::string_view kScrypt = "Sc";
constexpr std::string_view kNoKdf{"\0\0", 2};
constexpr std::string_view kBlake2b = "B2";

constexpr std::string_view kNotASecretKey = "not a minisign secret key file";
constexpr std::string_view kUnsupportedKey = "unsupported secret key algorithm";
constexpr std::string_view kWrongPassword = "wrong password for that secret key";
constexpr std::string_view kDamagedKey = "the secret key file is damaged";
constexpr std::string_view kKdfFailed = "deriving the key from the password failed";
constexpr std::string_view kNoSodium = "libsodium could not be initialised";

// The file's binary layout: algorithms, key derivation, then the part that is encrypted.
struct Layout {
    static constexpr std::size_t algorithms = 0;  // signature, derivation, checksum: 2 each
    static constexpr std::size_t salt = 6;
    static constexpr std::size_t opslimit = salt + crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
    static constexpr std::size_t memlimit = opslimit + 8;
    static constexpr std::size_t key_id = memlimit + 8;
    static constexpr std::size_t key = key_id + 8;
    static constexpr std::size_t checksum = key + 64;
    static constexpr std::size_t size = checksum + crypto_generichash_BYTES;
    static constexpr std::size_t encrypted = key_id;
};

std::uint64_t load_le64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

void store_le64(unsigned char* bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i, value >>= 8)
        bytes[i] = static_cast<unsigned char>(value);
}

std::string_view field(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t n) {
    return {reinterpret_cast<const char*>(bytes.data()) + at, n};
}

// minisign's checksum: BLAKE2b-256 over the signature algorithm, the key id and the key.
std::array<unsigned char, crypto_generichash_BYTES> checksum(const std::vector<unsigned char>& b) {
    std::array<unsigned char, crypto_generichash_BYTES> out{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, out.size());
    crypto_generichash_update(&state, b.data() + Layout::algorithms, 2);
    crypto_generichash_update(&state, b.data() + Layout::key_id, 8 + 64);
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}

// XORs the encrypted part with the stream scrypt derives from the password.
Status apply_password(std::vector<unsigned char>& bytes, std::string_view password) {
    std::array<unsigned char, Layout::size - Layout::encrypted> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(
            stream.data(), stream.size(), password.data(), password.size(),
            bytes.data() + Layout::salt, load_le64(bytes.data() + Layout::opslimit),
            static_cast<std::size_t>(load_le64(bytes.data() + Layout::memlimit))) != 0)
        return fail(std::string(kKdfFailed));
    for (std::size_t i = 0; i < stream.size(); ++i)
        bytes[Layout::encrypted + i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
    return {};
}

Status ready() {
    if (sodium_init() < 0)
        return fail(std::string(kNoSodium));
    return {};
}

}  // namespace

trust::PublicKey SecretKey::public_key() const {
    trust::PublicKey pub;
    pub.id = id;
    std::copy(key.begin() + 32, key.end(), pub.key.begin());
    return pub;
}

Result<SecretKey> read_secret_key(std::string_view text, const PasswordSource& password) {
    if (auto s = ready(); !s)
        return fail(s.error());
    auto lines = trust::text_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(trust::kUntrustedCommentPrefix))
        return fail(std::string(kNotASecretKey));
    auto decoded = metadata::decode_base64(lines[1]);
    if (!decoded || decoded->size() != Layout::size)
        return fail(std::string(kNotASecretKey));
    std::vector<unsigned char> bytes(decoded->begin(), decoded->end());
    sodium_memzero(decoded->data(), decoded->size());

    std::string_view kdf = field(bytes, 2, 2);
    if (field(bytes, 0, 2) != kEd25519Algorithm || field(bytes, 4, 2) != kBlake2b ||
        (kdf != kScrypt && kdf != kNoKdf))
        return fail(std::string(kUnsupportedKey));
    if (kdf == kScrypt) {
        auto secret = password();
        if (!secret)
            return fail(secret.error());
        auto applied = apply_password(bytes, *secret);
        sodium_memzero(secret->data(), secret->size());
        if (!applied)
            return fail(applied.error());
    }
    // The checksum tells a wrong password; `minisign -W` leaves it zero in unencrypted keys.
    auto expected = checksum(bytes);
    const unsigned char* stored = bytes.data() + Layout::checksum;
    if (sodium_memcmp(expected.data(), stored, expected.size()) != 0 &&
        (kdf == kScrypt || !sodium_is_zero(stored, expected.size())))
        return fail(std::string(kWrongPassword));
    SecretKey key;
    std::copy_n(bytes.begin() + Layout::key_id, key.id.size(), key.id.begin());
    std::copy_n(bytes.begin() + Layout::key, key.key.size(), key.key.begin());
    sodium_memzero(bytes.data(), bytes.size());
    // The public half must be the seed's, or every signature would fail to verify.
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> derived{};
    Ed25519SecretKey scratch{};
    crypto_sign_seed_keypair(derived.data(), scratch.data(), key.key.data());
    sodium_memzero(scratch.data(), scratch.size());
    if (!std::equal(derived.begin(), derived.end(), key.key.begin() + 32))
        return fail(std::string(kDamagedKey));
    return key;
}

Result<std::string> secret_key_file(const SecretKey& key, std::string_view password,
                                    const KdfLimits& limits) {
    if (auto s = ready(); !s)
        return fail(s.error());
    std::vector<unsigned char> bytes(Layout::size, 0);
    std::copy(kEd25519Algorithm.begin(), kEd25519Algorithm.end(), bytes.begin());
    std::string_view kdf = password.empty() ? kNoKdf : kScrypt;
    std::copy(kdf.begin(), kdf.end(), bytes.begin() + 2);
    std::copy(kBlake2b.begin(), kBlake2b.end(), bytes.begin() + 4);
    std::copy(key.id.begin(), key.id.end(), bytes.begin() + Layout::key_id);
    std::copy(key.key.begin(), key.key.end(), bytes.begin() + Layout::key);
    if (!password.empty()) {
        auto sum = checksum(bytes);
        std::copy(sum.begin(), sum.end(), bytes.begin() + Layout::checksum);
        randombytes_buf(bytes.data() + Layout::salt, crypto_pwhash_scryptsalsa208sha256_SALTBYTES);
        store_le64(bytes.data() + Layout::opslimit, limits.opslimit);
        store_le64(bytes.data() + Layout::memlimit, limits.memlimit);
        if (auto s = apply_password(bytes, password); !s)
            return fail(s.error());
    }
    std::string text = std::string(trust::kUntrustedCommentPrefix) +
                       std::string(kSecretKeyComment) + "\n" + metadata::encode_base64(bytes) +
                       "\n";
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

}  // namespace brenmoor::publish
