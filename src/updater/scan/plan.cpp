#include "updater/scan/plan.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>

#include "metadata/file_digest.hpp"
#include "updater/apply/in_the_way.hpp"
#include "updater/download/transfer.hpp"
#include "updater/package/package_download.hpp"
#include "updater/parallel_work.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {
namespace {

using metadata::FileEntry;
using platform::FileSystem;
using platform::Path;

constexpr std::uint32_t kOwnerExecuteBit = 0100;

// Reads the attributes of the scanned files through their folder, which stays open while
// the manifest lists files of the same folder one after another, as it normally does.
class FolderCursor {
  public:
    explicit FolderCursor(FileSystem& fs) : fs_(fs) {}

    Result<platform::FileAttributes> attributes(const Path& local) {
        const Text text(local.native());
        const std::size_t separator = text.rfind(Path::preferred_separator);
        if (separator == Text::npos || separator == 0)
            return fs_.attributes(local);
        const Text parent = text.substr(0, separator);
        if (parent != Text(folder_path_)) {
            folder_path_.assign(parent);
            // A folder that cannot be opened is left to the plain look-up, which then gives
            // the error (or the absence) of the file itself.
            auto opened = fs_.open_folder(Path(folder_path_));
            folder_ = opened ? std::move(*opened) : nullptr;
        }
        if (!folder_)
            return fs_.attributes(local);
        return folder_->attributes(local);
    }

  private:
    using Text = std::basic_string_view<Path::value_type>;

    FileSystem& fs_;
    Path::string_type folder_path_;
    std::unique_ptr<platform::Folder> folder_;
};

// What the attributes alone tell of an entry's content at its local path. A folder of the
// recorded build where the served build has a file is not in place; the apply moves it aside.
enum class Presence { absent, present, to_hash };

// `read` holds the attributes of the local path, read beforehand.
Result<Presence> look_in_place(FileSystem& fs, const Path& client_dir, const Path& local,
                               const FileEntry& entry, const metadata::Cache& cache,
                               const RecordedPaths& recorded,
                               const Result<platform::FileAttributes>& read,
                               platform::FileAttributes& before) {
    if (!read) {
        if (read.error().not_found())
            return Presence::absent;
        return fail(read.error());
    }
    before = *read;
    if (before.is_directory()) {
        auto movable = folder_holds_only_recorded(fs, client_dir, local, entry.path, recorded);
        if (!movable)
            return fail(movable.error());
        if (*movable)
            return Presence::absent;
    }
    if (entry.link) {
        if (!before.is_link())
            return Presence::absent;
        auto target = fs.read_link(local);
        if (!target)
            return fail(target.error());
        return *target == *entry.link ? Presence::present : Presence::absent;
    }
    // Besides folders and links, this refuses devices and pipes, whose reading may never end.
    if (!before.is_regular())
        return fail(std::string(kRegularFileExpectedMessage) + entry.path);
    if (before.size != entry.size)
        return Presence::absent;
    // The client cannot start an executable without its execute bit; fetching the file again
    // sets it, and the verified download is reused for that.
    if (entry.executable && (before.mode & kOwnerExecuteBit) == 0)
        return Presence::absent;
    if (metadata::is_verified(cache, entry, before))
        return Presence::present;
    return Presence::to_hash;
}

// The scan takes the manifest in blocks. The path guard and the attributes of a block's
// files are read on up to kMaxWorkThreads threads, each a stretch of neighbouring entries
// through its own folder cursor; then each entry is judged in order, on the scan's thread.
constexpr std::size_t kScanBlock = 4096;
constexpr std::size_t kEntriesPerThread = 512;

// What the guard and the attributes tell of one entry of a block.
struct Looked {
    Result<Path> local = Path();
    Result<platform::FileAttributes> read = platform::FileAttributes{};
};

// Resolves the paths of `entries` and reads the attributes of those that resolve. A stretch
// on a thread of its own checks its folders in a set of its own, added to `checked` at the
// end: nothing on disk changes during the scan, so what one thread found holds for all.
Status look_at_block(FileSystem& fs, const Path& client_dir, std::span<const FileEntry> entries,
                     FolderCursor& own_cursor, CheckedFolders& checked,
                     std::vector<Looked>& looked) {
    const std::size_t count = entries.size();
    looked.assign(count, Looked{});
    auto look_at_stretch = [&](FolderCursor& folders, CheckedFolders& folders_checked,
                               std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            looked[k].local = resolve_client_path(fs, client_dir, entries[k].path, folders_checked);
            if (looked[k].local)
                looked[k].read = folders.attributes(*looked[k].local);
        }
    };
    const std::size_t stretches =
        std::min(kMaxWorkThreads, (count + kEntriesPerThread - 1) / kEntriesPerThread);
    if (stretches <= 1) {
        look_at_stretch(own_cursor, checked, 0, count);
        return {};
    }
    const std::size_t length = (count + stretches - 1) / stretches;
    const std::vector<std::size_t> order = in_order(stretches);
    std::vector<CheckedFolders> stretch_checked(stretches);
    ParallelWork work{.order = order,
                      .threads = stretches,
                      .stop = {},
                      .task = [&](std::size_t stretch, std::span<char>, std::stop_token) {
                          FolderCursor folders(fs);
                          look_at_stretch(folders, stretch_checked[stretch], stretch * length,
                                          std::min(count, (stretch + 1) * length));
                          return Status{};
                      }};
    if (auto ran = run_in_parallel(work).status(); !ran)
        return ran;
    for (auto& found : stretch_checked)
        checked.merge(found);
    return {};
}

