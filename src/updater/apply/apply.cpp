#include "updater/apply/apply.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "metadata/installed_record.hpp"
#include "metadata/unicode_text.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"
#include "updater/apply/in_the_way.hpp"
#include "updater/apply/journal.hpp"
#include "updater/apply/recovery.hpp"
#include "updater/diagnostic_line.hpp"
#include "updater/scan/client_guard.hpp"
#include "updater/staging.hpp"

namespace brenmoor::updater {
namespace {

constexpr std::uint32_t kExecutableMode = 0755;
constexpr std::uint32_t kPlainMode = 0644;

using platform::FileSystem;
using platform::Path;

Result<Path> resolve(FileSystem& fs, const Path& client_dir, std::string_view relative) {
    CheckedFolders checked;  // a fresh set for every path of the apply
    return resolve_client_path(fs, client_dir, relative, checked);
}

// One change and, when it is staged, the number of its staged file and the mode that file
// gets before it moves in.
struct Step {
    Operation operation;
    std::size_t staged_number = 0;
    std::uint32_t mode = 0;
};

// The journal's operations in the order they are carried out: first the recorded files that
// stand where a served path needs a folder, then the fetched entries, the dropped files and
// the installed record. A staged file keeps its fetch-list number whatever its place.
struct Plan {
    std::vector<Step> aside;
    std::vector<Step> fetched;
    std::vector<Step> dropped;
    std::optional<Step> record;
    // Recorded folders that a fetched file replaces; what they hold goes aside with them.
    std::vector<std::string> replaced_folders;

