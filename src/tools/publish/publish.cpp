#include "tools/publish/publish.hpp"

#include <atomic>
#include <limits>
#include <unordered_set>
#include <vector>

#include "metadata/client_path.hpp"
#include "metadata/unicode_text.hpp"
#include "tools/publish/build_files.hpp"
#include "tools/publish/manifest_signing.hpp"
#include "tools/publish/object_store.hpp"
#include "tools/publish/package_writer.hpp"
#include "tools/publish/parallel_jobs.hpp"
#include "updater/base_url.hpp"
#include "updater/bootstrap.hpp"
#include "updater/manifest_fetch.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kInvalidPlatformKey = "invalid platform key: ";
constexpr std::string_view kVersionNotUtf8 = "the version text is not valid UTF-8";
constexpr std::string_view kManifestTooLarge =
    "the manifest would take more bytes than a "
    "client reads (33554432): ";
constexpr std::uint32_t kAnyExecuteBit = 0111;
constexpr std::string_view kExpiryTooFar = "the expiry lies beyond what a manifest can say";
constexpr std::string_view kNotInstallableFromPackage =
    ": a first installation from the package would not install this file";

// The key names a folder of the server tree, so it must be one plain path component.
Status check_platform_key(std::string_view key) {
    if (key.find('/') != std::string_view::npos || !metadata::validate_client_path(key))
        return fail(std::string(kInvalidPlatformKey) + std::string(key));
    return {};
}

// The launcher's first installation passes over its own files in the package and strips a
// leading "BrenmoorGarden/"; a build file under such a name would make every package install
// fail as incomplete.
Status check_package_names(const std::vector<BuildFile>& files) {
    for (const auto& file : files) {
        if (!updater::package_entry_keeps_its_name(file.path))
            return fail(file.path + std::string(kNotInstallableFromPackage));
    }
    return {};
}

Result<std::vector<metadata::FileEntry>> digest_build(platform::FileSystem& fs,
                                                      const std::vector<BuildFile>& files,
                                                      unsigned threads) {
    std::vector<metadata::FileEntry> entries(files.size());
    auto status = run_parallel(files.size(), threads, [&](std::size_t i, std::span<char> buffer) {
        auto digest = digest_file(fs, files[i].local, buffer);
        if (!digest)
            return Status(fail(digest.error()));
        entries[i] = {files[i].path, digest->size, std::move(digest->sha256),
                      (files[i].mode & kAnyExecuteBit) != 0, std::nullopt};
        return Status{};
    });
    if (!status)
        return fail(status.error());
    return entries;
}

Result<std::size_t> store_objects(platform::FileSystem& fs, const platform::Path& objects_dir,
                                  const std::vector<BuildFile>& files,
                                  const std::vector<metadata::FileEntry>& entries,
                                  unsigned threads) {
    // Each distinct content is stored once, from the first file that has it.
    std::vector<std::size_t> sources;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (seen.insert(entries[i].sha256).second)
            sources.push_back(i);
    }
    std::atomic<std::size_t> written{0};
    auto status = run_parallel(sources.size(), threads, [&](std::size_t k, std::span<char> buffer) {
        std::size_t i = sources[k];
        auto stored = store_object(fs, objects_dir, files[i].local,
                                   {entries[i].size, entries[i].sha256}, buffer);
        if (!stored)
            return Status(fail(stored.error()));
        if (*stored == Stored::written)
            written.fetch_add(1);
        return Status{};
    });
    if (!status)
        return fail(status.error());
    return written.load();
}

// Builds the package from the stored objects, whose content matches the manifest by name.
Result<metadata::Package> store_package(platform::FileSystem& fs, const platform::Path& server_dir,
                                        const std::vector<BuildFile>& files,
                                        const std::vector<metadata::FileEntry>& entries) {
    std::vector<PackageMember> members;
    members.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        members.push_back(
            {entries[i].path, server_dir / "objects" / entries[i].sha256, files[i].mode});
    }
    platform::Path packages_dir = server_dir / "packages";
    if (auto s = fs.create_directories(packages_dir); !s)
        return fail(s.error());
    platform::Path temp = temporary_sibling(packages_dir / "package.zip");
    if (auto s = write_package(temp, members); !s)
        return fail(s.error());

    std::vector<char> buffer(platform::kChunkSize);
    auto digest = digest_file(fs, temp, buffer);
    if (!digest) {
        (void)fs.remove(temp);
        return fail(digest.error());
    }
    metadata::Package package{metadata::bootstrap_package_path(digest->sha256), digest->size,
                              digest->sha256};
    if (auto s = fs.rename(temp, server_dir / package.path); !s) {
        (void)fs.remove(temp);
        return fail(s.error());
    }
    return package;
}

