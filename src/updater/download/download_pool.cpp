#include "updater/download/download_pool.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/clock.hpp"
#include "updater/download/transfer.hpp"
#include "updater/staging.hpp"
#include "updater/stop_flags.hpp"

namespace brenmoor::updater {

class DownloadPool {
  public:
    // One lock per distinct digest, made before the first worker starts and never changed
    // after, so that looking one up needs no lock of its own.
    explicit DownloadPool(const DownloadPhase& phase) : phase_(phase) {
        for (const auto& job : phase.jobs) {
            object_locks_.try_emplace(job.sha256);
            ++users_[job.sha256];
        }
    }

    const DownloadPhase& phase() const { return phase_; }
    const std::atomic<bool>& failed() const { return failed_; }

    // The next job's number, or nothing when every job is claimed.
    std::optional<std::size_t> claim() {
        std::size_t number = next_job_.fetch_add(1);
        if (number >= phase_.jobs.size())
            return std::nullopt;
        return number;
    }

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

    // Adds to the bytes done; returns the new total.
    std::uint64_t add_done(std::uint64_t count) { return done_bytes_.fetch_add(count) + count; }

    // Keeps the first failure only; tells the other workers to stop.
    void record_failure(Error error) {
        std::lock_guard guard(error_mutex_);
        if (!first_error_)
            first_error_ = std::move(error);
        failed_ = true;
    }

    // Once every worker has ended.
    DownloadPhaseOutcome outcome(std::size_t workers_started) {
        std::lock_guard guard(error_mutex_);
        return DownloadPhaseOutcome{first_error_, workers_started, done_bytes_.load()};
    }

  private:
    const DownloadPhase& phase_;
    std::atomic<std::size_t> next_job_{0};
    std::map<std::string, std::mutex, std::less<>> object_locks_;
    std::map<std::string, std::size_t, std::less<>> users_;  // jobs per digest, fixed
    std::mutex finished_mutex_;
    std::map<std::string, std::uint64_t, std::less<>> finished_objects_;
    std::mutex error_mutex_;
    std::optional<Error> first_error_;
    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> done_bytes_{0};
};

namespace {

using platform::Clock;

// One job: the object is fetched unless this phase already has it, then staged. The time of
// the worker's last message spans its jobs: objects that each take less than the interval
// must not keep every message back.
Status run_job(DownloadPool& pool, ProgressChannel::Sender& sender, std::size_t number,
               Clock::time_point& last_message) {
    const DownloadPhase& phase = pool.phase();
    const metadata::FileEntry& job = phase.jobs[number];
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
            return fail(std::string(kDigestMismatchMessage) + job.path);
        pool.add_done(job.size);
    } else {
        auto progress = [&](std::uint64_t count) {
            std::uint64_t done = pool.add_done(count);
            auto now = Clock::now();
            if (now - last_message > kProgressInterval) {
                sender.send(
                    ProgressUpdate{job.path, RunPhase::downloading, done, phase.total_bytes});
                last_message = now;
            }
        };
        StopFlags stop(phase.cancel, pool.failed());
        if (auto done = transfer_from_sources(phase.fs, phase.client, phase.sources, job,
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

void download_worker(DownloadPool& pool, ProgressChannel::Sender sender) {
    const DownloadPhase& phase = pool.phase();
    StopFlags stop(phase.cancel, pool.failed());
    Clock::time_point last_message = Clock::now();
    for (;;) {
        if (stop.set())
            return;
        auto number = pool.claim();
        if (!number)
            return;
        Status done;
        if (phase.jobs[*number].link) {
            done = fail(std::string(kLinkNotSupportedMessage));
        } else if (stop.set()) {
            done = fail(std::string(kCancelledMessage));
        } else {
            done = run_job(pool, sender, *number, last_message);
        }
        if (!done) {
            pool.record_failure(std::move(done.error()));
            return;
        }
    }
}

}  // namespace

std::jthread start_download_worker(DownloadPool& pool, ProgressChannel::Sender sender) {
    return std::jthread(download_worker, std::ref(pool), std::move(sender));
}

DownloadPhaseOutcome run_download_phase(const DownloadPhase& phase, const ProgressSink& progress) {
    // Destroyed in reverse order: the receiving end goes first, so a worker blocked on a full
    // channel is released, then every worker is joined, then the pool.
    DownloadPool pool(phase);
    std::vector<std::jthread> workers;
    auto [sender, receiver] = ProgressChannel::open(kProgressChannelCapacity);
    // The phase reports its start and its end, however short it is, so whoever follows the
    // reports sees when it ran and what it moved.
    if (!phase.jobs.empty())
        progress(
            ProgressUpdate{phase.jobs.front().path, RunPhase::downloading, 0, phase.total_bytes});

    std::size_t count = std::min(phase.jobs.size(), kMaxDownloadWorkers);
    workers.reserve(count);
    {
        ProgressChannel::Sender own = std::move(sender);
        for (std::size_t i = 0; i < count; ++i) {
            try {
                workers.push_back(phase.start_worker(pool, own.clone()));
            } catch (const std::system_error& error) {
                pool.record_failure(
                    Error{std::string(kThreadStartFailedMessage) + error.what(), error.code()});
                break;
            }
        }
    }

    auto last_forwarded = Clock::now() - std::chrono::seconds(1);
    while (auto message = receiver.receive()) {
        auto now = Clock::now();
        if (now - last_forwarded > kProgressInterval) {
            progress(*message);
            last_forwarded = now;
        }
    }
    for (auto& worker : workers)
        worker.join();

    DownloadPhaseOutcome outcome = pool.outcome(workers.size());
    if (!outcome.first_error && !phase.cancel.load() && !phase.jobs.empty())
        progress(ProgressUpdate{phase.jobs.back().path, RunPhase::downloading, outcome.done_bytes,
                                phase.total_bytes});
    return outcome;
}

}  // namespace brenmoor::updater
