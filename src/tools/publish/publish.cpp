#include "tools/publish/publish.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <unordered_set>
#include <vector>

#include "metadata/file_digest.hpp"
#include "metadata/unicode_text.hpp"
#include "platform/path_text.hpp"
#include "platform/profile.hpp"
#include "tools/publish/build_files.hpp"
#include "tools/publish/client_check.hpp"
#include "tools/publish/manifest_history.hpp"
#include "tools/publish/manifest_signing.hpp"
#include "tools/publish/object_store.hpp"
#include "tools/publish/package_writer.hpp"
#include "tools/publish/parallel_jobs.hpp"
#include "updater/delta/chunk_index.hpp"
#include "updater/delta/chunk_scan.hpp"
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
constexpr std::string_view kSignedTree =
    "the served manifest is signed (manifest.json.sig): sign this one with --sign, or give "
    "--unsigned to serve it unsigned and remove that signature";
constexpr std::string_view kKeysWithoutRepository =
    "--key is given, but the tree has no TUF repository (tuf/root.json); create one with "
    "--tuf-init";
constexpr std::string_view kServedExpiryUnknown =
    "the served manifest expires, but its signature does not say when it was signed: give "
    "--expires-in DAYS or --no-expiry";
constexpr std::string_view kIndexOf = " (its chunk index)";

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

// The entries of a build, and the bytes of each chunk index they name, by entry.
struct DigestedBuild {
    std::vector<metadata::FileEntry> entries;
    std::vector<std::string> indexes;  // empty for a file without one
};

