#include "tools/publish/manifest_history.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "platform/path_text.hpp"
#include "tools/publish/manifest_signing.hpp"
#include "tools/publish/object_store.hpp"
#include "updater/manifest_fetch.hpp"
#include "updater/manifest_signature.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kHistoryFolder = "history";
constexpr std::string_view kKeptSuffix = ".json";
constexpr std::string_view kSignatureSuffix = ".sig";

platform::Path history_dir(const platform::Path& platform_dir) {
    return platform_dir / kHistoryFolder;
}

// The number of a name of the kept form, "<digits>-<64 hex digits>.json".
std::optional<std::uint64_t> kept_number(std::string_view name) {
    if (!name.ends_with(kKeptSuffix))
        return std::nullopt;
    name.remove_suffix(kKeptSuffix.size());
    auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 ||
        !metadata::is_sha256_hex(name.substr(dash + 1)))
        return std::nullopt;
    std::uint64_t number = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + dash, number);
    if (ec != std::errc{} || end != name.data() + dash)
        return std::nullopt;
    return number;
}

Result<std::optional<std::string>> read_if_present(platform::FileSystem& fs,
                                                   const platform::Path& path,
                                                   std::uint64_t limit) {
    auto bytes = platform::read_whole_file(fs, path, 0, limit, platform::file_too_large(path));
    if (!bytes) {
        if (bytes.error().not_found())
            return std::optional<std::string>{};
        return fail(bytes.error());
    }
    return std::optional<std::string>{std::move(*bytes)};
}

Status write_in_place(platform::FileSystem& fs, const platform::Path& target,
                      std::string_view bytes) {
    platform::Path temp = temporary_sibling(target);
    if (auto s = platform::write_file_durably(fs, temp, bytes); !s) {
        (void)fs.remove(temp);
        return s;
    }
    if (auto s = fs.rename(temp, target); !s) {
        (void)fs.remove(temp);
        return s;
    }
    return fs.sync_directory(target.parent_path());
}

}  // namespace

Result<std::vector<KeptManifest>> list_history(platform::FileSystem& fs,
                                               const platform::Path& platform_dir) {
    std::vector<KeptManifest> kept;
    platform::Path folder = history_dir(platform_dir);
    auto attributes = fs.attributes(folder);
    if (!attributes) {
        if (attributes.error().not_found())
            return kept;
        return fail(attributes.error());
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (auto number = kept_number(platform::utf8_text(it->path().filename())))
            kept.push_back({*number, it->path()});
    }
    if (ec)
        return fail(Error{platform::utf8_text(folder) + ": " + ec.message(), ec});
    std::ranges::sort(kept, [](const KeptManifest& a, const KeptManifest& b) {
        return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
    return kept;
}

std::string history_name(std::uint64_t number, std::string_view bytes) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(number));
    return std::string(digits) + "-" + metadata::sha256_hex(bytes) + std::string(kKeptSuffix);
}

Result<platform::Path> keep_in_history(platform::FileSystem& fs, const platform::Path& platform_dir,
                                       std::string_view bytes,
                                       const std::optional<std::string>& signature) {
    auto kept = list_history(fs, platform_dir);
    if (!kept)
        return fail(kept.error());
    std::uint64_t next = kept->empty() ? 1 : kept->back().number + 1;
    platform::Path folder = history_dir(platform_dir);
    if (auto s = fs.create_directories(folder); !s)
        return fail(s.error());
    platform::Path target = folder / history_name(next, bytes);
    if (signature) {
        platform::Path signature_target = target;
        signature_target += kSignatureSuffix;
        if (auto s = write_in_place(fs, signature_target, *signature); !s)
            return fail(s.error());
    }
    if (auto s = write_in_place(fs, target, bytes); !s)
        return fail(s.error());
    return target;
}

Result<std::optional<std::string>> read_served_manifest(platform::FileSystem& fs,
                                                        const platform::Path& platform_dir) {
    return read_if_present(fs, platform_dir / kManifestName, updater::kManifestSizeLimit);
}

Result<std::optional<std::string>> read_served_signature(platform::FileSystem& fs,
                                                         const platform::Path& platform_dir) {
    return read_if_present(fs, platform_dir / kSignatureFileName, updater::kSignatureSizeLimit);
}

Result<std::string> read_kept_manifest(platform::FileSystem& fs, const platform::Path& path) {
    return platform::read_whole_file(fs, path, 0, updater::kManifestSizeLimit,
                                     platform::file_too_large(path));
}

Status serve_manifest(platform::FileSystem& fs, const platform::Path& platform_dir,
                      std::string_view bytes, const std::optional<std::string>& signature) {
    const platform::Path manifest = platform_dir / kManifestName;
    const platform::Path signature_file = platform_dir / kSignatureFileName;
    const platform::Path manifest_temp = temporary_sibling(manifest);
    const platform::Path signature_temp = temporary_sibling(signature_file);
    auto discard = [&](Error error) -> Status {
        (void)fs.remove(manifest_temp);
        (void)fs.remove(signature_temp);
        return fail(std::move(error));
    };
    if (auto s = platform::write_file_durably(fs, manifest_temp, bytes); !s)
        return discard(std::move(s.error()));
    if (signature) {
        if (auto s = platform::write_file_durably(fs, signature_temp, *signature); !s)
            return discard(std::move(s.error()));
    }
    if (auto s = fs.rename(manifest_temp, manifest); !s)
        return discard(std::move(s.error()));
    if (signature) {
        if (auto s = fs.rename(signature_temp, signature_file); !s)
            return discard(std::move(s.error()));
    } else if (auto s = platform::remove_if_present(fs, signature_file); !s) {
        return s;
    }
    return fs.sync_directory(platform_dir);
}

}  // namespace brenmoor::publish
