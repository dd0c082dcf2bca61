#include "updater/run_request.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "metadata/installed_record.hpp"
#include "metadata/last_check.hpp"
#include "metadata/manifest.hpp"
#include "metadata/verification_cache.hpp"
#include "platform/clock.hpp"
#include "updater/apply/apply.hpp"
#include "updater/apply/recovery.hpp"
#include "updater/client_folder_lock.hpp"
#include "updater/diagnostic_line.hpp"
#include "updater/download/delta_copies.hpp"
#include "updater/download/download_pool.hpp"
#include "updater/manifest_fetch.hpp"
#include "updater/manifest_freshness.hpp"
#include "updater/manifest_signature.hpp"
#include "updater/net/base_url.hpp"
#include "updater/net/failure.hpp"
#include "updater/net/retry_policy.hpp"
#include "updater/package/bootstrap.hpp"
#include "updater/package/package_download.hpp"
#include "updater/scan/client_guard.hpp"
#include "updater/scan/plan.hpp"
#include "updater/staging.hpp"
#include "updater/stop_wait.hpp"
#include "updater/tuf_manifest.hpp"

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
    std::stop_token stop;
    const ProgressSink& progress;
    std::span<const std::optional<Path>> delta_copies;
    bool objects_staged = false;  // the download workers ran, renaming downloads into staging
    std::optional<std::uint64_t> delta_bytes{};  // see RunInstalled
};

Status fetch_objects(Fetch& f) {
    f.objects_staged = true;
    DownloadPhase phase{f.fs,        f.client,  f.sources, f.fetch_list, f.prep.total_bytes,
                        f.downloads, f.staging, f.stop};
    phase.delta_copies = f.delta_copies;
    DownloadPhaseOutcome outcome = run_download_phase(phase, f.progress);
    if (outcome.first_error)
        return fail(std::move(*outcome.first_error));
    if (outcome.delta_files > 0)
        f.delta_bytes = outcome.done_bytes;
    return {};
}

