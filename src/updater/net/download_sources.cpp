#include "updater/net/download_sources.hpp"

#include <string>
#include <utility>

#include "updater/download/retried_transfer.hpp"
#include "updater/net/base_url.hpp"
#include "updater/net/failure.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater {
bool source_failed(const Error& error) {
    switch (classify(error)) {
        case FailureClass::server_unreachable:
        case FailureClass::secure_connection:
        case FailureClass::secure_refused:
        case FailureClass::server_timeout:
        case FailureClass::server_status:
        case FailureClass::connection_cut:
        case FailureClass::bad_response:
        case FailureClass::digest_mismatch:
            return true;
        default:
            return false;
    }
}

DownloadSources::DownloadSources(std::string base_url)
    : DownloadSources(std::vector<std::string>{std::move(base_url)}) {}

DownloadSources::DownloadSources(std::vector<std::string> bases)
    : bases_(std::move(bases)),
      failures_(std::make_unique<std::atomic<int>[]>(bases_.size())),
      served_(std::make_unique<std::atomic<std::uint64_t>[]>(bases_.size())),
      resumed_(std::make_unique<std::atomic<std::uint64_t>>(0)) {}

Result<DownloadSources> DownloadSources::of(const metadata::Manifest& manifest,
                                            const std::string& base_url) {
    std::vector<std::string> bases;
    bases.reserve(manifest.mirrors.size() + 1);
    for (const auto& mirror : manifest.mirrors) {
        auto base = normalize_base_url(mirror);
        if (!base)
            return fail(base.error());
        bases.push_back(std::move(*base));
    }
    bases.push_back(base_url);
    return DownloadSources(std::move(bases));
}

bool DownloadSources::usable(std::size_t source) const {
    return source + 1 == bases_.size() || failures_[source].load() < kMirrorFailureLimit;
}

void DownloadSources::failed_object(std::size_t source, std::string_view url, const Error& error) {
    const int failures = ++failures_[source];
    if (!note_ || !is_mirror(source) || failures > kMirrorFailureLimit)
        return;
    note_("mirror passed over for " + std::string(url) + ": " + error.message);
    if (failures == kMirrorFailureLimit)
        note_("mirror " + bases_[source] + " passed over for the rest of the run after " +
              std::to_string(kMirrorFailureLimit) + " failed objects");
}

Status transfer_from_sources(platform::FileSystem& fs, HttpClient& client, DownloadSources& sources,
                             const metadata::FileEntry& entry, std::string_view reference,
                             const platform::Path& partial, std::stop_token stop,
                             const ByteProgress& progress) {
    std::uint64_t done = 0;
    std::uint64_t received = 0;
    ByteProgress counted = [&](std::uint64_t count) {
        done += count;
        progress(count);
    };
    FurthestProgress furthest(counted);
    ByteProgress once = [&](std::uint64_t count) { furthest(count); };
    Status outcome;
    for (std::size_t source = 0; source < sources.size(); ++source) {
        if (!sources.usable(source))
            continue;
        auto url = resolve_url(sources.base(source), reference);
        if (!url)
            return fail(url.error());
        furthest.start_attempt();
        RetrySettings retry = client.settings().retry;
        if (sources.is_mirror(source))
            retry.retries = 0;
        ByteProgress wire = [&sources, &received, source](std::uint64_t count) {
            received += count;
            sources.count_served(source, count);
        };
        outcome = transfer_with_retries(fs, client, retry, entry, *url, partial, stop, once, wire);
        // What was done without crossing the wire was on disk; bytes fetched twice (after
        // wrong bytes) leave nothing to credit.
        if (outcome && done > received)
            sources.count_resumed(done - received);
        if (outcome || !source_failed(outcome.error()))
            return outcome;
        sources.failed_object(source, *url, outcome.error());
    }
    return outcome;
}

}  // namespace brenmoor::updater