    std::vector<Step> steps() const {
        std::vector<Step> all = aside;
        all.insert(all.end(), fetched.begin(), fetched.end());
        all.insert(all.end(), dropped.begin(), dropped.end());
        if (record)
            all.push_back(*record);
        return all;
    }
    bool goes_aside(std::string_view path) const {
        return std::ranges::any_of(aside, [&](const Step& s) { return s.operation.path == path; });
    }
    bool inside_replaced_folder(std::string_view path) const {
        return std::ranges::any_of(replaced_folders, [&](const std::string& folder) {
            return path.size() > folder.size() && path.starts_with(folder) &&
                   path[folder.size()] == '/';
        });
    }
};

Status add_fetched(FileSystem& fs, const Path& client_dir,
                   const std::vector<metadata::FileEntry>& fetch_list,
                   const RecordedPaths& recorded, Plan& plan) {
    CheckedFolders checked;  // nothing changes on disk while the plan is made
    for (std::size_t i = 0; i < fetch_list.size(); ++i) {
        const auto& entry = fetch_list[i];
        const std::uint32_t mode = entry.executable ? kExecutableMode : kPlainMode;
        auto path = resolve_client_path(fs, client_dir, entry.path, checked);
        if (!path && is_folder_not_plain(path.error())) {
            auto above = recorded_file_above(fs, client_dir, entry.path, recorded);
            if (!above)
                return fail(above.error());
            if (*above) {
                // Nothing stands below a file: the path is new once the file has gone aside.
                if (!plan.goes_aside(**above))
                    plan.aside.push_back({{**above, true, false}});
                plan.fetched.push_back({{entry.path, false, true}, i, mode});
                continue;
            }
        }
        if (!path)
            return fail(path.error());
        auto attributes = fs.attributes(*path);
        // Only a missing file may be taken for none: an unreadable one would be replaced
        // without a backup, and a rollback would then delete it.
        if (!attributes && !attributes.error().not_found())
            return fail(attributes.error());
        if (attributes && attributes->is_directory()) {
            auto movable = folder_holds_only_recorded(fs, client_dir, *path, entry.path, recorded);
            if (!movable)
                return fail(movable.error());
            if (!*movable)
                return fail(std::string(kFolderAtFilePathMessage));
            plan.replaced_folders.push_back(entry.path);
        }
        plan.fetched.push_back({{entry.path, attributes.has_value(), true}, i, mode});
    }
    return {};
}

// Whether two paths, links followed, reach one file.
bool one_file(FileSystem& fs, const Path& a, const Path& b) {
    auto first = fs.attributes_following(a);
    auto second = fs.attributes_following(b);
    return first && second && first->identity && first->identity == second->identity;
}

// On a file system that ignores case, a recorded path that the served build only spells in
// another case is the served file itself; removing it would remove the new file. Where the
// system's canonical path keeps the spelling it was asked for, the two canonical paths differ
// in case alone and reach one file.
bool same_file_in_other_case(FileSystem& fs, const Path& client_dir, const Path& recorded_local,
                             const std::vector<std::string>* served_spellings) {
    if (!served_spellings)
        return false;
    auto recorded_canonical = fs.canonical(recorded_local);
    if (!recorded_canonical)
        return false;
    for (const auto& spelling : *served_spellings) {
        Path served_local = client_dir / platform::path_of_utf8(spelling);
        auto served_canonical = fs.canonical(served_local);
        if (!served_canonical)
            continue;
        if (*served_canonical == *recorded_canonical)
            return true;
        if (metadata::same_unicode_lower(platform::utf8_text(*served_canonical),
                                         platform::utf8_text(*recorded_canonical)) &&
            one_file(fs, recorded_local, served_local))
            return true;
    }
    return false;
}

Status add_dropped(FileSystem& fs, const Path& client_dir, const metadata::Manifest& recorded,
                   const metadata::Manifest& served, Plan& plan) {
    std::set<std::string_view> served_paths;
    std::map<std::string, std::vector<std::string>> served_by_lower;
    for (const auto& entry : served.files) {
        served_paths.insert(entry.path);
        served_by_lower[metadata::to_unicode_lower(entry.path)].push_back(entry.path);
    }
    for (const auto& entry : recorded.files) {
        if (served_paths.contains(entry.path) || plan.goes_aside(entry.path) ||
            plan.inside_replaced_folder(entry.path))
            continue;
        auto path = resolve(fs, client_dir, entry.path);
        if (!path)
            return fail(path.error());
        auto spellings = served_by_lower.find(metadata::to_unicode_lower(entry.path));
        if (same_file_in_other_case(
                fs, client_dir, *path,
                spellings == served_by_lower.end() ? nullptr : &spellings->second))
            continue;
        auto attributes = fs.attributes(*path);
        // Only a missing file is gone: an unreadable one would stay behind in the new build.
        if (!attributes && attributes.error().not_found())
            continue;
        if (!attributes)
            return fail(attributes.error());
        if (attributes->is_directory())
            return fail(std::string(kFolderReplacedFileMessage));
        plan.dropped.push_back({{entry.path, true, false}});
    }
    return {};
}

Status stage_record(FileSystem& fs, const Path& client_dir, const Path& staging,
                    const metadata::Manifest& served, Plan& plan) {
    // The first number after the fetched files and the dropped ones.
    const std::size_t number = plan.fetched.size() + plan.dropped.size();
    if (auto s = fs.create_directories(staged_folder(staging, number)); !s)
        return s;
    auto had_original =
        metadata::stage_installed_record(fs, client_dir, served, staged_file(staging, number));
    if (!had_original)
        return fail(had_original.error());
    plan.record = Step{
        {std::string(metadata::kInstalledRecordName), *had_original, true}, number, kPlainMode};
    return {};
}

// Written under a temporary name and renamed, so a journal is either complete or absent.
Status write_journal(FileSystem& fs, const Path& staging, const std::vector<Operation>& ops) {
    Path temporary = staging / kJournalTempName;
    if (auto s = platform::write_file_durably(fs, temporary, serialize_journal(ops)); !s)
        return s;
    if (auto s = fs.rename(temporary, staging / kJournalName); !s)
        return s;
    return fs.sync_directory(staging);
}

// Creates a staged file's folder with any missing parents, noting the folder that holds
// each new one: only a sync of that folder makes the new one's name durable.
Status create_folder(FileSystem& fs, const Path& client_dir, const Path& folder,
                     std::set<Path>& present, std::set<Path>& touched) {
    if (present.contains(folder))
        return {};
    for (Path p = folder; p != client_dir && !present.contains(p); p = p.parent_path()) {
        auto attributes = fs.attributes(p);
        if (attributes)
            break;
        if (!attributes.error().not_found())
            return fail(attributes.error());
        touched.insert(p.parent_path());
    }
    if (auto s = fs.create_directories(folder); !s)
        return s;
    for (Path p = folder; p != client_dir && present.insert(p).second; p = p.parent_path()) {
    }
    return {};
}

// Every original goes aside first and the backups are made durable before any staged file
// takes a place: a staged file that reaches the disk without its backup would leave the
// recovery nothing to restore.
Status move_into_place(FileSystem& fs, const Path& client_dir, const Path& staging,
                       const std::vector<Step>& steps) {
    // Installed files get the permissions any new file of this user gets.
    const std::uint32_t masked = ~platform::file_creation_mask();
    std::set<Path> touched;
    bool moved_aside = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].operation.had_original)
            continue;
        auto target = resolve(fs, client_dir, steps[i].operation.path);
        if (!target)
            return fail(target.error());
        if (auto s = fs.rename(*target, backup_file(staging, i)); !s)
            return s;
        touched.insert(target->parent_path());
        moved_aside = true;
    }
    if (moved_aside) {
        if (auto s = fs.sync_directory(staging / kBackupFolderName); !s)
            return s;
    }
    std::set<Path> present;
    // From here on folders are only created, never replaced, so a folder found plain once
    // stays plain for the rest of the moves.
    CheckedFolders checked;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].operation.staged)
            continue;
        // Resolved only now: what stood in the way of its folders may just have gone aside.
        auto target = resolve_client_path(fs, client_dir, steps[i].operation.path, checked);
        if (!target)
            return fail(target.error());
        if (auto s = create_folder(fs, client_dir, target->parent_path(), present, touched); !s)
            return s;
        Path staged = staged_file(staging, steps[i].staged_number);
        if (auto s = fs.set_permissions(staged, steps[i].mode & masked); !s)
            return s;
        if (auto s = fs.rename(staged, *target); !s)
            return s;
        touched.insert(target->parent_path());
    }
    // Every move must be on disk before the commit is.
    for (const auto& folder : touched) {
        if (auto s = fs.sync_directory(folder); !s)
            return s;
    }
    return {};
}

}  // namespace

