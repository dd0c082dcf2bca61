#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

namespace brenmoor::publish {

// The manifests a platform's folder (v1/<platform>) served before its current one, in its
// subfolder "history". Each is kept under "<number>-<sha256 of its bytes>.json", its signature
// when it had one beside it with ".sig" added: the number
// orders them and the digest tells apart two that share it, and no text of the manifest
// reaches the file name, so two builds with one version text cannot collide and no version
// text can name a file outside the folder.
struct KeptManifest {
    std::uint64_t number = 0;
    platform::Path path;
};

inline constexpr std::string_view kManifestName = "manifest.json";

// The kept manifests, oldest first; names of any other form are not looked at.
Result<std::vector<KeptManifest>> list_history(platform::FileSystem& fs,
                                               const platform::Path& platform_dir);

// The file name of the kept manifest with this number and these bytes.
std::string history_name(std::uint64_t number, std::string_view bytes);

// Stores the bytes, and their signature if any before them, durably in the history under the
// next number, and returns where the manifest went.
Result<platform::Path> keep_in_history(platform::FileSystem& fs, const platform::Path& platform_dir,
                                       std::string_view bytes,
                                       const std::optional<std::string>& signature);

// The bytes of the manifest the folder serves now; nothing when there is none yet. A file a
// client would not read in full is refused.
Result<std::optional<std::string>> read_served_manifest(platform::FileSystem& fs,
                                                        const platform::Path& platform_dir);

// The signature served beside the manifest; nothing when there is none. A file larger than a
// client reads is refused.
Result<std::optional<std::string>> read_served_signature(platform::FileSystem& fs,
                                                         const platform::Path& platform_dir);

// Reads a kept manifest's bytes, with the limit a client reads.
Result<std::string> read_kept_manifest(platform::FileSystem& fs, const platform::Path& path);

// Replaces the served manifest in the existing folder with the bytes, and its signature with
// `signature` (a stale one is removed when there is none). Both are written and made durable
// under temporary names first, then renamed into place back to back, the signature last, so a
// client meets a mismatched pair only between two renames; the folder is synced last. What the
// manifest names must be durable before this.
Status serve_manifest(platform::FileSystem& fs, const platform::Path& platform_dir,
                      std::string_view bytes, const std::optional<std::string>& signature);

}  // namespace brenmoor::publish
