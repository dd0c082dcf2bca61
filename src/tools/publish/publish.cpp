#include "tools/publish/publish.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <unordered_set>
#include <vector>

#include "metadata/unicode_text.hpp"
#include "platform/profile.hpp"
#include "tools/publish/build_files.hpp"
#include "tools/publish/client_check.hpp"
#include "tools/publish/manifest_history.hpp"
#include "tools/publish/manifest_signing.hpp"
#include "tools/publish/object_store.hpp"
#include "tools/publish/package_writer.hpp"
#include "tools/publish/parallel_jobs.hpp"
#include "updater/manifest_fetch.hpp"
#include "updater/net/base_url.hpp"
#include "updater/package/bootstrap.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kUnknownPlatformKey = "unknown platform key: ";
constexpr std::string_view kKnownKeys = " (known: ";
constexpr std::string_view kVersionNotUtf8 = "the version text is not valid UTF-8";
constexpr std::string_view kManifestTooLarge =
    "the manifest would take more bytes than a "
    "client reads (33554432): ";
constexpr std::uint32_t kAnyExecuteBit = 0111;
constexpr std::string_view kExpiryTooFar = "the expiry lies beyond what a manifest can say";
constexpr std::string_view kNotInstallableFromPackage =
    ": a first installation from the package would not install this file";
constexpr std::string_view kNoKeptVersion = "no kept manifest has the version ";
constexpr std::string_view kKeptVersions = "; kept versions: ";
constexpr std::string_view kNoneKept = "; nothing is kept yet";
constexpr std::string_view kCannotRollBack = "cannot roll back: ";
constexpr std::string_view kObjectUnfit = " is missing or damaged on the server (";
constexpr std::string_view kPublishAgain = "); publish that build again instead";
constexpr std::string_view kPackageName = "the package";

constexpr std::array<std::string_view, 4> kStageNames{"hashing", "storing", "checking", "packing"};

// A stage's done counter, shared by the workers that add to it.
class StageMeter {
  public:
    StageMeter(const ProgressSink& sink, Stage stage, std::uint64_t total)
        : sink_(sink), stage_(stage), total_(total) {
        report(0);
    }
    void add(std::uint64_t bytes) { report(done_.fetch_add(bytes) + bytes); }
    ByteCounter counter() {
        if (!sink_)
            return {};
        return [this](std::uint64_t bytes) { add(bytes); };
    }

  private:
    void report(std::uint64_t done) {
        if (sink_)
            sink_({stage_, std::min(done, total_), total_});
    }
    const ProgressSink& sink_;
    Stage stage_;
    std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};
};

Result<const platform::Profile*> known_profile(std::string_view key) {
    if (const platform::Profile* profile = platform::find_profile(key))
        return profile;
    std::string message =
        std::string(kUnknownPlatformKey) + std::string(key) + std::string(kKnownKeys);
    for (std::size_t i = 0; i < platform::kKnownProfiles.size(); ++i)
        message += std::string(i ? ", " : "") + std::string(platform::kKnownProfiles[i]->key);
    return fail(message + ")");
}

