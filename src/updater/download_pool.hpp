#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/bounded_channel.hpp"
#include "updater/http_client.hpp"
#include "updater/link_entries.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kThreadStartFailedMessage = "failed to spawn thread: ";
inline constexpr std::size_t kMaxDownloadWorkers = 8;
inline constexpr std::size_t kProgressChannelCapacity = 64;
inline constexpr std::chrono::milliseconds kProgressInterval{150};

using ProgressChannel = BoundedChannel<ProgressUpdate>;

struct DownloadPool;

// Starts one worker thread; throws std::system_error when the system refuses a thread.
using WorkerStarter = std::jthread (*)(DownloadPool& pool, ProgressChannel::Sender sender);
std::jthread start_download_worker(DownloadPool& pool, ProgressChannel::Sender sender);

// What a download phase works on; everything outlives the phase.
struct DownloadPhase {
    platform::FileSystem& fs;
    HttpClient& client;
    std::string_view base_url;
    // The files to fetch; job i is staged as "files/<i>" in the staging folder.
    std::span<const metadata::FileEntry> jobs;
    std::uint64_t total_bytes = 0;  // only reported
    platform::Path downloads_dir;
    platform::Path staging_dir;
    const std::atomic<bool>& cancel;
    WorkerStarter start_worker = &start_download_worker;
};

// The state the workers of one phase share.
struct DownloadPool {
    explicit DownloadPool(const DownloadPhase& phase);

    // Keeps the first failure only; tells the other workers to stop.
    void record_failure(Error error);

    const DownloadPhase& phase;
    std::atomic<std::size_t> next_job{0};
    // One lock per distinct digest, complete before the first worker starts, never changed.
    std::map<std::string, std::mutex, std::less<>> object_locks;
    std::mutex finished_mutex;
    // Each object fetched and verified in this phase, with the size it was verified at.
    std::map<std::string, std::uint64_t, std::less<>> finished_objects;
    std::mutex error_mutex;
    std::optional<Error> first_error;
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> done_bytes{0};
};

// Claims jobs until none is left, a stop flag is set or a job fails: downloads each object
// once per phase into the downloads folder and copies it to the job's staged file.
void download_worker(DownloadPool& pool, ProgressChannel::Sender sender);

struct DownloadPhaseOutcome {
    std::optional<Error> first_error;  // nothing also when the cancel flag stopped the claims
    std::size_t workers_started = 0;
    std::uint64_t done_bytes = 0;
};

// Runs min(jobs, 8) workers, forwards at most one of their progress messages per 150 ms to
// the sink (on this thread), and returns once every worker has ended.
DownloadPhaseOutcome run_download_phase(const DownloadPhase& phase, const ProgressSink& progress);

}  // namespace brenmoor::updater
