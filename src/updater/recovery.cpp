#include "updater/recovery.hpp"

#include "updater/client_guard.hpp"
#include "updater/journal.hpp"
#include "updater/staging.hpp"

namespace brenmoor::updater {
namespace {

// Far more than any journal an apply writes (one short record per file of two builds): a
// damaged or foreign file must fail the run, not take all memory.
constexpr std::uint64_t kMaxJournalBytes = 268'435'456;

Status undo(platform::FileSystem& fs, const platform::Path& client_dir,
            const platform::Path& staging, const Operation& op, std::size_t number) {
    CheckedFolders checked;
    auto target = resolve_client_path(fs, client_dir, op.path, checked);
    if (!target)
        return fail(target.error());

    platform::Path backup = backup_file(staging, number);
    auto backup_attributes = fs.attributes(backup);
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
    if (auto s = platform::remove_if_present(fs, *target); !s)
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
