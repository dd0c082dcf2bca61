#include "updater/apply/recovery.hpp"

#include <vector>

#include "updater/apply/journal.hpp"
#include "updater/scan/client_guard.hpp"
#include "updater/staging.hpp"

namespace brenmoor::updater {
namespace {

// Far more than any journal an apply writes (one short record per file of two builds): a
// damaged or foreign file must fail the run, not take all memory.
constexpr std::uint64_t kMaxJournalBytes = 268'435'456;

// Clears the path a backup returns to. A folder there is one the apply created where it had
// moved a file aside; by now the files it put inside are gone again, so only folders remain,
// and those are removed from the innermost out. Anything else inside makes the removal fail.
Status clear_for_backup(platform::FileSystem& fs, const platform::Path& target) {
    auto removed = fs.remove(target);  // a file, a link or an empty folder
    if (removed || removed.error().not_found())
        return {};
    if (removed.error().code != std::errc::directory_not_empty)
        return removed;
    std::vector<platform::Path> folders{target};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        auto names = fs.list_folder(folders[i]);
        if (!names)
            return fail(names.error());
        for (const auto& name : *names) {
            platform::Path child = folders[i] / name;
            if (auto a = fs.attributes(child); a && a->is_directory())
                folders.push_back(std::move(child));
        }
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (auto s = fs.remove(*folder); !s)
            return s;
    }
    return {};
}

Status undo(platform::FileSystem& fs, const platform::Path& client_dir,
            const platform::Path& staging, const Operation& op, std::size_t number) {
    CheckedFolders checked;
    auto target = resolve_client_path(fs, client_dir, op.path, checked);
    platform::Path backup = backup_file(staging, number);
    auto backup_attributes = fs.attributes(backup);
    const bool no_backup = !backup_attributes && backup_attributes.error().not_found();
    if (!target) {
        // A file still stands where the apply would have made a folder for a new path (it had
        // not moved that file aside yet, or it is back): the apply never created the path.
        if (!op.had_original && no_backup && is_folder_not_plain(target.error()))
            return {};
        return fail(target.error());
    }
    if (!backup_attributes) {
        // Unsure whether a backup exists: touching the target could lose the only copy.
        if (!backup_attributes.error().not_found())
            return fail(backup_attributes.error());
        // No backup and nothing was there before: the apply created the target.
        if (!op.had_original)
            return platform::remove_if_present(fs, *target);
        // No backup of an original: the apply never reached this operation.
        return {};
    }
    if (auto s = clear_for_backup(fs, *target); !s)
        return s;
    if (auto s = fs.create_directories(target->parent_path()); !s)
        return s;
    return fs.rename(backup, *target);
}

}  // namespace

Status check_staging_subfolders(platform::FileSystem& fs, const platform::Path& staging) {
    for (std::string_view folder : {kStagedFilesFolderName, kBackupFolderName}) {
        auto attributes = fs.attributes(staging / folder);
        if (!attributes && !attributes.error().not_found())
            return fail(attributes.error());
        if (attributes && !attributes->is_directory())
            return fail(std::string(kInvalidStagingMessage));
    }
    return {};
}

Status recover_pending_update(platform::FileSystem& fs, const platform::Path& client_dir) {
    platform::Path staging = staging_folder(client_dir);
    auto staging_attributes = fs.attributes(staging);
    if (staging_attributes && !staging_attributes->is_directory())
        return fail(std::string(kInvalidStagingMessage));

    platform::Path journal = staging / kJournalName;
    auto journal_attributes = fs.attributes_following(journal);
    if (!journal_attributes) {
        if (!journal_attributes.error().not_found())
            return fail(journal_attributes.error());
        if (staging_attributes)
            return fs.remove_tree(staging);
        return {};
    }

    if (auto own = check_staging_subfolders(fs, staging); !own)
        return own;

    auto bytes = platform::read_whole_file(fs, journal, journal_attributes->size, kMaxJournalBytes,
                                           platform::file_too_large(journal));
    if (!bytes)
        return fail(bytes.error());
    auto operations = parse_journal(*bytes);
    if (!operations)
        return fail(operations.error());

    for (std::size_t i = operations->size(); i-- > 0;) {
        if (auto s = undo(fs, client_dir, staging, (*operations)[i], i); !s)
            return s;
    }
    // The restored files must be on disk before the journal that could restore them is gone.
    if (!operations->empty()) {
        if (auto s = fs.sync_file_system(client_dir); !s)
            return s;
    }
    return fs.remove_tree(staging);
}

}  // namespace brenmoor::updater
