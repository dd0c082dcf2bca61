#include "updater/package/bootstrap.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "metadata/client_path.hpp"
#include "metadata/file_digest.hpp"
#include "updater/download/chunk_sink.hpp"
#include "updater/download/link_entries.hpp"
#include "updater/download/transfer.hpp"
#include "updater/package/zip_archive.hpp"
#include "updater/parallel_work.hpp"
#include "updater/staging.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {
namespace {

constexpr std::string_view kIncompleteMessage = "El paquete inicial está incompleto";
constexpr std::string_view kForeignFileMessage = "Archivo ajeno al manifiesto en el paquete";
constexpr std::string_view kDuplicateOrSizeMessage =
    "Ruta duplicada o tamaño inválido en el paquete";
constexpr std::string_view kUnexpectedLinkMessage = "Enlace inesperado en el paquete";
constexpr std::string_view kTooLargeMessage = "Contenido descomprimido demasiado grande";
constexpr std::string_view kWrongLinkMessage = "Enlace incorrecto en el paquete";
constexpr std::string_view kProgressDetail = "Verificando instalación inicial";

constexpr std::string_view kPackagePrefix = "BrenmoorGarden/";
constexpr std::uint64_t kMaxExtraEntries = 64;
constexpr std::uint64_t kProgressEvery = 100;

constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymlinkType = 0120000;

// The launcher's own files travel in the same package but are never part of the client.
bool never_extracted(std::string_view name) {
    return name == "tandril-launcher.exe" || name == "LEEME.txt" ||
           name.starts_with("Brenmoor Garden.app/");
}

struct Target {
    std::size_t position;
    const metadata::FileEntry* entry;
};

// One manifest file to extract: its archive entry and where it goes.
struct Job {
    std::uint64_t index = 0;  // in archive order
    const Target* target = nullptr;
    Status result;  // set on a worker thread, read once the job has ended
};

// Archives opened for the workers, one per thread at a time: a libzip archive must not be
// read from two threads at once.
class ArchivePool {
  public:
    ArchivePool(platform::FileSystem& fs, const platform::Path& path) : fs_(fs), path_(path) {}

    Result<std::unique_ptr<ZipArchive>> take() {
        // Opened one at a time: libzip reads the directory's times through the C library's
        // time zone state, which is not made to be set up from several threads at once.
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto archive = std::move(idle_.back());
            idle_.pop_back();
            return archive;
        }
        auto opened = ZipArchive::open(fs_, path_);
        if (!opened)
            return fail(opened.error());
        return std::make_unique<ZipArchive>(std::move(*opened));
    }
    void give_back(std::unique_ptr<ZipArchive> archive) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(archive));
    }

  private:
    platform::FileSystem& fs_;
    const platform::Path& path_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<ZipArchive>> idle_;
};

// Checks the whole directory in archive order on the run's thread, then inflates, hashes and
// writes the files on worker threads, largest first. The failure that counts is the first in
// archive order, as if the entries had been taken one after the other: a directory failure
// waits for the files before it, and once a file fails the files after it stop.
class Extraction {
  public:
    Extraction(platform::FileSystem& fs, const platform::Path& package_file,
               const platform::Path& staging_dir, const std::vector<metadata::FileEntry>& files,
               std::stop_token stop, const ProgressSink& progress, std::size_t threads)
        : fs_(fs),
          staging_dir_(staging_dir),
          files_(files),
          stop_(stop),
          progress_(progress),
          threads_(threads),
          archives_(fs, package_file),
          buffer_(platform::kChunkSize) {
        targets_.reserve(files.size());
        for (std::size_t k = 0; k < files.size(); ++k)
            targets_.emplace(files[k].path, Target{k, &files[k]});
    }

