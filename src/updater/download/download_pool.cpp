#include "updater/download/download_pool.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "metadata/file_digest.hpp"
#include "updater/delta/delta_fetch.hpp"
#include "updater/download/transfer.hpp"
#include "updater/staging.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {

class DownloadPool {
  public:
    // One lock per distinct digest, made before the first worker starts and never changed
    // after, so that looking one up needs no lock of its own.
    explicit DownloadPool(const DownloadPhase& phase)
        : phase_(phase), total_bytes_(phase.total_bytes) {
        for (const auto& job : phase.jobs) {
            object_locks_.try_emplace(job.sha256);
            ++users_[job.sha256];
        }
    }

    const DownloadPhase& phase() const { return phase_; }

    // Held while one object is fetched or reused, so that each is fetched once.
    std::mutex* object_lock(std::string_view digest) {
        auto found = object_locks_.find(digest);
        return found == object_locks_.end() ? nullptr : &found->second;
    }

    // Whether no other job of the phase stages the same object, so that the downloaded file
    // itself can become the staged file.
    bool sole_user(std::string_view digest) const {
        auto found = users_.find(digest);
        return found != users_.end() && found->second == 1;
    }

    // The size an object was verified at in this phase, if it was.
    std::optional<std::uint64_t> finished_size(std::string_view digest) {
        std::lock_guard guard(finished_mutex_);
        auto found = finished_objects_.find(digest);
        if (found == finished_objects_.end())
            return std::nullopt;
        return found->second;
    }
    void finish(const std::string& digest, std::uint64_t size) {
        std::lock_guard guard(finished_mutex_);
        finished_objects_.emplace(digest, size);
    }

    // Adds to the bytes done, noting the file they belong to for the next report.
    void add_done(std::uint64_t count, const std::string& path) {
        std::lock_guard guard(progress_mutex_);
        done_bytes_ += count;
        latest_path_ = &path;
    }
    std::uint64_t done_bytes() {
        std::lock_guard guard(progress_mutex_);
        return done_bytes_;
    }

    // A job now expects another number of bytes than it counted in the total before.
    void retotal(std::uint64_t before, std::uint64_t now) {
        std::lock_guard guard(progress_mutex_);
        total_bytes_ = total_bytes_ - before + now;
    }

    void count_delta() {
        std::lock_guard guard(progress_mutex_);
        ++delta_files_;
    }
    std::size_t delta_files() {
        std::lock_guard guard(progress_mutex_);
        return delta_files_;
    }

    std::uint64_t total_bytes() {
        std::lock_guard guard(progress_mutex_);
        return total_bytes_;
    }

    // The report of the bytes done, when any were added since the last one.
    std::optional<ProgressUpdate> new_report() {
        std::lock_guard guard(progress_mutex_);
        if (!latest_path_ || done_bytes_ == reported_bytes_)
            return std::nullopt;
        reported_bytes_ = done_bytes_;
        return ProgressUpdate{*latest_path_, RunPhase::downloading, done_bytes_, total_bytes_};
    }

  private:
    const DownloadPhase& phase_;
    std::map<std::string, std::mutex, std::less<>> object_locks_;
    std::map<std::string, std::size_t, std::less<>> users_;  // jobs per digest, fixed
    std::mutex finished_mutex_;
    std::map<std::string, std::uint64_t, std::less<>> finished_objects_;
    std::mutex progress_mutex_;
    std::uint64_t done_bytes_ = 0;      // guarded by progress_mutex_
    std::uint64_t reported_bytes_ = 0;  // guarded by progress_mutex_
    std::uint64_t total_bytes_;         // guarded by progress_mutex_
    std::size_t delta_files_ = 0;       // guarded by progress_mutex_
    const std::string* latest_path_ = nullptr;
};

