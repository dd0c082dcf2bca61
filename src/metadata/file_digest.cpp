#include "metadata/file_digest.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

namespace brenmoor::metadata {

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx.reset(EVP_MD_CTX_new());
    // Allocation failure of a few bytes, or a libcrypto without SHA-256, leaves nothing sane to
    // report as a value; both mean the process cannot hash at all.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1) {
        std::abort();
    }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
    if (!bytes.empty())
        EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    return hex_text(digest());
}

Sha256Digest Sha256::digest() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length);
    return digest;
}

std::string hex_text(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

std::string sha256_hex(std::span<const char> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

Sha256Digest sha256_digest(std::span<const char> bytes) {
    Sha256Digest digest{};
    // One call per chunk: no context to allocate and free for each of a file's many chunks.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1)
        std::abort();
    return digest;
}

Result<std::string> sha256_file(platform::FileSystem& fs, const platform::Path& path) {
    return sha256_file(fs, path, [] { return Status{}; });
}

Result<std::string> sha256_file(platform::FileSystem& fs, const platform::Path& path,
                                const std::function<Status()>& before_chunk) {
    auto file = fs.open(path, platform::OpenMode::read);
    if (!file)
        return fail(file.error());
    Sha256 hash;
    std::vector<char> buffer(platform::kChunkSize);
    auto read =
        hash_chunks(**file, buffer, hash, [&](std::span<const char>) { return before_chunk(); });
    if (!read)
        return fail(std::move(read.error()));
    // A read-only descriptor has nothing to lose on close; its error does not change the digest.
    (void)(*file)->close();
    return hash.hex_digest();
}

}  // namespace brenmoor::metadata
