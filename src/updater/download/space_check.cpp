#include "updater/download/space_check.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "updater/delta/delta_fetch.hpp"
#include "updater/download/transfer.hpp"
#include "updater/net/failure.hpp"
#include "updater/package/package_download.hpp"

namespace brenmoor::updater {
namespace {

using metadata::FileEntry;
using platform::FileSystem;
using platform::Path;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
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

// What the deltas that may run write beside the files they rebuild, each object once.
std::uint64_t delta_space_needed(const std::vector<FileEntry>& fetch_list,
                                 std::span<const std::optional<Path>> delta_copies) {
    std::uint64_t needed = 0;
    std::set<std::string_view> counted;
    for (std::size_t i = 0; i < fetch_list.size() && i < delta_copies.size(); ++i) {
        if (delta_copies[i] && counted.insert(fetch_list[i].sha256).second)
            needed = saturating_add(needed, delta::delta_scratch_bytes(fetch_list[i]));
    }
    return needed;
}

Status check_free_space(FileSystem& fs, const Path& client_dir, std::uint64_t needed) {
    auto free = fs.free_space(client_dir);
    if (!free)
        return fail(free.error());
    const std::uint64_t wanted = saturating_add(needed, kFreeSpaceMargin);
    if (wanted > *free) {
        FailureDetail full(FailureClass::disk_full);
        full.shortfall = SpaceShortfall{wanted, *free};
        return fail(with_failure(Error{std::string(kNotEnoughSpaceMessage)}, std::move(full)));
    }
    return {};
}

bool package_chosen(const metadata::Manifest& served, bool build_recorded,
                    const std::vector<FileEntry>& fetch_list) {
    return !build_recorded && fetch_list.size() == served.files.size() &&
           served.bootstrap.has_value();
}

}  // namespace

Result<DownloadSize> download_size(FileSystem& fs, const Path& client_dir,
                                   const metadata::Manifest& served, bool build_recorded,
                                   const std::vector<FileEntry>& fetch_list) {
    const Path downloads = client_dir / kDownloadsFolderName;
    DownloadSize size{0, package_chosen(served, build_recorded, fetch_list)};
    if (size.package) {
        auto left =
            remaining_bytes(fs, package_file(downloads, *served.bootstrap), served.bootstrap->size);
        if (!left)
            return fail(left.error());
        size.bytes = *left;
        return size;
    }
    auto left = object_space_needed(fs, downloads, fetch_list, 0);
    if (!left)
        return fail(left.error());
    size.bytes = *left;
    return size;
}

Result<Preparation> prepare_update(FileSystem& fs, const Path& client_dir,
                                   const metadata::Manifest& served, bool build_recorded,
                                   const std::vector<FileEntry>& fetch_list,
                                   std::span<const std::optional<Path>> delta_copies) {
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

    prep.use_package = package_chosen(served, build_recorded, fetch_list);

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
        const std::uint64_t scratch = delta_space_needed(fetch_list, delta_copies);
        const std::uint64_t with_deltas = saturating_add(*needed, scratch);
        if (scratch > 0 && check_free_space(fs, client_dir, with_deltas)) {
            prep.space_needed = with_deltas;
            prep.room_for_deltas = true;
            return prep;
        }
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