namespace {

// The job's object as a delta from its older copy, or whole where a delta does not pay; the
// job's share of the total follows what it expects to receive and ends at what it received.
Status fetch_delta(DownloadPool& pool, const metadata::FileEntry& job, const platform::Path& copy,
                   std::stop_token stop) {
    const DownloadPhase& phase = pool.phase();
    std::uint64_t expected = job.size;
    std::uint64_t received = 0;
    delta::DeltaJob delta{phase.fs,
                          phase.client,
                          phase.sources,
                          job,
                          copy,
                          phase.downloads_dir,
                          stop,
                          [&](std::uint64_t count) {
                              received += count;
                              pool.add_done(count, job.path);
                          },
                          [&](std::uint64_t now) {
                              pool.retotal(expected, now);
                              expected = now;
                          }};
    auto report = delta::fetch_with_delta(delta);
    if (!report) {
        pool.retotal(expected, job.size);
        return fail(std::move(report.error()));
    }
    pool.retotal(expected, received);
    if (report->method == delta::FetchMethod::delta)
        pool.count_delta();
    return {};
}

// One job: the object is fetched unless this phase already has it, then staged.
Status run_job(DownloadPool& pool, std::size_t number, std::stop_token stop) {
    const DownloadPhase& phase = pool.phase();
    const metadata::FileEntry& job = phase.jobs[number];
    if (job.link)
        return fail(std::string(kLinkNotSupportedMessage));
    if (stop.stop_requested())
        return cancelled();
    std::mutex* object_lock = pool.object_lock(job.sha256);
    if (!object_lock)
        return fail("internal error: no lock for object " + job.sha256);
    std::lock_guard hold(*object_lock);

    platform::Path object = phase.downloads_dir / job.sha256;
    if (auto checked = check_download_file(phase.fs, object); !checked) {
        return fail(checked.error());
    }
    if (auto finished_size = pool.finished_size(job.sha256)) {
        // A list that gives one digest two sizes cannot be right for both files.
        if (*finished_size != job.size)
            return fail(std::string(metadata::kDigestMismatchMessage) + job.path);
        pool.add_done(job.size, job.path);
    } else {
        const std::optional<platform::Path>* copy =
            number < phase.delta_copies.size() ? &phase.delta_copies[number] : nullptr;
        auto progress = [&](std::uint64_t count) { pool.add_done(count, job.path); };
        if (auto done =
                job.chunks && copy && *copy
                    ? fetch_delta(pool, job, **copy, stop)
                    : transfer_from_sources(phase.fs, phase.client, phase.sources, job,
                                            "objects/" + job.sha256, object, stop, progress);
            !done) {
            return done;
        }
        pool.finish(job.sha256, job.size);
    }
    // Renamed rather than copied: the bytes are written once. A failed run moves it back.
    const platform::Path staged = staged_file(phase.staging_dir, number);
    if (pool.sole_user(job.sha256))
        return phase.fs.rename(object, staged);
    return phase.fs.copy_file(object, staged);
}

}  // namespace

DownloadPhaseOutcome run_download_phase(const DownloadPhase& phase, const ProgressSink& progress) {
    DownloadPool pool(phase);
    // The phase reports its start and its end, however short it is, so whoever follows the
    // reports sees when it ran and what it moved.
    if (!phase.jobs.empty())
        progress(
            ProgressUpdate{phase.jobs.front().path, RunPhase::downloading, 0, phase.total_bytes});

    const std::vector<std::size_t> order = in_order(phase.jobs.size());
    ParallelWork work{
        .order = order,
        .threads = kMaxDownloadWorkers,
        .stop = phase.stop,
        .task = [&pool](std::size_t number, std::span<char>,
                        std::stop_token stop) { return run_job(pool, number, stop); },
        .tick =
            [&] {
                if (auto report = pool.new_report())
                    progress(*report);
            },
        .tick_interval = kProgressInterval,
        .start = phase.start_thread,
    };
    ParallelOutcome ran = run_in_parallel(work);
    DownloadPhaseOutcome outcome{std::move(ran.failure), ran.threads_started, pool.done_bytes(),
                                 pool.delta_files()};
    if (!outcome.first_error && !phase.stop.stop_requested() && !phase.jobs.empty())
        progress(ProgressUpdate{phase.jobs.back().path, RunPhase::downloading, outcome.done_bytes,
                                pool.total_bytes()});
    return outcome;
}

}  // namespace brenmoor::updater