platform::Path platform_dir(const platform::Path& server_dir, std::string_view key) {
    return server_dir / "v1" / key;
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

// A client sets the execute bit of a file from its manifest entry alone, so an executable
// copied without its bit would install and then not start.
std::optional<std::string> mend_executable(std::vector<BuildFile>& files,
                                           const platform::Profile& profile) {
    for (auto& file : files) {
        if (file.path == profile.client_executable && (file.mode & kAnyExecuteBit) == 0) {
            file.mode |= kAnyExecuteBit;
            return file.path;
        }
    }
    return std::nullopt;
}

Result<std::vector<metadata::FileEntry>> digest_build(platform::FileSystem& fs,
                                                      const std::vector<BuildFile>& files,
                                                      const PublishRequest& request) {
    std::uint64_t total = 0;
    for (const auto& file : files)
        total += file.size;
    StageMeter meter(request.progress, Stage::hashing, total);
    ByteCounter counted = meter.counter();
    std::vector<metadata::FileEntry> entries(files.size());
    auto status =
        run_parallel(files.size(), request.threads, [&](std::size_t i, std::span<char> buffer) {
            auto digest = digest_file(fs, files[i].local, buffer, counted);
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

// The first position of each distinct content among the entries.
std::vector<std::size_t> distinct_contents(const std::vector<metadata::FileEntry>& entries) {
    std::vector<std::size_t> firsts;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].link)
            continue;
        if (seen.insert(entries[i].sha256).second)
            firsts.push_back(i);
    }
    return firsts;
}

std::uint64_t total_size(const std::vector<metadata::FileEntry>& entries,
                         const std::vector<std::size_t>& positions) {
    std::uint64_t total = 0;
    for (std::size_t i : positions)
        total += entries[i].size;
    return total;
}

// Stores each distinct content once, from the first file that has it; in a dry run only
// finds out which objects would be written.
Status store_objects(platform::FileSystem& fs, const platform::Path& objects_dir,
                     const std::vector<BuildFile>& files,
                     const std::vector<metadata::FileEntry>& entries, const PublishRequest& request,
                     PublishResult& result) {
    std::vector<std::size_t> sources = distinct_contents(entries);
    StageMeter meter(request.progress, request.dry_run ? Stage::checking : Stage::storing,
                     total_size(entries, sources));
    ByteCounter counted = meter.counter();
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> replaced{0};
    std::atomic<std::uint64_t> bytes{0};
    auto status =
        run_parallel(sources.size(), request.threads, [&](std::size_t k, std::span<char> buffer) {
            std::size_t i = sources[k];
            Digest digest{entries[i].size, entries[i].sha256};
            auto stored =
                request.dry_run
                    ? check_object(fs, objects_dir / digest.sha256, digest, buffer, counted)
                    : store_object(fs, objects_dir, files[i].local, digest, buffer, counted);
            if (!stored)
                return Status(fail(stored.error()));
            if (*stored != Stored::present)
                bytes.fetch_add(digest.size);
            if (*stored == Stored::written)
                written.fetch_add(1);
            if (*stored == Stored::replaced)
                replaced.fetch_add(1);
            return Status{};
        });
    if (!status)
        return status;
    result.objects_written = written.load();
    result.objects_replaced = replaced.load();
    result.upload_bytes += bytes.load();
    return {};
}

// Builds the package from the stored objects, each of which was hashed against its name
// during this publish, so the package holds exactly the manifest's content.
Result<metadata::Package> store_package(platform::FileSystem& fs, const PublishRequest& request,
                                        const std::vector<BuildFile>& files,
                                        const std::vector<metadata::FileEntry>& entries) {
    std::vector<PackageMember> members;
    members.reserve(entries.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        members.push_back(
            {entries[i].path, request.server_dir / "objects" / entries[i].sha256, files[i].mode});
        total += entries[i].size;
    }
    platform::Path packages_dir = request.server_dir / "packages";
    if (auto s = fs.create_directories(packages_dir); !s)
        return fail(s.error());
    platform::Path temp = temporary_sibling(packages_dir / "package.zip");
    StageMeter meter(request.progress, Stage::packing, total);
    std::uint64_t reported = 0;
    auto packed = [&](double fraction) {
        auto done = static_cast<std::uint64_t>(fraction * static_cast<double>(total));
        if (done > reported) {
            meter.add(done - reported);
            reported = done;
        }
    };
    if (auto s = write_package(temp, members, packed); !s)
        return fail(s.error());

    std::vector<char> buffer(platform::kChunkSize);
    auto digest = digest_file(fs, temp, buffer);
    if (!digest) {
        (void)fs.remove(temp);
        return fail(digest.error());
    }
    metadata::Package package{metadata::bootstrap_package_path(digest->sha256), digest->size,
                              digest->sha256};
    if (auto s = fs.rename(temp, request.server_dir / package.path); !s) {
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

// The manifest served now, compared with the one that replaces it. A served manifest that no
// longer reads counts as no files at all; its bytes are kept all the same.
void compare_with_served(const std::optional<std::string>& served, const metadata::Manifest& next,
                         PublishResult& result) {
    metadata::Manifest before;
    if (served) {
        if (auto parsed = metadata::parse_manifest(*served)) {
            before = std::move(*parsed);
            result.previous_version = before.version;
        }
    }
    result.changes = compare_files(before.files, next.files);
}

// Each publish raises the sequence, so that a signed older manifest played back is refused.
Status set_freshness(platform::FileSystem& fs, const Freshness& freshness,
                     const platform::Path& folder, metadata::Manifest& manifest) {
    if (freshness.sequence) {
        manifest.sequence = freshness.sequence;
    } else {
        auto next = next_sequence(fs, folder / kManifestName);
        if (!next)
            return fail(next.error());
        manifest.sequence = *next;
    }
    manifest.expires.reset();
    if (freshness.expires_in_days) {
        if (*freshness.expires_in_days >
            (std::numeric_limits<std::uint64_t>::max() - freshness.now) / kSecondsPerDay)
            return fail(std::string(kExpiryTooFar));
        manifest.expires = freshness.now + *freshness.expires_in_days * kSecondsPerDay;
    }
    return {};
}

// Keeps the served manifest, with its signature, in the history and serves the new bytes in
// its place; a signature of the new bytes goes into place before them, so no client meets the
// new manifest without it.
Status replace_served(platform::FileSystem& fs, const platform::Path& server_dir,
                      const platform::Path& folder, const std::optional<std::string>& served,
                      std::string_view next, const Freshness& freshness, PublishResult& result) {
    if (served) {
        auto signature = read_served_signature(fs, folder);
        if (!signature)
            return fail(signature.error());
        auto kept = keep_in_history(fs, folder, *served, *signature);
        if (!kept)
            return fail(kept.error());
        result.kept_as = std::move(*kept);
    }
    if (auto s = fs.create_directories(folder); !s)
        return s;
    if (freshness.signing_key) {
        if (auto s =
                write_manifest_signature(fs, folder, next, *freshness.signing_key, freshness.now);
            !s)
            return s;
    }
    return serve_manifest(fs, server_dir, folder, next);
}

std::vector<std::string_view> paths_of(const std::vector<metadata::FileEntry>& entries) {
    std::vector<std::string_view> paths;
    paths.reserve(entries.size());
    for (const auto& entry : entries) {
        if (!entry.link)
            paths.push_back(entry.path);
    }
    return paths;
}

// The newest kept manifest of the version that a client of the platform would take.
Result<std::string> find_kept(platform::FileSystem& fs, const platform::Path& folder,
                              const RollbackRequest& request) {
    auto kept = list_history(fs, folder);
    if (!kept)
        return fail(kept.error());
    std::vector<std::string> versions;
    for (auto it = kept->rbegin(); it != kept->rend(); ++it) {
        auto bytes = read_kept_manifest(fs, it->path);
        if (!bytes)
            return fail(bytes.error());
        auto manifest = metadata::parse_manifest(*bytes);
        if (!manifest || !metadata::validate_manifest(*manifest, request.platform))
            continue;
        if (manifest->version == request.version)
            return std::move(*bytes);
        if (std::ranges::find(versions, manifest->version) == versions.end())
            versions.push_back(manifest->version);
    }
    std::string message = std::string(kNoKeptVersion) + request.version;
    if (versions.empty())
        return fail(message + std::string(kNoneKept));
    message += kKeptVersions;
    for (std::size_t i = 0; i < versions.size(); ++i)
        message += (i ? ", " : "") + versions[i];
    return fail(message);
}

// Every object and the package the manifest names must still be what it names.
Status check_served_content(platform::FileSystem& fs, const metadata::Manifest& manifest,
                            const RollbackRequest& request) {
    struct Item {
        platform::Path target;
        Digest digest;
        std::string name;
    };
    std::vector<Item> items;
    for (std::size_t i : distinct_contents(manifest.files)) {
        const auto& entry = manifest.files[i];
        items.push_back({request.server_dir / "objects" / entry.sha256,
                         {entry.size, entry.sha256},
                         entry.path});
    }
    if (manifest.bootstrap) {
        const auto& package = *manifest.bootstrap;
        items.push_back({request.server_dir / package.path,
                         {package.size, package.sha256},
                         std::string(kPackageName)});
    }
    std::uint64_t total = 0;
    for (const auto& item : items)
        total += item.digest.size;
    StageMeter meter(request.progress, Stage::checking, total);
    ByteCounter counted = meter.counter();
    return run_parallel(items.size(), request.threads, [&](std::size_t k, std::span<char> buffer) {
        const Item& item = items[k];
        auto found = check_object(fs, item.target, item.digest, buffer, counted);
        if (!found)
            return Status(fail(found.error()));
        if (*found != Stored::present)
            return Status(fail(std::string(kCannotRollBack) + item.target.string() +
                               std::string(kObjectUnfit) + item.name + std::string(kPublishAgain)));
        return Status{};
    });
}

}  // namespace

std::string_view stage_name(Stage stage) {
    return kStageNames[static_cast<std::size_t>(stage)];
}

Result<PublishResult> publish_build(platform::FileSystem& fs, const PublishRequest& request) {
    auto profile = known_profile(request.platform);
    if (!profile)
        return fail(profile.error());
    // The manifest is JSON, which carries UTF-8 only; validation does not look at encoding.
    if (!metadata::is_valid_utf8(request.version))
        return fail(std::string(kVersionNotUtf8));
    auto files = list_build_files(fs, request.build_dir);
    if (!files)
        return fail(files.error());
    std::vector<std::string_view> build_paths;
    for (const auto& file : *files)
        build_paths.push_back(file.path);
    if (auto s = check_complete_client(build_paths, **profile); !s)
        return fail(s.error());
    if (request.package) {
        if (auto s = check_package_names(*files); !s)
            return fail(s.error());
    }
    PublishResult result;
    result.executable_mended = mend_executable(*files, **profile);
    auto entries = digest_build(fs, *files, request);
    if (!entries)
        return fail(entries.error());

    metadata::Manifest& manifest = result.manifest;
    manifest.schema_version = 1;
    manifest.platform = request.platform;
    manifest.version = request.version;
    manifest.files = std::move(*entries);
    platform::Path folder = platform_dir(request.server_dir, request.platform);
    if (auto s = set_freshness(fs, request.freshness, folder, manifest); !s)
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

    auto served = read_served_manifest(fs, folder);
    if (!served)
        return fail(served.error());
    compare_with_served(*served, manifest, result);

    platform::Path objects_dir = request.server_dir / "objects";
    if (!request.dry_run) {
        if (auto s = fs.create_directories(objects_dir); !s)
            return fail(s.error());
    }
    if (auto s = store_objects(fs, objects_dir, *files, manifest.files, request, result); !s)
        return fail(s.error());
    if (request.dry_run)
        return result;

    if (request.package) {
        auto package = store_package(fs, request, *files, manifest.files);
        if (!package)
            return fail(package.error());
        result.upload_bytes += package->size;
        manifest.bootstrap = std::move(*package);
        if (auto s = metadata::validate_manifest(manifest, request.platform); !s)
            return fail(s.error());
    }
    if (auto s = replace_served(fs, request.server_dir, folder, *served,
                                metadata::serialize_manifest(manifest), request.freshness, result);
        !s)
        return fail(s.error());
    return result;
}

Result<PublishResult> roll_back(platform::FileSystem& fs, const RollbackRequest& request) {
    auto profile = known_profile(request.platform);
    if (!profile)
        return fail(profile.error());
    platform::Path folder = platform_dir(request.server_dir, request.platform);
    auto kept = find_kept(fs, folder, request);
    if (!kept)
        return fail(kept.error());
    PublishResult result;
    auto manifest = metadata::parse_manifest(*kept);
    if (!manifest)
        return fail(manifest.error());
    result.manifest = std::move(*manifest);
    if (auto s = check_complete_client(paths_of(result.manifest.files), **profile); !s)
        return fail(s.error());
    if (auto s = check_served_content(fs, result.manifest, request); !s)
        return fail(s.error());
    if (auto s = set_freshness(fs, request.freshness, folder, result.manifest); !s)
        return fail(s.error());
    if (auto s = check_manifest_size(result.manifest, false); !s)
        return fail(s.error());

    auto served = read_served_manifest(fs, folder);
    if (!served)
        return fail(served.error());
    compare_with_served(*served, result.manifest, result);
    if (request.dry_run)
        return result;
    if (auto s = replace_served(fs, request.server_dir, folder, *served,
                                metadata::serialize_manifest(result.manifest), request.freshness,
                                result);
        !s)
        return fail(s.error());
    return result;
}

}  // namespace brenmoor::publish
