#include "updater/update_run.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "metadata/installed_record.hpp"
#include "metadata/manifest.hpp"
#include "metadata/verification_cache.hpp"
#include "platform/clock.hpp"
#include "updater/apply/apply.hpp"
#include "updater/apply/recovery.hpp"
#include "updater/client_folder_lock.hpp"
#include "updater/diagnostic_line.hpp"
#include "updater/download/download_pool.hpp"
#include "updater/manifest_fetch.hpp"
#include "updater/manifest_freshness.hpp"
#include "updater/net/base_url.hpp"
#include "updater/net/retry_policy.hpp"
#include "updater/package/bootstrap.hpp"
#include "updater/package/package_download.hpp"
#include "updater/scan/client_guard.hpp"
#include "updater/scan/plan.hpp"
#include "updater/staging.hpp"
#include "updater/stop_flags.hpp"

namespace brenmoor::updater {
namespace {

using metadata::FileEntry;
using platform::FileSystem;
using platform::Path;

// What the fetch step works with.
struct Fetch {
    FileSystem& fs;
    HttpClient& client;
    DownloadSources& sources;
    const metadata::Manifest& served;
    const std::vector<FileEntry>& fetch_list;
    const Preparation& prep;
    Path downloads;
    Path staging;
    const std::atomic<bool>& cancel;
    const ProgressSink& progress;
    bool objects_staged = false;  // the download workers ran, renaming downloads into staging
};

Status fetch_objects(Fetch& f) {
    f.objects_staged = true;
    DownloadPhase phase{f.fs,        f.client,  f.sources, f.fetch_list, f.prep.total_bytes,
                        f.downloads, f.staging, f.cancel};
    DownloadPhaseOutcome outcome = run_download_phase(phase, f.progress);
    if (outcome.first_error)
        return fail(std::move(*outcome.first_error));
    return {};
}

// Stages the content of every entry of the fetch list: from the full package when the plan
// chose it and the server has it, otherwise object by object.
Status fetch_content(Fetch& f) {
    if (f.prep.use_package) {
        auto package = download_package(f.fs, f.client, f.sources, *f.served.bootstrap, f.downloads,
                                        f.cancel, f.progress);
        if (!package)
            return fail(package.error());
        if (*package == PackageDownload::ready) {
            return install_bootstrap(f.fs, package_file(f.downloads, *f.served.bootstrap),
                                     f.staging, f.served.files, f.cancel, f.progress);
        }
        // The room was judged for the package; the objects and their copies need more.
        if (auto room = check_space_for_objects(f.fs, f.downloads.parent_path(), f.fetch_list,
                                                f.prep.total_bytes);
            !room)
            return room;
    }
    return fetch_objects(f);
}

// While the apply runs, the extracted package's cached pages are dropped on a thread of their
// own: the file stays for a retry should the apply fail, and deleting it afterwards no longer
// frees all of its pages on the run's thread.
std::optional<std::jthread> release_package_cache(const Fetch& f) {
    if (!f.prep.use_package || f.objects_staged)
        return std::nullopt;
    try {
        return std::jthread([&fs = f.fs, path = package_file(f.downloads, *f.served.bootstrap)] {
            if (auto package = fs.open(path, platform::OpenMode::read))
                (*package)->release_cache();
        });
    } catch (const std::system_error&) {
        return std::nullopt;  // only a hint: the deletion frees the pages instead
    }
}

// No answer at all: the connection, a stall or a time-out, but not a status or a manifest that
// arrived and was refused.
bool server_out_of_reach(const Error& error) {
    return error.http_status == 0 && is_transient(error);
}

// The recorded build's version when every recorded file is in place as recorded, judged as the
// scan judges it; nothing is written.
std::optional<std::string> recorded_build_in_place(FileSystem& fs, const Path& game_dir,
                                                   const std::atomic<bool>& cancel, bool repair,
                                                   const ProgressSink& progress) {
    auto recorded = metadata::read_installed_record(fs, game_dir, metadata::platform_key());
    if (!recorded || !*recorded)
        return std::nullopt;
    metadata::Cache cache = metadata::load_verification_cache(
        fs, game_dir, repair, metadata::verification_cache_size_limit((*recorded)->files),
        platform::unix_seconds_now());
    CheckedFolders checked;
    auto fetch_list =
        plan_update(fs, game_dir, **recorded, *recorded, cache, checked, cancel, progress);
    if (!fetch_list || !fetch_list->empty())
        return std::nullopt;
    return (*recorded)->version;
}

// Verified downloads became staged files by rename; a run that does not apply them moves
// them back, so the next run reuses them. This only saves downloading again: whatever it
// cannot move, the staging clean-up deletes, and what it moves is verified again before use.
void return_staged_downloads(const Fetch& f) {
    if (!f.objects_staged)
        return;
    for (std::size_t i = 0; i < f.fetch_list.size(); ++i) {
        const FileEntry& entry = f.fetch_list[i];
        if (entry.link)
            continue;
        const Path object = f.downloads / entry.sha256;
        const Path staged = staged_file(f.staging, i);
        auto present = f.fs.attributes(object);
        if (present || !present.error().not_found())
            continue;
        auto moved = f.fs.attributes(staged);
        if (moved && moved->is_regular() && moved->links == 1)
            (void)f.fs.rename(staged, object);
    }
}

// Discards what was staged; the downloads stay for the next run to resume. When that fails
// too, both reasons are shown: the run's, and what stands in the way of the next run.
Error failure_cleanup(FileSystem& fs, const Path& game_dir, Error error) {
    if (auto recovered = recover_pending_update(fs, game_dir); !recovered) {
        error.message += kRecoveryPendingSeparator;
        error.message += recovered.error().message;
    }
    return error;
}

// Deletes the downloads folder; a failure is only reported, the next run tries again.
void remove_downloads(FileSystem& fs, const Path& downloads) {
    if (auto removed = fs.remove_tree(downloads); !removed)
        write_diagnostic_line(kDownloadCleanupDeferredPrefix, removed.error().message);
}

// The run; with `offline` given, a run that cannot reach the server at all fills it in.
Result<std::string> run(FileSystem& fs, const Path& game_dir, const std::string& base_url,
                        const trust::TrustedKeys& trusted, const std::atomic<bool>& cancel,
                        bool repair, const ProgressSink& progress,
                        const ClientSettings& client_settings, RunReport* report,
                        std::optional<std::string>* offline) {
    // Held until the run returns, on every path.
    auto lock = acquire_install_lock(fs, game_dir);
    if (!lock)
        return fail(lock.error());
    if (auto recovered = recover_pending_update(fs, game_dir); !recovered)
        return fail(recovered.error());
    if (auto record_path = metadata::check_installed_record_path(fs, game_dir); !record_path)
        return fail(record_path.error());

    auto base = normalize_base_url(base_url);
    if (!base)
        return fail(base.error());
    auto client = build_update_client(client_settings);
    if (!client)
        return fail(client.error());
    auto fetched =
        fetch_manifest(**client, *base, metadata::platform_key(), trusted, StopFlags(cancel));
    if (!fetched) {
        // Still under the lock, so that no other run changes the folder meanwhile.
        if (offline && server_out_of_reach(fetched.error()))
            *offline = recorded_build_in_place(fs, game_dir, cancel, repair, progress);
        return fail(fetched.error());
    }
    const metadata::Manifest* served = &fetched->manifest;
    auto sources = DownloadSources::of(*served, *base);
    if (!sources)
        return fail(sources.error());
    auto recorded =
        metadata::read_installed_record(fs, game_dir, metadata::platform_key(), fetched->bytes);
    if (!recorded)
        return fail(recorded.error());
    if (!trusted.empty()) {
        std::optional<std::uint64_t> recorded_sequence;
        if (recorded->is_served)
            recorded_sequence = served->sequence;
        else if (recorded->record)
            recorded_sequence = recorded->record->sequence;
        if (auto fresh =
                check_manifest_freshness(*served, recorded_sequence, platform::unix_seconds_now());
            !fresh)
            return fail(fresh.error());
    }
    std::string().swap(fetched->bytes);  // only needed to recognise the record
    // The last successful run saved the cache for the build it recorded.
    std::uint64_t cache_limit = metadata::verification_cache_size_limit(served->files);
    if (recorded->record) {
        cache_limit =
            std::max(cache_limit, metadata::verification_cache_size_limit(recorded->record->files));
    }
    metadata::Cache cache = metadata::load_verification_cache(fs, game_dir, repair, cache_limit,
                                                              platform::unix_seconds_now());

    CheckedFolders checked;
    auto fetch_list =
        plan_update(fs, game_dir, *served, recorded->record, cache, checked, cancel, progress);
    if (!fetch_list)
        return fail(fetch_list.error());

    if (report)
        report->fetched_files = fetch_list->size();
    const bool same_build =
        recorded->is_served ||
        (recorded->record && metadata::same_installed_build(*recorded->record, *served));
    Path downloads = game_dir / kDownloadsFolderName;
    if (fetch_list->empty() && same_build) {
        if (auto saved = metadata::save_verification_cache(fs, cache, game_dir, served->files);
            !saved)
            return fail(saved.error());
        // Left by a run whose clean-up after its apply failed or was cut short; a file or a
        // link of that name is not ours to remove.
        if (auto left = fs.attributes(downloads); left && left->is_directory())
            remove_downloads(fs, downloads);
        return served->version;
    }

    auto prep = prepare_update(fs, game_dir, *served, recorded->present(), *fetch_list);
    if (!prep)
        return fail(prep.error());
    Path staging = staging_folder(game_dir);
    if (auto created = fs.create_directories(staging / kStagedFilesFolderName); !created)
        return fail(created.error());
    if (auto own = check_staging_subfolders(fs, staging); !own)
        return fail(own.error());
    if (auto created = create_staged_folders(fs, staging, fetch_list->size()); !created)
        return fail(created.error());

    // The window names a first installation as such while its content arrives.
    const bool first_install = !recorded->present() && fetch_list->size() == served->files.size();
    ProgressSink fetch_progress = progress;
    if (first_install) {
        fetch_progress = [&progress](const ProgressUpdate& update) {
            ProgressUpdate marked = update;
            marked.first_install = true;
            progress(marked);
        };
    }
    Fetch fetch{fs,    **client,  *sources, *served, *fetch_list,
                *prep, downloads, staging,  cancel,  fetch_progress};
    if (auto fetched = fetch_content(fetch); !fetched) {
        return_staged_downloads(fetch);
        return fail(failure_cleanup(fs, game_dir, std::move(fetched.error())));
    }
    if (cancel.load()) {
        return_staged_downloads(fetch);
        return fail(failure_cleanup(fs, game_dir, Error{std::string(kCancelledMessage)}));
    }

    progress(ProgressUpdate{std::string(kApplyProgressDetail), RunPhase::installing,
                            prep->total_bytes, prep->total_bytes});
    if (recorded->is_served)
        recorded->record = *served;  // the apply compares the two builds entry by entry
    auto released = release_package_cache(fetch);
    if (auto applied = apply_update(fs, game_dir, *fetch_list, recorded->record, *served); !applied)
        return fail(applied.error());
    released.reset();  // its pages gone, the deletion below has little left to free
    // The new build stands: the downloads go now, so that nothing failing after this point
    // (a full disk at the cache, say) can keep a whole package's worth of space taken.
    remove_downloads(fs, downloads);

    for (const auto& entry : *fetch_list) {
        auto local = resolve_client_path(fs, game_dir, entry.path, checked);
        if (!local)
            return fail(local.error());
        auto attributes = fs.attributes(*local);
        if (!attributes)
            return fail(attributes.error());
        metadata::record_verified(cache, entry, *attributes);
    }
    if (auto saved = metadata::save_verification_cache(fs, cache, game_dir, served->files); !saved)
        return fail(saved.error());
    return served->version;
}

}  // namespace

Result<std::string> run_update(FileSystem& fs, const Path& game_dir, const std::string& base_url,
                               const trust::TrustedKeys& trusted, const std::atomic<bool>& cancel,
                               bool repair, const ProgressSink& progress, RunReport* report) {
    return run_update(fs, game_dir, base_url, trusted, cancel, repair, progress, ClientSettings{},
                      report);
}

Result<std::string> run_update(FileSystem& fs, const Path& game_dir, const std::string& base_url,
                               const trust::TrustedKeys& trusted, const std::atomic<bool>& cancel,
                               bool repair, const ProgressSink& progress,
                               const ClientSettings& client_settings, RunReport* report) {
    return run(fs, game_dir, base_url, trusted, cancel, repair, progress, client_settings, report,
               nullptr);
}

RunOutcome run_update_or_offline(FileSystem& fs, const Path& game_dir, const std::string& base_url,
                                 const trust::TrustedKeys& trusted, const std::atomic<bool>& cancel,
                                 bool repair, const ProgressSink& progress,
                                 const ClientSettings& client_settings, RunReport* report) {
    RunOutcome outcome;
    outcome.version = run(fs, game_dir, base_url, trusted, cancel, repair, progress,
                          client_settings, report, &outcome.offline_version);
    if (outcome.version)
        outcome.offline_version.reset();
    return outcome;
}

}  // namespace brenmoor::updater