// A file whose size matched but that only its digest can confirm.
struct HashJob {
    std::size_t entry = 0;  // position in the manifest
    Path local;
    platform::FileAttributes before;
    // Filled on a worker thread; read on the scan's thread once the job has ended.
    Result<bool> matches = false;
    bool unchanged = false;  // same stamp after hashing as before
};

// Hashes one job's file, testing for a stop request before every chunk.
void hash_job(FileSystem& fs, const FileEntry& entry, HashJob& job, std::span<char> buffer,
              std::stop_token stop) {
    auto file = fs.open(job.local, platform::OpenMode::read);
    if (!file) {
        job.matches = fail(file.error());
        return;
    }
    metadata::Sha256 hash;
    auto read = metadata::hash_chunks(**file, buffer, hash, [&](std::span<const char>) {
        return stop.stop_requested() ? Status(cancelled()) : Status{};
    });
    if (!read) {
        job.matches = fail(std::move(read.error()));
        return;
    }
    // A read-only descriptor has nothing to lose on close.
    (void)(*file)->close();
    if (hash.hex_digest() != entry.sha256) {
        job.matches = false;
        return;
    }
    // A file that changed while it was read is in place for this run, but not remembered.
    auto after = fs.attributes(job.local);
    if (!after) {
        job.matches = fail(after.error());
        return;
    }
    job.matches = true;
    job.unchanged = metadata::compute_stamp(job.before) == metadata::compute_stamp(*after);
}

// Sends the scan's report before every hundredth entry, once every entry before it has been
// examined, so that the reports and their counts stay those of a scan in manifest order.
class ScanProgress {
  public:
    ScanProgress(std::size_t count, const ProgressSink& sink, std::stop_token stop)
        : count_(count), sink_(sink), stop_(stop) {}

    // Every entry before `examined` has been examined. A cancelled scan reports no further.
    void reached(std::size_t examined) {
        for (; next_ <= examined && next_ < count_ && !stop_.stop_requested();
             next_ += kScanProgressStep) {
            sink_(ProgressUpdate{std::string(kScanProgressDetail) + std::to_string(next_ + 1) +
                                     " / " + std::to_string(count_),
                                 RunPhase::checking, next_, count_});
        }
    }

  private:
    std::size_t count_;
    const ProgressSink& sink_;
    std::stop_token stop_;
    std::size_t next_ = 0;
};

// What the scan has found so far.
struct Findings {
    std::vector<std::size_t> to_fetch;
    std::vector<HashJob> jobs;
    // The first entry that failed; the files before it are still hashed, since the first
    // failure in manifest order is the one that counts.
    std::size_t end = 0;
    std::optional<Error> failure;

    void failed_at(std::size_t entry, Error error) {
        end = entry;
        failure = std::move(error);
    }
};

