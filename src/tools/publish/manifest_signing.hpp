#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "tools/publish/secret_key.hpp"

namespace brenmoor::publish {

inline constexpr std::string_view kSignatureFileName = "manifest.json.sig";
inline constexpr std::uint64_t kSecondsPerDay = 86400;

// The sequence a new publish takes: one more than that of the manifest published in the
// folder, or 1 when there is none or it has no sequence. An unreadable manifest fails: a
// guess could number the new build below the one clients have installed.
Result<std::uint64_t> next_sequence(platform::FileSystem& fs, const platform::Path& manifest_path);

// Signs the manifest's exact bytes and writes the signature beside it under a temporary name,
// renamed into place; the caller replaces the manifest only after this.
Status write_manifest_signature(platform::FileSystem& fs, const platform::Path& folder,
                                std::string_view manifest_bytes, const SecretKey& key,
                                std::uint64_t now);

}  // namespace brenmoor::publish