// Stages the content of every entry of the fetch list: from the full package when the plan
// chose it and the server has it, otherwise object by object.
Status fetch_content(Fetch& f) {
    if (f.prep.use_package) {
        auto package = download_package(f.fs, f.client, f.sources, *f.served.bootstrap, f.downloads,
                                        f.stop, f.progress);
        if (!package)
            return fail(package.error());
        if (*package == PackageDownload::ready) {
            return install_bootstrap(f.fs, package_file(f.downloads, *f.served.bootstrap),
                                     f.staging, f.served.files, f.stop, f.progress);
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
    return http_status(error) == 0 && is_transient(error);
}

// The recorded build as the scan judges it, with the cache it was judged by; nothing is written.
struct RecordedBuild {
    InstalledBuild build;
    metadata::Cache cache;
};

// `found_record` hears the recorded version once it is read, before the scan.
std::optional<RecordedBuild> look_at_recorded_build(
    FileSystem& fs, const Path& game_dir, std::stop_token stop, bool repair,
    const ProgressSink& progress, const std::function<void(const InstalledBuild&)>& found_record) {
    auto recorded = metadata::read_installed_record(fs, game_dir, metadata::platform_key());
    if (!recorded || !*recorded)
        return std::nullopt;
    if (found_record)
        found_record(InstalledBuild{(*recorded)->version, false});
    RecordedBuild found{
        InstalledBuild{(*recorded)->version, false},
        metadata::load_verification_cache(
            fs, game_dir, repair, metadata::verification_cache_size_limit((*recorded)->files),
            platform::unix_seconds_now())};
    CheckedFolders checked;
    auto fetch_list =
        plan_update(fs, game_dir, **recorded, *recorded, found.cache, checked, stop, progress);
    found.build.intact = fetch_list && fetch_list->empty();
    return found;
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
void remove_downloads(FileSystem& fs, const Path& downloads, RunObserver& observer) {
    if (auto removed = fs.remove_tree(downloads); !removed) {
        write_diagnostic_line(kDownloadCleanupDeferredPrefix, removed.error().message);
        observer.on_note(std::string(kDownloadCleanupDeferredPrefix) + removed.error().message);
    }
}

// The served manifest once it has been fetched, checked and set beside the installed record.
struct Served {
    ServedManifest fetched;
    DownloadSources sources;
    metadata::RecordReading recorded;
};

// One run's steps, each taking up where the one before it ended.
class Run {
  public:
    Run(FileSystem& fs, const RunRequest& request, RunObserver& observer, std::stop_token stop)
        : fs_(fs),
          request_(request),
          dir_(request.client_dir),
          observer_(observer),
          stop_(std::move(stop)),
          progress_([&observer](const ProgressUpdate& update) { observer.on_progress(update); }) {
        client_settings_ = request.client;
        client_settings_.retry.on_retry = [&observer](const RetryEvent& event) {
            observer.on_retry(RetryNotice{event.retry, event.retries, event.failure, event.wait,
                                          std::string(event.url)});
        };
    }

    RunOutcome execute() {
        // A check of a folder that is not there has nothing to guard, and must not create it.
        if (request_.check_only) {
            if (auto folder = fs_.attributes(dir_); !folder && folder.error().not_found())
                return checked_run();
        }
        // Held until the run returns, on every path.
        auto lock = acquire_install_lock(fs_, dir_);
        if (!lock)
            return RunFailed{lock.error()};
        if (auto recovered = recover_pending_update(fs_, dir_); !recovered)
            return RunFailed{recovered.error()};
        if (auto record_path = metadata::check_installed_record_path(fs_, dir_); !record_path)
            return RunFailed{record_path.error()};
        return checked_run();
    }

  private:
    RunOutcome checked_run() {
        // A repair hashes everything: it looks at the recorded build only when the server
        // fails it, below.
        if (request_.offline_play && !request_.repair) {
            auto tell = [this](const InstalledBuild& build) { observer_.on_installed(build); };
            recorded_ = look_at_recorded_build(fs_, dir_, stop_, false, progress_, tell);
            if (recorded_ && recorded_->build.intact)
                tell(recorded_->build);
        }
        auto client = build_update_client(client_settings_);
        if (!client)
            return RunFailed{client.error()};
        (*client)->on_note([this](std::string_view note) { observer_.on_note(note); });
        auto served = serve(**client);
        if (!served) {
            // Still under the lock, so that no other run changes the folder meanwhile.
            if (offline_allowed()) {
                if (!recorded_)
                    recorded_ =
                        look_at_recorded_build(fs_, dir_, stop_, request_.repair, progress_, {});
                if (recorded_ && recorded_->build.intact) {
                    auto last = metadata::read_last_check(fs_, dir_);
                    return RunOffline{recorded_->build.version, served.error(),
                                      server_trouble(served.error()),
                                      last ? std::optional(last->checked) : std::nullopt};
                }
            }
            return RunFailed{std::move(served.error())};
        }
        auto fetched = bring_in_place(**client, *served);
        if (!fetched)
            return RunFailed{std::move(fetched.error())};
        if (auto* plan = std::get_if<PlannedUpdate>(&*fetched))
            return RunUpdateAvailable{std::move(*plan)};
        RunInstalled installed{served->fetched.manifest.version, std::get<std::size_t>(*fetched),
                               delta_bytes_};
        const DownloadSources& sources = served->sources;
        for (std::size_t source = 0; source < sources.size(); ++source) {
            installed.sources.push_back(SourceBytes{sources.base(source), sources.is_mirror(source),
                                                    sources.served_bytes(source)});
            installed.transferred_bytes += sources.served_bytes(source);
        }
        installed.resumed_bytes = served->sources.resumed_bytes();
        return installed;
    }

    // Whatever kept a usable manifest away, a cancel aside: the refusal changed nothing.
    bool offline_allowed() const { return request_.offline_play && !stop_.stop_requested(); }

    ManifestTries manifest_tries(const HttpClient& client) {
        ManifestTries tries = client_tries(client);
        if (request_.check_budget) {
            tries.retry.retries = std::max(0, request_.check_budget->attempts - 1);
            tries.first_byte = request_.check_budget->first_byte;
        }
        tries.note = [this](std::string_view note) { observer_.on_note(note); };
        return tries;
    }

    // The served manifest, fetched, checked against the trusted keys or the TUF repository
    // and against what earlier runs verified; a verified one is remembered (unless the run only
    // checks) before anything else of the run happens.
    Result<Served> serve(HttpClient& client) {
        auto base = normalize_base_url(request_.base_url);
        if (!base)
            return fail(base.error());
        auto fetched = fetch_verified_manifest(client, *base);
        if (!fetched)
            return fail(fetched.error());
        auto sources = DownloadSources::of(fetched->manifest, *base);
        if (!sources)
            return fail(sources.error());
        sources->on_note([this](std::string_view note) { observer_.on_note(note); });
        auto recorded =
            metadata::read_installed_record(fs_, dir_, metadata::platform_key(), fetched->bytes);
        if (!recorded)
            return fail(recorded.error());
        if (verified()) {
            std::optional<metadata::LastCheck> last = metadata::read_last_check(fs_, dir_);
            metadata::LastCheck check{platform::unix_seconds_now(),
                                      last ? last->sequence : std::nullopt};
            // TUF keeps its own versions and expiry; the manifest's are the signature's.
            if (!request_.tuf_root) {
                std::optional<std::uint64_t> floor = check.sequence;
                std::optional<std::uint64_t> installed;
                if (recorded->is_served)
                    installed = fetched->manifest.sequence;
                else if (recorded->record)
                    installed = recorded->record->sequence;
                if (installed)
                    floor = std::max(floor.value_or(0), *installed);
                if (auto fresh = check_manifest_freshness(fetched->manifest, floor, check.checked);
                    !fresh)
                    return fail(fresh.error());
                if (fetched->manifest.sequence)
                    check.sequence =
                        std::max(check.sequence.value_or(0), *fetched->manifest.sequence);
            }
            if (!request_.check_only) {
                if (auto saved = metadata::save_last_check(fs_, dir_, check); !saved)
                    return fail(saved.error());
            }
        }
        std::string().swap(fetched->bytes);  // only needed to recognise the record
        const metadata::Manifest& manifest = fetched->manifest;
        observer_.on_served(ServedBuild{
            manifest.version, manifest.sequence, manifest.expires,
            fetched->signed_by ? trust::key_id_text(*fetched->signed_by) : std::string()});
        return Served{std::move(*fetched), std::move(*sources), std::move(*recorded)};
    }

    bool verified() const { return request_.tuf_root || !request_.trusted.empty(); }

    Result<ServedManifest> fetch_verified_manifest(HttpClient& client, const std::string& base) {
        if (!request_.tuf_root)
            return fetch_manifest(client, base, metadata::platform_key(), request_.trusted, stop_,
                                  manifest_tries(client));
        auto bytes = fetch_tuf_manifest(fs_, client, dir_, base, metadata::platform_key(),
                                        *request_.tuf_root, stop_, manifest_tries(client));
        if (!bytes)
            return fail(bytes.error());
        return parse_served_manifest(std::move(*bytes), metadata::platform_key());
    }

    // Compares the folder with the served build and fetches and applies what differs;
    // returns how many entries were fetched, or for a check what fetching would take.
    Result<std::variant<std::size_t, PlannedUpdate>> bring_in_place(HttpClient& client,
                                                                    Served& served) {
        const metadata::Manifest& manifest = served.fetched.manifest;
        metadata::RecordReading& recorded = served.recorded;
        metadata::Cache cache = verification_cache(manifest, recorded);
        CheckedFolders checked;
        auto fetch_list =
            plan_update(fs_, dir_, manifest, recorded.record, cache, checked, stop_, progress_);
        if (!fetch_list)
            return fail(fetch_list.error());
        const bool same_build =
            recorded.is_served ||
            (recorded.record && metadata::same_installed_build(*recorded.record, manifest));
        const bool up_to_date = fetch_list->empty() && same_build;
        if (!up_to_date) {
            auto size = download_size(fs_, dir_, manifest, recorded.present(), *fetch_list);
            if (!size)
                return fail(size.error());
            PlannedUpdate plan{recorded.record ? recorded.record->version : std::string(),
                               manifest.version, fetch_list->size(), size->bytes, size->package};
            if (recorded.is_served)
                plan.installed_version = manifest.version;
            observer_.on_plan(plan);
            if (request_.check_only)
                return plan;
        } else if (request_.check_only) {
            return std::size_t{0};
        }
        if (up_to_date) {
            if (auto saved = metadata::save_verification_cache(fs_, cache, dir_, manifest.files);
                !saved)
                return fail(saved.error());
            // Left by a run whose clean-up after its apply failed or was cut short; a file or
            // a link of that name is not ours to remove.
            const Path downloads = dir_ / kDownloadsFolderName;
            if (auto left = fs_.attributes(downloads); left && left->is_directory())
                remove_downloads(fs_, downloads, observer_);
            return std::size_t{0};
        }
        if (auto updated = update(client, served, *fetch_list, cache, checked); !updated)
            return fail(updated.error());
        return fetch_list->size();
    }

    // The cache the look at the recorded build used, with what it confirmed; else the one on
    // disk, which the last successful run saved for the build it recorded.
    metadata::Cache verification_cache(const metadata::Manifest& manifest,
                                       const metadata::RecordReading& recorded) {
        if (recorded_)
            return std::move(recorded_->cache);
        std::uint64_t cache_limit = metadata::verification_cache_size_limit(manifest.files);
        if (recorded.record) {
            cache_limit = std::max(cache_limit,
                                   metadata::verification_cache_size_limit(recorded.record->files));
        }
        return metadata::load_verification_cache(fs_, dir_, request_.repair, cache_limit,
                                                 platform::unix_seconds_now());
    }

    // Stages the content of every entry of the fetch list, applies it under the journal and
    // remembers the new files as verified.
    Status update(HttpClient& client, Served& served, const std::vector<FileEntry>& fetch_list,
                  metadata::Cache& cache, CheckedFolders& checked) {
        const metadata::Manifest& manifest = served.fetched.manifest;
        metadata::RecordReading& recorded = served.recorded;
        const std::vector<FileEntry>* recorded_files =
            recorded.is_served ? &manifest.files
                               : (recorded.record ? &recorded.record->files : nullptr);
        auto delta_copies =
            find_delta_copies(fs_, dir_, fetch_list, recorded_files, request_.repair, checked);
        auto prep =
            prepare_update(fs_, dir_, manifest, recorded.present(), fetch_list, delta_copies);
        if (!prep)
            return fail(prep.error());
        if (!prep->room_for_deltas)
            delta_copies.clear();
        const Path staging = staging_folder(dir_);
        if (auto created = create_staging(staging, fetch_list.size()); !created)
            return created;

        // The window names a first installation as such while its content arrives.
        const bool first_install =
            !recorded.present() && fetch_list.size() == manifest.files.size();
        ProgressSink fetch_progress = progress_;
        if (first_install) {
            fetch_progress = [this](const ProgressUpdate& update) {
                ProgressUpdate marked = update;
                marked.first_install = true;
                progress_(marked);
            };
        }
        const Path downloads = dir_ / kDownloadsFolderName;
        Fetch fetch{fs_,       client,  served.sources, manifest,       fetch_list,  *prep,
                    downloads, staging, stop_,          fetch_progress, delta_copies};
        Status fetched = fetch_content(fetch);
        delta_bytes_ = fetch.delta_bytes;
        if (fetched && stop_.stop_requested())
            fetched = cancelled();
        if (!fetched) {
            return_staged_downloads(fetch);
            return fail(failure_cleanup(fs_, dir_, std::move(fetched.error())));
        }

        progress_(ProgressUpdate{std::string(kApplyProgressDetail), RunPhase::installing,
                                 prep->total_bytes, prep->total_bytes});
        if (recorded.is_served)
            recorded.record = manifest;  // the apply compares the two builds entry by entry
        auto released = release_package_cache(fetch);
        if (auto applied = apply_update(fs_, dir_, fetch_list, recorded.record, manifest); !applied)
            return applied;
        released.reset();  // its pages gone, the deletion below has little left to free
        // The new build stands: the downloads go now, so that nothing failing after this point
        // (a full disk at the cache, say) can keep a whole package's worth of space taken.
        remove_downloads(fs_, downloads, observer_);

        for (const auto& entry : fetch_list) {
            auto local = resolve_client_path(fs_, dir_, entry.path, checked);
            if (!local)
                return fail(local.error());
            auto attributes = fs_.attributes(*local);
            if (!attributes)
                return fail(attributes.error());
            metadata::record_verified(cache, entry, *attributes);
        }
        return metadata::save_verification_cache(fs_, cache, dir_, manifest.files);
    }

    Status create_staging(const Path& staging, std::size_t count) {
        if (auto created = fs_.create_directories(staging / kStagedFilesFolderName); !created)
            return created;
        if (auto own = check_staging_subfolders(fs_, staging); !own)
            return own;
        return create_staged_folders(fs_, staging, count);
    }

    FileSystem& fs_;
    const RunRequest& request_;
    const Path& dir_;
    RunObserver& observer_;
    std::stop_token stop_;
    ProgressSink progress_;
    ClientSettings client_settings_;
    std::optional<RecordedBuild> recorded_;
    std::optional<std::uint64_t> delta_bytes_;
};

}  // namespace

ServerTrouble server_trouble(const Error& error) {
    if (http_status(error) != 0)
        return is_transient(error) ? ServerTrouble::busy : ServerTrouble::not_served;
    if (const FailureClass failure = classify(error);
        failure == FailureClass::secure_connection || failure == FailureClass::secure_refused)
        return ServerTrouble::insecure;
    if (server_out_of_reach(error))
        return ServerTrouble::out_of_reach;
    if (error.message == kInvalidSignatureMessage)
        return ServerTrouble::untrusted;
    if (error.message == kExpiredManifestMessage)
        return ServerTrouble::expired;
    if (error.message == kOlderManifestMessage)
        return ServerTrouble::older;
    return ServerTrouble::invalid;
}

RunOutcome run_update(FileSystem& fs, const RunRequest& request, RunObserver& observer,
                      std::stop_token stop) {
    return Run(fs, request, observer, std::move(stop)).execute();
}

}  // namespace brenmoor::updater