Status apply_update(FileSystem& fs, const Path& client_dir,
                    const std::vector<metadata::FileEntry>& fetch_list,
                    const std::optional<metadata::Manifest>& recorded,
                    const metadata::Manifest& served) {
    Path staging = staging_folder(client_dir);
    if (auto own = check_staging_subfolders(fs, staging); !own)
        return own;
    Plan plan;
    const RecordedPaths recorded_paths(recorded);
    if (auto s = add_fetched(fs, client_dir, fetch_list, recorded_paths, plan); !s)
        return s;
    if (recorded) {
        if (auto s = add_dropped(fs, client_dir, *recorded, served, plan); !s)
            return s;
    }
    if (auto s = stage_record(fs, client_dir, staging, served, plan); !s)
        return s;
    if (auto s = fs.create_directories(staging / kBackupFolderName); !s)
        return s;
    // The staged files must be on disk before a journal can move them into place.
    if (auto s = fs.sync_file_system(client_dir); !s)
        return s;
    const std::vector<Step> steps = plan.steps();
    std::vector<Operation> operations;
    for (const auto& step : steps)
        operations.push_back(step.operation);
    if (auto s = write_journal(fs, staging, operations); !s)
        return s;

    // Deleting the journal is the commit.
    Status applied = move_into_place(fs, client_dir, staging, steps);
    if (applied)
        applied = fs.remove(staging / kJournalName);
    if (!applied) {
        Status recovered = recover_pending_update(fs, client_dir);
        if (!recovered) {
            // The first failure keeps its class: it is what the user must deal with.
            Error combined = std::move(applied.error());
            combined.message += std::string(kRecoveryPendingSeparator) + recovered.error().message;
            return fail(std::move(combined));
        }
        return applied;
    }

    // Committed. Until the commit is known to be on disk the backups stay, for the recovery
    // of a journal that comes back; the next run removes them.
    if (auto synced = fs.sync_directory(staging); !synced) {
        write_diagnostic_line(kUpdateCleanupDeferredPrefix, synced.error().message);
        return {};
    }
    if (auto removed = fs.remove_tree(staging); !removed)
        write_diagnostic_line(kUpdateCleanupDeferredPrefix, removed.error().message);
    return {};
}

}  // namespace brenmoor::updater