    Status run(ZipArchive& archive) {
        const std::uint64_t count = archive.entry_count();
        if (count < files_.size() || count > files_.size() + kMaxExtraEntries)
            return fail(std::string(kIncompleteMessage));
        std::optional<Error> failure;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (auto s = check_entry(archive, i); !s) {
                failure = std::move(s.error());
                break;
            }
        }
        if (auto s = extract_jobs(); !s)
            return s;
        for (const Job& job : jobs_) {
            if (!job.result)
                return job.result;
        }
        if (failure)
            return fail(std::move(*failure));
        if (extracted_.size() != files_.size())
            return fail(std::string(kIncompleteMessage));
        return {};
    }

  private:
    bool stopped() const { return stop_.stop_requested(); }

    Status check_entry(ZipArchive& archive, std::uint64_t index) {
        if (stopped())
            return cancelled();
        auto info = archive.entry(index);
        if (!info)
            return fail(info.error());
        auto reader = archive.open_entry(index);
        if (!reader)
            return fail(reader.error());

        if (auto valid = metadata::validate_client_path(info->name); !valid)
            return fail(valid.error());
        std::string_view name = info->name;
        if (name.starts_with(kPackagePrefix))
            name.remove_prefix(kPackagePrefix.size());
        if (never_extracted(name))
            return {};

        auto found = targets_.find(std::string(name));
        if (found == targets_.end())
            return fail(std::string(kForeignFileMessage));
        const Target& target = found->second;
        if (!extracted_.insert(target.entry->path).second || info->size != target.entry->size)
            return fail(std::string(kDuplicateOrSizeMessage));

        if (target.entry->link)
            return check_link(*reader, *target.entry);
        auto mode = entry_unix_mode(info->system, info->external_attributes);
        if (mode && (*mode & kFileTypeMask) == kSymlinkType)
            return fail(std::string(kUnexpectedLinkMessage));
        jobs_.push_back(Job{index, &target, {}});
        return {};
    }

    Status extract_jobs() {
        const std::vector<std::size_t> order = largest_first(
            jobs_.size(), [&](std::size_t j) { return jobs_[j].target->entry->size; });
        std::vector<bool> ended(jobs_.size(), false);
        std::size_t frontier = 0;  // jobs before it, in archive order, ended well
        ParallelWork work{
            .order = order,
            .threads = threads_,
            .stop = stop_,
            .task =
                [&](std::size_t j, std::span<char> buffer, std::stop_token stop) {
                    Job& job = jobs_[j];
                    job.result = extract(job, buffer, stop);
                    return job.result;
                },
            .finished =
                [&](std::size_t j) {
                    ended[j] = true;
                    for (; frontier < jobs_.size() && ended[frontier] && jobs_[frontier].result;
                         ++frontier) {
                        const std::uint64_t index = jobs_[frontier].index;
                        if (index % kProgressEvery == 0 && !stopped())
                            progress_(ProgressUpdate{std::string(kProgressDetail),
                                                     RunPhase::installing, index, files_.size()});
                    }
                },
        };
        ParallelOutcome ran = run_in_parallel(work);
        return ran.failed_item ? Status{} : ran.status();
    }

    Status extract(const Job& job, std::span<char> buffer, std::stop_token stop) {
        if (stop.stop_requested())
            return cancelled();
        auto archive = archives_.take();
        if (!archive)
            return fail(archive.error());
        Status written = [&]() -> Status {
            auto reader = (*archive)->open_entry(job.index);
            if (!reader)
                return fail(reader.error());
            return write_file(*reader, *job.target, buffer, stop);
        }();
        archives_.give_back(std::move(*archive));
        return written;
    }

    Status write_file(ZipEntryReader& reader, const Target& target, std::span<char> buffer,
                      std::stop_token stop) {
        const metadata::FileEntry& entry = *target.entry;
        auto file = fs_.open(staged_file(staging_dir_, target.position),
                             platform::OpenMode::create_truncate);
        if (!file)
            return fail(file.error());
        metadata::Sha256 digest;
        // A large entry is written and hashed beside its inflation.
        ChunkSink sink(**file, digest, entry.size, buffer);
        std::uint64_t sum = 0;
        for (;;) {
            auto read = reader.read(sink.space());
            if (!read)
                return fail(std::move(read.error()));
            if (*read == 0)
                break;
            sum += *read;
            if (sum > entry.size)
                return fail(std::string(kTooLargeMessage));
            if (auto s = sink.put(*read); !s)
                return s;
            if (stop.stop_requested())
                return cancelled();
        }
        if (auto s = sink.finish(); !s)
            return s;
        if (sum != entry.size || digest.hex_digest() != entry.sha256)
            return fail(std::string(metadata::kDigestMismatchMessage) + entry.path);
        (*file)->start_writeback();  // the apply's volume sync then finds it mostly written
        return (*file)->close();
    }

    // Links cannot be made here; the package still has to agree with the manifest about them.
    Status check_link(ZipEntryReader& reader, const metadata::FileEntry& entry) {
        const std::string& link = *entry.link;
        std::string content;
        const std::uint64_t limit = entry.size + 1;
        while (content.size() < limit) {
            if (stopped())
                return cancelled();
            std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer_.size(), limit - content.size()));
            auto n = reader.read(std::span<char>(buffer_.data(), want));
            if (!n)
                return fail(n.error());
            if (*n == 0)
                break;
            content.append(buffer_.data(), *n);
        }
        if (content == link)
            return fail(std::string(kLinkNotSupportedMessage));
        return fail(std::string(kWrongLinkMessage));
    }

    platform::FileSystem& fs_;
    const platform::Path& staging_dir_;
    const std::vector<metadata::FileEntry>& files_;
    std::stop_token stop_;
    const ProgressSink& progress_;
    std::size_t threads_;
    ArchivePool archives_;
    std::unordered_map<std::string, Target> targets_;
    std::unordered_set<std::string> extracted_;
    std::vector<Job> jobs_;
    std::vector<char> buffer_;
};

}  // namespace

bool package_entry_keeps_its_name(std::string_view name) {
    return !name.starts_with(kPackagePrefix) && !never_extracted(name);
}

Status install_bootstrap(platform::FileSystem& fs, const platform::Path& package_file,
                         const platform::Path& staging_dir,
                         const std::vector<metadata::FileEntry>& manifest_files,
                         std::stop_token stop, const ProgressSink& progress, std::size_t threads) {
    auto archive = ZipArchive::open(fs, package_file);
    if (!archive)
        return fail(archive.error());
    Extraction extraction(fs, package_file, staging_dir, manifest_files, stop, progress, threads);
    return extraction.run(*archive);
}

}  // namespace brenmoor::updater
