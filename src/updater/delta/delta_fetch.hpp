#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/download/transfer.hpp"
#include "updater/net/download_sources.hpp"
#include "updater/net/http_client.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater::delta {

// The whole object is fetched instead when the ranges would cover more of the file than this.
inline constexpr double kMaxDeltaShare = 0.7;

// Cutting and hashing the local copy keeps a core busy per thread, each on its own part of
// the file: it takes the machine's hardware threads, within these bounds.
inline constexpr std::size_t kMinScanThreads = 6;
inline constexpr std::size_t kMaxScanThreads = 16;
std::size_t default_scan_threads();

struct DeltaSettings {
    double max_share = kMaxDeltaShare;
    // Ranges closer than this are fetched as one, gap included.
    std::uint64_t merge_gap = 64 * 1024;
    // Common servers cap the ranges of one request (nginx and others near 100 to 200).
    std::size_t max_ranges_per_request = 100;
    std::size_t requests_in_flight = 4;
    std::size_t scan_threads = default_scan_threads();
};

// One file to fetch whose older (or damaged) copy is at hand.
struct DeltaJob {
    platform::FileSystem& fs;
    HttpClient& client;
    // Where the index, the ranges and, failing a delta, the whole object come from: the
    // "objects/" folder of each usable source in turn, as for any other object.
    DownloadSources& sources;
    const metadata::FileEntry& entry;  // the file wanted; its `chunks` names the index
    platform::Path local_copy;
    platform::Path downloads_dir;
    std::stop_token stop;
    // Told of the bytes received (the index, the ranges, or the whole object), one call at a
    // time from whichever thread received them.
    ByteProgress received;
    // Told what the fetch now expects `received` to add up to: once the chunks to fetch are
    // known, the index and their ranges; on a fall back, what came so far and the whole
    // object. The figures of a multipart answer's own lines and of retries come on top.
    ByteProgress expecting;
    DeltaSettings settings{};
};

// The most that a delta of the entry writes in the downloads folder beside the file it
// rebuilds there: the index, and the fetched chunks at their places (never more than the
// share of the file above which the whole object is fetched instead).
std::uint64_t delta_scratch_bytes(const metadata::FileEntry& entry,
                                  const DeltaSettings& settings = {});

enum class FetchMethod { delta, whole };

struct FetchReport {
    FetchMethod method = FetchMethod::whole;
    std::string fallback;  // why the whole object was fetched, when it was
    std::uint64_t received_bytes = 0;
    std::size_t range_requests = 0;
};

// Where a delta keeps the chunks it fetched, at their offsets in the new file, until the file
// is rebuilt: an interrupted delta resumes from them.
platform::Path fetched_chunks_path(const platform::Path& downloads_dir, std::string_view sha256);

// Leaves downloads_dir/<sha256> holding exactly the entry's verified content, as
// transfer_object does. It fetches the index, cuts the local copy with the same rule, fetches
// the chunks it lacks as ranges of the object and rebuilds the file from both, checking each
// fetched chunk and then the whole file. It takes the whole object instead (saying why) when
// there is no usable index, the delta would not be clearly smaller, the server ignores Range
// or answers otherwise than asked, or the rebuilt file is not the one wanted. A failure that
// another run may get past (a cut connection after its retries, a cancel) keeps the fetched
// chunks.
Result<FetchReport> fetch_with_delta(const DeltaJob& job);

}  // namespace brenmoor::updater::delta
