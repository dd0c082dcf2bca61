#include "updater/retried_transfer.hpp"

#include <cstdint>

#include "updater/failure_kind.hpp"
#include "updater/retry_policy.hpp"

namespace brenmoor::updater {

Status transfer_with_retries(platform::FileSystem& fs, HttpClient& client,
                             const metadata::FileEntry& entry, std::string_view url,
                             const platform::Path& partial, const StopFlags& stop,
                             const ByteProgress& progress) {
    // A later attempt counts again the prefix it re-hashes or the bytes it fetches anew; only
    // what goes beyond the furthest point reached so far is passed on.
    std::uint64_t counted = 0;
    std::uint64_t reached = 0;
    auto once = [&](std::uint64_t count) {
        reached += count;
        if (reached > counted) {
            progress(reached - counted);
            counted = reached;
        }
    };
    bool resumed = false;
    auto attempt = [&]() -> Status {
        reached = 0;
        auto existing = check_download_file(fs, partial);
        resumed = existing && existing->has_value() && **existing > 0 && **existing < entry.size;
        return transfer_object(fs, client, entry, url, partial, stop, once);
    };
    auto retryable = [&](const Error& error) {
        return is_transient(error) ||
               (resumed && failure_kind(error) == FailureKind::digest_mismatch);
    };
    return with_retries(client.settings().retry, stop, attempt, retryable);
}

}  // namespace brenmoor::updater
