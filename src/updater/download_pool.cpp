#include "updater/download_pool.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "updater/base_url.hpp"
#include "updater/staging.hpp"
#include "updater/stop_flags.hpp"
#include "updater/transfer.hpp"

namespace brenmoor::updater {
namespace {

using Clock = std::chrono::steady_clock;

// One job: the object is fetched unless this phase already has it, then staged.
Status run_job(DownloadPool& pool, ProgressChannel::Sender& sender, std::size_t number) {
    const DownloadPhase& phase = pool.phase;
    const metadata::FileEntry& job = phase.jobs[number];
    auto object_lock = pool.object_locks.find(job.sha256);
    if (object_lock == pool.object_locks.end()) {
        return fail("internal error: no lock for object " + job.sha256);
    }
    std::lock_guard hold(object_lock->second);

    platform::Path object = phase.downloads_dir / job.sha256;
    if (auto checked = check_download_file(phase.fs, object); !checked) {
        return fail(checked.error());
    }
    std::optional<std::uint64_t> finished_size;
    {
        std::lock_guard guard(pool.finished_mutex);
        if (auto found = pool.finished_objects.find(job.sha256);
            found != pool.finished_objects.end())
            finished_size = found->second;
    }
    if (finished_size) {
        // A list that gives one digest two sizes cannot be right for both files.
        if (*finished_size != job.size)
            return fail(std::string(kDigestMismatchMessage) + job.path);
        pool.done_bytes += job.size;
    } else {
        auto url = resolve_url(phase.base_url, "objects/" + job.sha256);
        if (!url)
            return fail(url.error());
        auto last_message = Clock::now();
        auto progress = [&](std::uint64_t count) {
            std::uint64_t done = pool.done_bytes.fetch_add(count) + count;
            auto now = Clock::now();
            if (now - last_message > kProgressInterval) {
                sender.send(ProgressUpdate{job.path, "downloading", done, phase.total_bytes});
                last_message = now;
            }
        };
        StopFlags stop(phase.cancel, pool.failed);
        if (auto done = transfer_object(phase.fs, phase.client, job, *url, object, stop, progress);
            !done) {
            return done;
        }
        std::lock_guard guard(pool.finished_mutex);
        pool.finished_objects.emplace(job.sha256, job.size);
    }
    return phase.fs.copy_file(object, staged_file(phase.staging_dir, number));
}

}  // namespace

DownloadPool::DownloadPool(const DownloadPhase& phase) : phase(phase) {
    for (const auto& job : phase.jobs)
        object_locks.try_emplace(job.sha256);
}

void DownloadPool::record_failure(Error error) {
    std::lock_guard guard(error_mutex);
    if (!first_error)
        first_error = std::move(error);
    failed = true;
}

void download_worker(DownloadPool& pool, ProgressChannel::Sender sender) {
    const DownloadPhase& phase = pool.phase;
    StopFlags stop(phase.cancel, pool.failed);
    for (;;) {
        if (stop.set())
            return;
        std::size_t number = pool.next_job.fetch_add(1);
        if (number >= phase.jobs.size())
            return;
        Status done;
        if (phase.jobs[number].link) {
            done = fail(std::string(kLinkNotSupportedMessage));
        } else if (stop.set()) {
            done = fail(std::string(kCancelledMessage));
        } else {
            done = run_job(pool, sender, number);
        }
        if (!done) {
            pool.record_failure(std::move(done.error()));
            return;
        }
    }
}

std::jthread start_download_worker(DownloadPool& pool, ProgressChannel::Sender sender) {
    return std::jthread(download_worker, std::ref(pool), std::move(sender));
}

DownloadPhaseOutcome run_download_phase(const DownloadPhase& phase, const ProgressSink& progress) {
    // Destroyed in reverse order: the receiving end goes first, so a worker blocked on a full
    // channel is released, then every worker is joined, then the pool.
    DownloadPool pool(phase);
    std::vector<std::jthread> workers;
    auto [sender, receiver] = ProgressChannel::open(kProgressChannelCapacity);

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

    std::lock_guard guard(pool.error_mutex);
    return DownloadPhaseOutcome{pool.first_error, workers.size(), pool.done_bytes.load()};
}

}  // namespace brenmoor::updater
