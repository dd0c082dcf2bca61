#include "updater/download/retried_transfer.hpp"

#include <cstdint>

#include "updater/net/failure.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater {

void FurthestProgress::operator()(std::uint64_t count) {
    reached_ += count;
    if (reached_ > counted_) {
        progress_(reached_ - counted_);
        counted_ = reached_;
    }
}

Status transfer_with_retries(platform::FileSystem& fs, HttpClient& client,
                             const metadata::FileEntry& entry, std::string_view url,
                             const platform::Path& partial, std::stop_token stop,
                             const ByteProgress& progress, const ByteProgress& received) {
    return transfer_with_retries(fs, client, client.settings().retry, entry, url, partial, stop,
                                 progress, received);
}

Status transfer_with_retries(platform::FileSystem& fs, HttpClient& client,
                             const RetrySettings& retry, const metadata::FileEntry& entry,
                             std::string_view url, const platform::Path& partial,
                             std::stop_token stop, const ByteProgress& progress,
                             const ByteProgress& received) {
    FurthestProgress furthest(progress);
    ByteProgress once = [&](std::uint64_t count) { furthest(count); };
    bool resumed = false;
    auto attempt = [&]() -> Status {
        furthest.start_attempt();
        auto existing = check_download_file(fs, partial);
        resumed = existing && existing->has_value() && **existing > 0 && **existing < entry.size;
        return transfer_object(fs, client, entry, url, partial, stop, once, received);
    };
    auto retryable = [&](const Error& error) {
        return is_transient(error) || (resumed && classify(error) == FailureClass::digest_mismatch);
    };
    return with_retries(retry, stop, url, attempt, retryable);
}

}  // namespace brenmoor::updater
