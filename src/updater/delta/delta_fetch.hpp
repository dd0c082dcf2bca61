#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/download/transfer.hpp"
#include "updater/net/http_client.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater::delta {

struct DeltaSettings {
    // The whole object is fetched instead when the ranges would cover more of the file.
    double max_share = 0.7;
    // Ranges closer than this are fetched as one, gap included.
    std::uint64_t merge_gap = 64 * 1024;
    // Common servers cap the ranges of one request (nginx and others near 100 to 200).
    std::size_t max_ranges_per_request = 100;
    std::size_t requests_in_flight = 4;
    std::size_t scan_threads = 2;
};

// One file to fetch whose older (or damaged) copy is at hand.
struct DeltaJob {
    platform::FileSystem& fs;
    HttpClient& client;
    const metadata::FileEntry& entry;  // the file wanted; its `chunks` names the index
    std::string object_url;            // the file's object
    std::string index_url;             // the index's object
    platform::Path local_copy;
    platform::Path downloads_dir;
    std::stop_token stop;
    // Told of the bytes received (the index, the ranges, or the whole object), one call at a
    // time from whichever thread received them.
    ByteProgress received;
    DeltaSettings settings{};
};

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
