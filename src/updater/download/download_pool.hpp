#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/download/link_entries.hpp"
#include "updater/net/download_sources.hpp"
#include "updater/net/http_client.hpp"
#include "updater/parallel_work.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

inline constexpr std::size_t kMaxDownloadWorkers = kMaxWorkThreads;
inline constexpr std::chrono::milliseconds kProgressInterval{150};

// What a download phase works on; everything outlives the phase.
struct DownloadPhase {
    platform::FileSystem& fs;
    HttpClient& client;
    DownloadSources& sources;
    // The files to fetch; job i is staged as staged_file(staging_dir, i).
    std::span<const metadata::FileEntry> jobs;
    std::uint64_t total_bytes = 0;  // only reported
    platform::Path downloads_dir;
    platform::Path staging_dir;
    std::stop_token stop;
    ThreadStarter start_thread = updater::start_thread;
    // Per job (or empty): the older copy of the file to fetch only its changed chunks from,
    // when the entry has a chunk index.
    std::span<const std::optional<platform::Path>> delta_copies{};
};

struct DownloadPhaseOutcome {
    std::optional<Error> first_error;  // nothing also when a stop request ended the claims
    std::size_t workers_started = 0;
    // What the jobs received, each file fetched whole counted at its size as the progress
    // counts it; files that came as deltas count what came over the wire.
    std::uint64_t done_bytes = 0;
    std::size_t delta_files = 0;
};

// Downloads each object once per phase into the downloads folder and stages it for every job
// that names it, on min(jobs, 8) workers; the failure of the earliest job that fails ends the
// phase (later jobs stop, earlier ones finish and keep their downloads). Reports the phase's
// start, at most one progress report per 150 ms while it runs, and its end, all to the sink on
// this thread; returns once every worker has ended. A file with a chunk index and an older copy
// is fetched as a delta where that pays; its progress counts the bytes that come over the wire,
// and the total shrinks to match once the delta knows what it needs.
DownloadPhaseOutcome run_download_phase(const DownloadPhase& phase, const ProgressSink& progress);

}  // namespace brenmoor::updater