// Paths and attributes, block by block: which entries are missing, which need hashing.
Status look_at_entries(FileSystem& fs, const Path& client_dir, const metadata::Manifest& served,
                       const RecordedPaths& recorded_paths, metadata::Cache& cache,
                       CheckedFolders& checked, std::stop_token stop, ScanProgress& reports,
                       Findings& found) {
    FolderCursor folders(fs);
    std::vector<Looked> looked;
    for (std::size_t first = 0; first < found.end; first += kScanBlock) {
        const std::size_t last = std::min(found.end, first + kScanBlock);
        if (stop.stop_requested())
            return cancelled();
        const std::span<const FileEntry> block(served.files.data() + first, last - first);
        if (auto ran = look_at_block(fs, client_dir, block, folders, checked, looked); !ran)
            return ran;
        for (std::size_t i = first; i < last; ++i) {
            const FileEntry& entry = served.files[i];
            if (stop.stop_requested())
                return cancelled();
            if (found.jobs.empty())
                reports.reached(i);
            auto& [local, read] = looked[i - first];
            if (!local && is_folder_not_plain(local.error())) {
                // Nothing can be in place below a file; one of the recorded build is moved
                // aside.
                auto above = recorded_file_above(fs, client_dir, entry.path, recorded_paths);
                if (!above) {
                    found.failed_at(i, std::move(above.error()));
                    break;
                }
                if (*above) {
                    found.to_fetch.push_back(i);
                    continue;
                }
            }
            if (!local) {
                found.failed_at(i, std::move(local.error()));
                break;
            }
            platform::FileAttributes before;
            auto presence =
                look_in_place(fs, client_dir, *local, entry, cache, recorded_paths, read, before);
            if (!presence) {
                found.failed_at(i, std::move(presence.error()));
                break;
            }
            if (*presence == Presence::absent)
                found.to_fetch.push_back(i);
            else if (*presence == Presence::to_hash)
                found.jobs.push_back(HashJob{i, std::move(*local), before});
        }
    }
    return {};
}

// Hashes the files that need it, largest first on the executor's threads.
Status hash_entries(FileSystem& fs, const metadata::Manifest& served, std::stop_token stop,
                    ScanProgress& reports, Findings& found) {
    std::vector<HashJob>& jobs = found.jobs;
    const std::vector<std::size_t> order =
        largest_first(jobs.size(), [&](std::size_t j) { return jobs[j].before.size; });
    // After a failure, only the files before the failing entry still matter: the executor
    // stops the later ones.
    std::vector<bool> ended(jobs.size(), false);
    std::size_t frontier = 0;  // jobs before it, in manifest order, ended well
    ParallelWork work{
        .order = order,
        .stop = stop,
        .task = [&](std::size_t j, std::span<char> buffer, std::stop_token job_stop) -> Status {
            HashJob& job = jobs[j];
            hash_job(fs, served.files[job.entry], job, buffer, job_stop);
            return job.matches ? Status{} : Status(fail(job.matches.error()));
        },
        .finished =
            [&](std::size_t j) {
                ended[j] = true;
                while (frontier < jobs.size() && ended[frontier] && jobs[frontier].matches)
                    ++frontier;
                const std::size_t examined =
                    frontier < jobs.size() ? jobs[frontier].entry : found.end;
                reports.reached(std::min(examined, found.end));
            },
    };
    ParallelOutcome ran = run_in_parallel(work);
    if (!ran.failed_item && ran.failure)
        return fail(std::move(*ran.failure));
    if (ran.failed_item && jobs[*ran.failed_item].entry < found.end)
        found.failed_at(jobs[*ran.failed_item].entry, std::move(*ran.failure));
    return {};
}

}  // namespace

Result<std::vector<FileEntry>> plan_update(FileSystem& fs, const Path& client_dir,
                                           const metadata::Manifest& served,
                                           const std::optional<metadata::Manifest>& recorded,
                                           metadata::Cache& cache, CheckedFolders& checked,
                                           std::stop_token stop, const ProgressSink& progress) {
    const RecordedPaths recorded_paths(recorded);
    ScanProgress reports(served.files.size(), progress, stop);
    Findings found;
    found.end = served.files.size();
    // Paths and attributes first; the hashing after, in parallel.
    if (auto looked = look_at_entries(fs, client_dir, served, recorded_paths, cache, checked, stop,
                                      reports, found);
        !looked)
        return fail(looked.error());
    if (!found.jobs.empty()) {
        if (auto hashed = hash_entries(fs, served, stop, reports, found); !hashed)
            return fail(hashed.error());
    }
    if (found.failure)
        return fail(std::move(*found.failure));
    if (stop.stop_requested())
        return cancelled();

    for (const HashJob& job : found.jobs) {
        if (!*job.matches)
            found.to_fetch.push_back(job.entry);
        else if (job.unchanged)
            metadata::record_verified(cache, served.files[job.entry], job.before);
    }
    std::sort(found.to_fetch.begin(), found.to_fetch.end());
    std::vector<FileEntry> fetch_list;
    fetch_list.reserve(found.to_fetch.size());
    for (std::size_t i : found.to_fetch)
        fetch_list.push_back(served.files[i]);
    return fetch_list;
}

}  // namespace brenmoor::updater
