#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/download/bounded_channel.hpp"
#include "updater/download/link_entries.hpp"
#include "updater/net/download_sources.hpp"
#include "updater/net/http_client.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kThreadStartFailedMessage = "failed to spawn thread: ";
inline constexpr std::size_t kMaxDownloadWorkers = 8;
inline constexpr std::size_t kProgressChannelCapacity = 64;
inline constexpr std::chrono::milliseconds kProgressInterval{150};

using ProgressChannel = BoundedChannel<ProgressUpdate>;

// The state the workers of one phase share; only the pool's source sees inside.
class DownloadPool;

// Starts one worker thread, which claims jobs until none is left, a stop flag is set or a job
// fails: it downloads each object once per phase into the downloads folder and copies it to
// the job's staged file. Throws std::system_error when the system refuses a thread.
using WorkerStarter = std::jthread (*)(DownloadPool& pool, ProgressChannel::Sender sender);
std::jthread start_download_worker(DownloadPool& pool, ProgressChannel::Sender sender);

// What a download phase works on; everything outlives the phase.
struct DownloadPhase {
    platform::FileSystem& fs;
    HttpClient& client;
    DownloadSources& sources;
    // The files to fetch; job i is staged as "files/<i>" in the staging folder.
    std::span<const metadata::FileEntry> jobs;
    std::uint64_t total_bytes = 0;  // only reported
    platform::Path downloads_dir;
    platform::Path staging_dir;
    const std::atomic<bool>& cancel;
    WorkerStarter start_worker = &start_download_worker;
};

struct DownloadPhaseOutcome {
    std::optional<Error> first_error;  // nothing also when the cancel flag stopped the claims
    std::size_t workers_started = 0;
    std::uint64_t done_bytes = 0;
};

// Runs min(jobs, 8) workers, forwards at most one of their progress messages per 150 ms to
// the sink (on this thread), and returns once every worker has ended.
DownloadPhaseOutcome run_download_phase(const DownloadPhase& phase, const ProgressSink& progress);

}  // namespace brenmoor::updater
