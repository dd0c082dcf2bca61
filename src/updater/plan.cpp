#include "updater/plan.hpp"

#include <limits>
#include <memory>
#include <set>
#include <string>

#include "metadata/file_digest.hpp"
#include "updater/in_the_way.hpp"
#include "updater/package_download.hpp"
#include "updater/stop_flags.hpp"
#include "updater/transfer.hpp"

namespace brenmoor::updater {
namespace {

using metadata::FileEntry;
using platform::FileSystem;
using platform::Path;

constexpr std::uint32_t kOwnerExecuteBit = 0100;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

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

// Whether the entry's content stands at its local path. A folder of the recorded build where
// the served build has a file is not in place; the apply moves it aside.
Result<bool> in_place(FileSystem& fs, FolderCursor& folders, const Path& client_dir,
                      const Path& local, const FileEntry& entry, metadata::Cache& cache,
                      const RecordedPaths& recorded) {
    auto before = folders.attributes(local);
    if (!before) {
        if (before.error().not_found())
            return false;
        return fail(before.error());
    }
    if (before->is_directory()) {
        auto movable = folder_holds_only_recorded(fs, client_dir, local, entry.path, recorded);
        if (!movable)
            return fail(movable.error());
        if (*movable)
            return false;
    }
    if (entry.link) {
        if (!before->is_link())
            return false;
        auto target = fs.read_link(local);
        if (!target)
            return fail(target.error());
        return *target == *entry.link;
    }
    // Besides folders and links, this refuses devices and pipes, whose reading may never end.
    if (!before->is_regular())
        return fail(std::string(kRegularFileExpectedMessage) + entry.path);
    if (before->size != entry.size)
        return false;
    // The client cannot start an executable without its execute bit; fetching the file again
    // sets it, and the verified download is reused for that.
    if (entry.executable && (before->mode & kOwnerExecuteBit) == 0)
        return false;
    if (metadata::is_verified(cache, entry, *before))
        return true;

    auto digest = metadata::sha256_file(fs, local);
    if (!digest)
        return fail(digest.error());
    if (*digest != entry.sha256)
        return false;
    // A file that changed while it was read is in place for this run, but not remembered.
    auto after = fs.attributes(local);
    if (!after)
        return fail(after.error());
    if (metadata::compute_stamp(*before) == metadata::compute_stamp(*after))
        metadata::record_verified(cache, entry, *before);
    return true;
}

// Bytes of a download that are not in the downloads folder yet.
Result<std::uint64_t> remaining_bytes(FileSystem& fs, const Path& partial, std::uint64_t size) {
    auto length = check_download_file(fs, partial);
    if (!length)
        return fail(length.error());
    if (!*length)
        return size;
    return size - std::min(size, **length);
}

// The staged copies of the fetch list's objects plus what is left to download of each.
Result<std::uint64_t> object_space_needed(FileSystem& fs, const Path& downloads,
                                          const std::vector<FileEntry>& fetch_list,
                                          std::uint64_t total_bytes) {
    std::uint64_t needed = total_bytes;
    std::set<std::string_view> counted;
    for (const auto& entry : fetch_list) {
        if (entry.link || !counted.insert(entry.sha256).second)
            continue;
        auto left = remaining_bytes(fs, downloads / entry.sha256, entry.size);
        if (!left)
            return fail(left.error());
        needed = saturating_add(needed, *left);
    }
    return needed;
}

Status check_free_space(FileSystem& fs, const Path& client_dir, std::uint64_t needed) {
    auto free = fs.free_space(client_dir);
    if (!free)
        return fail(free.error());
    const std::uint64_t wanted = saturating_add(needed, kFreeSpaceMargin);
    if (wanted > *free) {
        Error full{std::string(kNotEnoughSpaceMessage)};
        full.failure = FailureClass::disk_full;
        full.shortfall = SpaceShortfall{wanted, *free};
        return fail(std::move(full));
    }
    return {};
}

}  // namespace

Result<std::vector<FileEntry>> plan_update(FileSystem& fs, const Path& client_dir,
                                           const metadata::Manifest& served,
                                           const std::optional<metadata::Manifest>& recorded,
                                           metadata::Cache& cache, CheckedFolders& checked,
                                           const std::atomic<bool>& cancel,
                                           const ProgressSink& progress) {
    std::vector<FileEntry> fetch_list;
    FolderCursor folders(fs);
    const RecordedPaths recorded_paths(recorded);
    const std::size_t count = served.files.size();
    for (std::size_t i = 0; i < count; ++i) {
        const FileEntry& entry = served.files[i];
        if (cancel.load())
            return fail(std::string(kCancelledMessage));
        if (i % kScanProgressStep == 0) {
            progress(ProgressUpdate{std::string(kScanProgressDetail) + std::to_string(i + 1) +
                                        " / " + std::to_string(count),
                                    RunPhase::checking, i, count});
        }
        auto local = resolve_client_path(fs, client_dir, entry.path, checked);
        if (!local && is_folder_not_plain(local.error())) {
            // Nothing can be in place below a file; one of the recorded build is moved aside.
            auto above = recorded_file_above(fs, client_dir, entry.path, recorded_paths);
            if (!above)
                return fail(above.error());
            if (*above) {
                fetch_list.push_back(entry);
                continue;
            }
        }
        if (!local)
            return fail(local.error());
        auto present = in_place(fs, folders, client_dir, *local, entry, cache, recorded_paths);
        if (!present)
            return fail(present.error());
        if (!*present)
            fetch_list.push_back(entry);
    }
    return fetch_list;
}

Result<Preparation> prepare_update(FileSystem& fs, const Path& client_dir,
                                   const metadata::Manifest& served, bool build_recorded,
                                   const std::vector<FileEntry>& fetch_list) {
    Preparation prep;
    for (const auto& entry : fetch_list) {
        if (entry.link)
            continue;
        if (__builtin_add_overflow(prep.total_bytes, entry.size, &prep.total_bytes))
            return fail(std::string(kInvalidSizeMessage));
    }

    Path downloads = client_dir / kDownloadsFolderName;
    auto attributes = fs.attributes(downloads);
    if (attributes && !attributes->is_directory())
        return fail(std::string(kInvalidDownloadsFolderMessage));
    if (auto created = fs.create_directories(downloads); !created)
        return fail(created.error());

    prep.use_package =
        !build_recorded && fetch_list.size() == served.files.size() && served.bootstrap.has_value();

    // The staged copies or extracted files, plus what is still to be downloaded.
    if (prep.use_package) {
        auto left =
            remaining_bytes(fs, package_file(downloads, *served.bootstrap), served.bootstrap->size);
        if (!left)
            return fail(left.error());
        prep.space_needed = saturating_add(prep.total_bytes, *left);
    } else {
        auto needed = object_space_needed(fs, downloads, fetch_list, prep.total_bytes);
        if (!needed)
            return fail(needed.error());
        prep.space_needed = *needed;
    }
    if (auto room = check_free_space(fs, client_dir, prep.space_needed); !room)
        return fail(room.error());
    return prep;
}

Status check_space_for_objects(FileSystem& fs, const Path& client_dir,
                               const std::vector<FileEntry>& fetch_list,
                               std::uint64_t total_bytes) {
    auto needed =
        object_space_needed(fs, client_dir / kDownloadsFolderName, fetch_list, total_bytes);
    if (!needed)
        return fail(needed.error());
    return check_free_space(fs, client_dir, *needed);
}

}  // namespace brenmoor::updater
