#include "tools/publish/manifest_signing.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/path_text.hpp"
#include "tools/publish/manifest_history.hpp"
#include "tools/publish/signing.hpp"
#include "trust/signature_check.hpp"
#include "updater/manifest_fetch.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kUnreadablePublished = "cannot number the new manifest after ";
constexpr std::string_view kSequenceExhausted = "the published manifest's sequence is the largest";
constexpr std::string_view kSelfCheckFailed = "the new signature does not verify: ";
constexpr std::string_view kTimestampField = "timestamp:";

Result<std::optional<std::uint64_t>> sequence_of(std::string_view bytes,
                                                 const platform::Path& path) {
    auto manifest = metadata::parse_manifest(bytes);
    if (!manifest)
        return fail(std::string(kUnreadablePublished) + platform::utf8_text(path) + ": " +
                    manifest.error().message);
    return manifest->sequence;
}

}  // namespace

Result<std::uint64_t> next_sequence(platform::FileSystem& fs, const platform::Path& platform_dir) {
    std::optional<std::uint64_t> highest;
    auto count = [&](std::optional<std::uint64_t> sequence) {
        if (sequence)
            highest = std::max(highest.value_or(0), *sequence);
    };
    auto served = read_served_manifest(fs, platform_dir);
    if (!served)
        return fail(std::string(kUnreadablePublished) + served.error().message);
    if (*served) {
        auto sequence = sequence_of(**served, platform_dir / kManifestName);
        if (!sequence)
            return fail(sequence.error());
        count(*sequence);
    }
    auto kept = list_history(fs, platform_dir);
    if (!kept)
        return fail(kept.error());
    for (const auto& manifest : *kept) {
        auto bytes = read_kept_manifest(fs, manifest.path);
        if (!bytes)
            return fail(std::string(kUnreadablePublished) + bytes.error().message);
        auto sequence = sequence_of(*bytes, manifest.path);
        if (!sequence)
            return fail(sequence.error());
        count(*sequence);
    }
    if (!highest)
        return 1;
    if (*highest == std::numeric_limits<std::uint64_t>::max())
        return fail(std::string(kSequenceExhausted));
    return *highest + 1;
}

Result<std::string> manifest_signature_text(std::string_view manifest_bytes, const SecretKey& key,
                                            std::uint64_t now) {
    auto file = sign_message(key, manifest_bytes, default_trusted_comment(now, kManifestName));
    // A key file whose halves do not belong together would sign what no client accepts.
    const trust::PublicKey public_key = key.public_key();
    if (auto s = trust::verify_signature(manifest_bytes, file, {&public_key, 1}); !s)
        return fail(std::string(kSelfCheckFailed) + s.error().message);
    return trust::signature_file_text(file);
}

std::optional<std::uint64_t> signed_at(std::string_view signature_text) {
    auto file = trust::parse_signature_file(signature_text);
    if (!file || !file->trusted_comment.starts_with(kTimestampField))
        return std::nullopt;
    std::string_view digits =
        std::string_view(file->trusted_comment).substr(kTimestampField.size());
    std::uint64_t time = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (ec != std::errc{} || end == digits.data() ||
        (end != digits.data() + digits.size() && *end != '\t'))
        return std::nullopt;
    return time;
}

}  // namespace brenmoor::publish