// A file that gets a chunk index is cut and hashed in the same reading as its digest.
Result<DigestedBuild> digest_build(platform::FileSystem& fs, const std::vector<BuildFile>& files,
                                   const PublishRequest& request) {
    std::uint64_t total = 0;
    for (const auto& file : files)
        total += file.size;
    StageMeter meter(request.progress, Stage::hashing, total);
    ByteCounter counted = meter.counter();
    DigestedBuild build;
    build.entries.resize(files.size());
    build.indexes.resize(files.size());
    auto indexed = [&](const BuildFile& file) {
        return request.delta_threshold > 0 && file.size >= request.delta_threshold;
    };
    auto status =
        run_parallel(files.size(), request.threads, [&](std::size_t i, std::span<char> buffer) {
            Digest digest;
            if (indexed(files[i])) {
                updater::delta::ScanOptions options;
                options.whole_digest = true;
                options.counted = counted;
                auto scanned = updater::delta::scan_file(fs, files[i].local, options);
                if (!scanned)
                    return Status(fail(scanned.error()));
                digest = {scanned->size, std::move(scanned->sha256)};
                build.indexes[i] =
                    updater::delta::serialize_index({scanned->size, std::move(scanned->chunks)});
            } else {
                auto read = digest_file(fs, files[i].local, buffer, counted);
                if (!read)
                    return Status(fail(read.error()));
                digest = std::move(*read);
            }
            auto& entry = build.entries[i];
            entry = {files[i].path, digest.size, std::move(digest.sha256),
                     (files[i].mode & kAnyExecuteBit) != 0, std::nullopt};
            if (!build.indexes[i].empty()) {
                entry.chunks = metadata::ChunkIndexRef{metadata::sha256_hex(build.indexes[i]),
                                                       build.indexes[i].size()};
            }
            return Status{};
        });
    if (!status)
        return fail(status.error());
    return build;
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

// Stores each distinct chunk index once, as any object; in a dry run only finds out which
// would be written.
Status store_indexes(platform::FileSystem& fs, const platform::Path& objects_dir,
                     const DigestedBuild& build, const PublishRequest& request,
                     PublishResult& result) {
    std::vector<std::size_t> sources;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < build.entries.size(); ++i) {
        const auto& chunks = build.entries[i].chunks;
        if (chunks && seen.insert(chunks->sha256).second)
            sources.push_back(i);
    }
    result.indexes = sources.size();
    std::atomic<std::size_t> written{0};
    std::atomic<std::uint64_t> bytes{0};
    auto status =
        run_parallel(sources.size(), request.threads, [&](std::size_t k, std::span<char> buffer) {
            const std::size_t i = sources[k];
            const std::string& index = build.indexes[i];
            Digest digest{index.size(), build.entries[i].chunks->sha256};
            auto stored = request.dry_run
                              ? check_object(fs, objects_dir / digest.sha256, digest, buffer)
                              : store_object_bytes(fs, objects_dir, index, digest, buffer);
            if (!stored)
                return Status(fail(stored.error()));
            if (*stored != Stored::present) {
                written.fetch_add(1);
                bytes.fetch_add(digest.size);
            }
            return Status{};
        });
    if (!status)
        return status;
    result.indexes_written = written.load();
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

// What the platform's folder serves now: the manifest and its signature, either of which may
// be missing.
struct Served {
    std::optional<std::string> manifest;
    std::optional<std::string> signature;
};

Result<Served> read_served(platform::FileSystem& fs, const platform::Path& folder) {
    auto manifest = read_served_manifest(fs, folder);
    if (!manifest)
        return fail(manifest.error());
    auto signature = read_served_signature(fs, folder);
    if (!signature)
        return fail(signature.error());
    return Served{std::move(*manifest), std::move(*signature)};
}

// A manifest served without a signature beside a stale one would be refused by every client
// that checks signatures, so going unsigned must be asked for.
Status check_signing(const Freshness& freshness, const Served& served) {
    if (!freshness.signing_key && served.signature && !freshness.allow_unsigned)
        return fail(std::string(kSignedTree));
    return {};
}

// The tree's TUF repository, once the keys are known to sign its three changing roles: a
// publish that could not sign them would leave TUF clients on the old build.
Result<std::optional<Repository>> open_repository(platform::FileSystem& fs,
                                                  const platform::Path& server_dir,
                                                  const Freshness& freshness) {
    if (!has_repository(fs, server_dir)) {
        if (!freshness.tuf_keys.empty())
            return fail(std::string(kKeysWithoutRepository));
        return std::optional<Repository>{};
    }
    auto repository = load_repository(fs, server_dir);
    if (!repository)
        return fail(repository.error());
    if (auto s = check_keys_for(repository->root,
                                {trust::kTargetsRole, trust::kSnapshotRole, trust::kTimestampRole},
                                freshness.tuf_keys);
        !s)
        return fail(s.error());
    return std::optional<Repository>(std::move(*repository));
}

// The expiry period of the served manifest: from its `expires` and the time its signature
// says it was signed. Nothing when it does not expire.
Result<std::optional<std::uint64_t>> served_expiry_days(const Served& served) {
    if (!served.manifest)
        return std::optional<std::uint64_t>{};
    auto manifest = metadata::parse_manifest(*served.manifest);
    if (!manifest || !manifest->expires)
        return std::optional<std::uint64_t>{};
    auto signed_time = served.signature ? signed_at(*served.signature) : std::nullopt;
    if (!signed_time)
        return fail(std::string(kServedExpiryUnknown));
    const std::uint64_t lasted =
        *manifest->expires > *signed_time ? *manifest->expires - *signed_time : 0;
    return std::optional<std::uint64_t>(
        std::max<std::uint64_t>(1, (lasted + kSecondsPerDay / 2) / kSecondsPerDay));
}

// Each publish raises the sequence, so that a signed older manifest played back is refused.
Status set_freshness(platform::FileSystem& fs, const Freshness& freshness,
                     const platform::Path& folder, std::optional<std::uint64_t> expires_in_days,
                     metadata::Manifest& manifest) {
    if (freshness.sequence) {
        manifest.sequence = freshness.sequence;
    } else {
        auto next = next_sequence(fs, folder);
        if (!next)
            return fail(next.error());
        manifest.sequence = *next;
    }
    manifest.expires.reset();
    if (expires_in_days) {
        if (*expires_in_days >
            (std::numeric_limits<std::uint64_t>::max() - freshness.now) / kSecondsPerDay)
            return fail(std::string(kExpiryTooFar));
        manifest.expires = freshness.now + *expires_in_days * kSecondsPerDay;
    }
    return {};
}

// Keeps the served manifest, with its signature, in the history and, once everything on the
// volume is durable, serves the new bytes and their signature in its place. With a TUF
// repository the bytes are its target first: the target file, then targets, snapshot and
// timestamp, each durable before the next names it.
Status replace_served(platform::FileSystem& fs, const platform::Path& server_dir,
                      const platform::Path& folder, const Served& served, std::string_view next,
                      const Freshness& freshness, std::optional<Repository>& repository,
                      std::string_view platform_key, PublishResult& result) {
    if (served.manifest) {
        auto kept = keep_in_history(fs, folder, *served.manifest, served.signature);
        if (!kept)
            return fail(kept.error());
        result.kept_as = std::move(*kept);
    }
    if (auto s = fs.create_directories(folder); !s)
        return s;
    std::optional<std::string> signature;
    if (freshness.signing_key) {
        auto text = manifest_signature_text(next, *freshness.signing_key, freshness.now);
        if (!text)
            return fail(text.error());
        signature = std::move(*text);
    }
    std::vector<ServedRole> roles;
    if (repository) {
        const NewTarget target{manifest_target(platform_key), std::string(next)};
        auto signed_roles = sign_new_target(*repository, target, freshness.tuf_keys,
                                            static_cast<trust::UnixTime>(freshness.now));
        if (!signed_roles)
            return fail(signed_roles.error());
        roles = std::move(*signed_roles);
        if (auto s =
                write_durably(fs, target_file(server_dir, target.path, target.bytes), target.bytes);
            !s)
            return s;
    }
    // Everything the manifest names must be on disk before the manifest can point at it.
    if (auto s = fs.sync_file_system(server_dir); !s)
        return s;
    if (repository) {
        if (auto s = write_roles(fs, server_dir, roles); !s)
            return s;
        take_roles(*repository, std::move(roles));
    }
    return serve_manifest(fs, folder, next, signature);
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
        if (entry.chunks) {
            items.push_back({request.server_dir / "objects" / entry.chunks->sha256,
                             {entry.chunks->size, entry.chunks->sha256},
                             entry.path + std::string(kIndexOf)});
        }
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
            return Status(fail(std::string(kCannotRollBack) + platform::utf8_text(item.target) +
                               std::string(kObjectUnfit) + item.name + std::string(kPublishAgain)));
        return Status{};
    });
}

