#include "trust/signature_file.hpp"

#include <algorithm>

#include "metadata/base64.hpp"

namespace brenmoor::trust {
namespace {

constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;
constexpr std::string_view kMalformed = "malformed signature file";

// minisign reads a line up to its "\n" and then ends it at its first "\r" (and, as a C
// string, at a NUL): a comment never holds either, and what follows one is not part of it.
std::string_view as_minisign_reads(std::string_view line) {
    return line.substr(0, line.find_first_of(std::string_view("\r\0", 2)));
}

std::string_view bytes_of(const auto& array) {
    return {reinterpret_cast<const char*>(array.data()), array.size()};
}

}  // namespace

Result<SignatureFile> parse_signature_file(std::string_view text) {
    auto lines = text_lines(text);
    for (auto& line : lines)
        line = as_minisign_reads(line);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedCommentPrefix) ||
        !lines[2].starts_with(kTrustedCommentPrefix))
        return fail(std::string(kMalformed));
    auto signature = metadata::decode_base64(lines[1]);
    auto global = metadata::decode_base64(lines[3]);
    if (!signature || signature->size() != kSignatureLineBytes || !global ||
        global->size() != std::tuple_size_v<Ed25519Signature>)
        return fail(std::string(kMalformed));

    SignatureFile file;
    std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm == kPrehashedAlgorithm) {
        file.algorithm = SignatureAlgorithm::prehashed;
    } else if (algorithm == kLegacyAlgorithm) {
        file.algorithm = SignatureAlgorithm::legacy;
    } else {
        return fail(std::string(kMalformed));
    }
    file.untrusted_comment = lines[0].substr(kUntrustedCommentPrefix.size());
    std::copy_n(signature->begin() + 2, file.key_id.size(), file.key_id.begin());
    std::copy_n(signature->begin() + 2 + file.key_id.size(), file.signature.size(),
                file.signature.begin());
    file.trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
    std::copy_n(global->begin(), file.global_signature.size(), file.global_signature.begin());
    return file;
}

std::string signature_file_text(const SignatureFile& file) {
    std::string line(file.algorithm == SignatureAlgorithm::prehashed ? kPrehashedAlgorithm
                                                                     : kLegacyAlgorithm);
    line += bytes_of(file.key_id);
    line += bytes_of(file.signature);
    auto base64 = [](std::string_view bytes) {
        return metadata::encode_base64(
            {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    };
    return std::string(kUntrustedCommentPrefix) + file.untrusted_comment + "\n" + base64(line) +
           "\n" + std::string(kTrustedCommentPrefix) + file.trusted_comment + "\n" +
           base64(bytes_of(file.global_signature)) + "\n";
}

std::string global_signature_message(const SignatureFile& file) {
    return std::string(bytes_of(file.signature)) + file.trusted_comment;
}

}  // namespace brenmoor::trust
