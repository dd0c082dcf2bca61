#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "tools/publish/secret_key.hpp"

namespace brenmoor::publish {

inline constexpr std::string_view kSignatureFileName = "manifest.json.sig";
inline constexpr std::uint64_t kSecondsPerDay = 86400;

// The sequence a new publish takes: one more than the highest of the manifest served in the
// platform's folder and every manifest kept in its history, or 1 when none has one. Counting
// the history too means a lost or replaced manifest.json cannot number a new build below one
// that clients installed. An unreadable manifest fails: a guess could do the same.
Result<std::uint64_t> next_sequence(platform::FileSystem& fs, const platform::Path& platform_dir);

// The signature file of the manifest's exact bytes, checked against the key's public half.
Result<std::string> manifest_signature_text(std::string_view manifest_bytes, const SecretKey& key,
                                            std::uint64_t now);

// The time a signature this tool wrote was made, from its trusted comment ("timestamp:T...");
// none for another comment or a file that does not read.
std::optional<std::uint64_t> signed_at(std::string_view signature_text);

}  // namespace brenmoor::publish