// A client reads no more of a manifest than its limit: publishing a larger one would cut every
// installation off. The package, added later, takes at most the bytes of the largest one.
Status check_manifest_size(const metadata::Manifest& manifest, bool package) {
    std::uint64_t bytes = metadata::serialize_manifest(manifest).size();
    if (package) {
        metadata::Manifest without;
        metadata::Manifest with;
        with.bootstrap =
            metadata::Package{metadata::bootstrap_package_path(std::string(64, '0')),
                              std::numeric_limits<std::uint64_t>::max(), std::string(64, '0')};
        bytes += metadata::serialize_manifest(with).size() -
                 metadata::serialize_manifest(without).size();
    }
    if (bytes > updater::kManifestSizeLimit)
        return fail(std::string(kManifestTooLarge) + std::to_string(bytes) + " bytes");
    return {};
}

platform::Path manifest_folder(const platform::Path& server_dir, std::string_view platform) {
    return server_dir / "v1" / platform;
}

Status write_manifest(platform::FileSystem& fs, const platform::Path& server_dir,
                      const metadata::Manifest& manifest, const PublishRequest& request) {
    platform::Path folder = manifest_folder(server_dir, manifest.platform);
    if (auto s = fs.create_directories(folder); !s)
        return s;
    // Everything the manifest names must be on disk before the manifest can point at it.
    if (auto s = fs.sync_file_system(server_dir); !s)
        return s;
    platform::Path target = folder / "manifest.json";
    platform::Path temp = temporary_sibling(target);
    const std::string bytes = metadata::serialize_manifest(manifest);
    if (request.signing_key) {
        if (auto s = write_manifest_signature(fs, folder, bytes, *request.signing_key, request.now);
            !s)
            return s;
    }
    if (auto s = platform::write_file_durably(fs, temp, bytes); !s) {
        (void)fs.remove(temp);
        return s;
    }
    if (auto s = fs.rename(temp, target); !s) {
        (void)fs.remove(temp);
        return s;
    }
    return fs.sync_directory(folder);
}

// Each publish raises the sequence, so that a signed older manifest played back is refused.
Status set_freshness(platform::FileSystem& fs, const PublishRequest& request,
                     metadata::Manifest& manifest) {
    if (request.sequence) {
        manifest.sequence = request.sequence;
    } else {
        auto next = next_sequence(
            fs, manifest_folder(request.server_dir, request.platform) / "manifest.json");
        if (!next)
            return fail(next.error());
        manifest.sequence = *next;
    }
    if (request.expires_in_days) {
        if (*request.expires_in_days >
            (std::numeric_limits<std::uint64_t>::max() - request.now) / kSecondsPerDay)
            return fail(std::string(kExpiryTooFar));
        manifest.expires = request.now + *request.expires_in_days * kSecondsPerDay;
    }
    return {};
}

}  // namespace

Result<PublishResult> publish_build(platform::FileSystem& fs, const PublishRequest& request) {
    if (auto s = check_platform_key(request.platform); !s)
        return fail(s.error());
    // The manifest is JSON, which carries UTF-8 only; validation does not look at encoding.
    if (!metadata::is_valid_utf8(request.version))
        return fail(std::string(kVersionNotUtf8));
    auto files = list_build_files(fs, request.build_dir);
    if (!files)
        return fail(files.error());
    if (request.package) {
        if (auto s = check_package_names(*files); !s)
            return fail(s.error());
    }
    auto entries = digest_build(fs, *files, request.threads);
    if (!entries)
        return fail(entries.error());

    PublishResult result;
    metadata::Manifest& manifest = result.manifest;
    manifest.schema_version = 1;
    manifest.platform = request.platform;
    manifest.version = request.version;
    manifest.files = std::move(*entries);
    if (auto s = set_freshness(fs, request, manifest); !s)
        return fail(s.error());
    if (auto s = metadata::validate_manifest(manifest, request.platform); !s)
        return fail(s.error());
    // Written as given: a client checks each one as it checks its own base URL.
    for (const auto& mirror : request.mirrors) {
        if (auto base = updater::normalize_base_url(mirror); !base)
            return fail(mirror + ": " + base.error().message);
    }
    manifest.mirrors = request.mirrors;
    if (auto s = check_manifest_size(manifest, request.package); !s)
        return fail(s.error());

    platform::Path objects_dir = request.server_dir / "objects";
    if (auto s = fs.create_directories(objects_dir); !s)
        return fail(s.error());
    auto written = store_objects(fs, objects_dir, *files, manifest.files, request.threads);
    if (!written)
        return fail(written.error());
    result.objects_written = *written;

    if (request.package) {
        auto package = store_package(fs, request.server_dir, *files, manifest.files);
        if (!package)
            return fail(package.error());
        manifest.bootstrap = std::move(*package);
        if (auto s = metadata::validate_manifest(manifest, request.platform); !s)
            return fail(s.error());
    }
    if (auto s = write_manifest(fs, request.server_dir, manifest, request); !s)
        return fail(s.error());
    return result;
}

}  // namespace brenmoor::publish
