#include "trust/digest.hpp"

#include <openssl/evp.h>

#include <array>

namespace brenmoor::trust {

std::optional<std::string> hex_digest(std::string_view algorithm, std::string_view bytes) {
    const EVP_MD* md = algorithm == "sha256"   ? EVP_sha256()
                       : algorithm == "sha512" ? EVP_sha512()
                                               : nullptr;
    if (md == nullptr)
        return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, md, nullptr) != 1)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

Status check_length_and_hashes(std::string_view bytes, std::optional<std::uint64_t> length,
                               const Hashes& hashes, std::string_view what) {
    if (length && bytes.size() != *length) {
        return fail(std::string(what) + ": " + std::to_string(bytes.size()) +
                    " bytes where the metadata says " + std::to_string(*length));
    }
    for (const auto& [algorithm, expected] : hashes) {
        auto digest = hex_digest(algorithm, bytes);
        if (!digest)
            return fail(std::string(what) + ": unknown hash algorithm " + algorithm);
        if (*digest != expected)
            return fail(std::string(what) + ": " + algorithm + " hash does not match");
    }
    return {};
}

}  // namespace brenmoor::trust