// The platform's folder with what it serves now and the tree's TUF repository, once the
// signing asked for fits what is served.
struct ServedTree {
    platform::Path folder;
    Served served;
    std::optional<Repository> repository;
};

Result<ServedTree> open_served_tree(platform::FileSystem& fs, const platform::Path& server_dir,
                                    std::string_view platform, const Freshness& freshness) {
    platform::Path folder = platform_dir(server_dir, platform);
    auto served = read_served(fs, folder);
    if (!served)
        return fail(served.error());
    if (auto s = check_signing(freshness, *served); !s)
        return fail(s.error());
    auto repository = open_repository(fs, server_dir, freshness);
    if (!repository)
        return fail(repository.error());
    return ServedTree{std::move(folder), std::move(*served), std::move(*repository)};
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
    auto tree = open_served_tree(fs, request.server_dir, request.platform, request.freshness);
    if (!tree)
        return fail(tree.error());
    const platform::Path& folder = tree->folder;
    Served& served = tree->served;
    std::optional<Repository>& repository = tree->repository;
    PublishResult result;
    result.executable_mended = mend_executable(*files, **profile);
    auto build = digest_build(fs, *files, request);
    if (!build)
        return fail(build.error());

    metadata::Manifest& manifest = result.manifest;
    manifest.schema_version = 1;
    manifest.platform = request.platform;
    manifest.version = request.version;
    manifest.files = build->entries;
    if (auto s = set_freshness(
            fs, request.freshness, folder,
            request.freshness.no_expiry ? std::nullopt : request.freshness.expires_in_days,
            manifest);
        !s)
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

    compare_with_served(served.manifest, manifest, result);

    platform::Path objects_dir = request.server_dir / "objects";
    if (!request.dry_run) {
        if (auto s = fs.create_directories(objects_dir); !s)
            return fail(s.error());
    }
    if (auto s = store_objects(fs, objects_dir, *files, manifest.files, request, result); !s)
        return fail(s.error());
    if (auto s = store_indexes(fs, objects_dir, *build, request, result); !s)
        return fail(s.error());
    if (request.dry_run) {
        result.repository = std::move(repository);
        return result;
    }

    if (request.package) {
        auto package = store_package(fs, request, *files, manifest.files);
        if (!package)
            return fail(package.error());
        result.upload_bytes += package->size;
        manifest.bootstrap = std::move(*package);
        if (auto s = metadata::validate_manifest(manifest, request.platform); !s)
            return fail(s.error());
    }
    if (auto s = replace_served(fs, request.server_dir, folder, served,
                                metadata::serialize_manifest(manifest), request.freshness,
                                repository, request.platform, result);
        !s)
        return fail(s.error());
    result.repository = std::move(repository);
    return result;
}

Result<PublishResult> roll_back(platform::FileSystem& fs, const RollbackRequest& request) {
    auto profile = known_profile(request.platform);
    if (!profile)
        return fail(profile.error());
    auto tree = open_served_tree(fs, request.server_dir, request.platform, request.freshness);
    if (!tree)
        return fail(tree.error());
    const platform::Path& folder = tree->folder;
    Served& served = tree->served;
    std::optional<Repository>& repository = tree->repository;
    std::optional<std::uint64_t> expires_in_days = request.freshness.expires_in_days;
    if (!expires_in_days && !request.freshness.no_expiry) {
        auto kept_period = served_expiry_days(served);
        if (!kept_period)
            return fail(kept_period.error());
        expires_in_days = *kept_period;
    }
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
    if (auto s = set_freshness(fs, request.freshness, folder, expires_in_days, result.manifest); !s)
        return fail(s.error());
    if (auto s = check_manifest_size(result.manifest, false); !s)
        return fail(s.error());

    compare_with_served(served.manifest, result.manifest, result);
    if (request.dry_run) {
        result.repository = std::move(repository);
        return result;
    }
    if (auto s = replace_served(fs, request.server_dir, folder, served,
                                metadata::serialize_manifest(result.manifest), request.freshness,
                                repository, request.platform, result);
        !s)
        return fail(s.error());
    result.repository = std::move(repository);
    return result;
}

}  // namespace brenmoor::publish
