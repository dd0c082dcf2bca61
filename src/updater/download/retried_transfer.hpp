#pragma once

#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/download/transfer.hpp"
#include "updater/net/http_client.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {

// Passes on only the bytes beyond the furthest point that any attempt at one object has
// reached: a later attempt counts again the prefix it re-hashes, or everything when it starts
// from zero.
class FurthestProgress {
  public:
    explicit FurthestProgress(const ByteProgress& progress) : progress_(progress) {}
    void start_attempt() { reached_ = 0; }
    void operator()(std::uint64_t count);

  private:
    const ByteProgress& progress_;
    std::uint64_t counted_ = 0;
    std::uint64_t reached_ = 0;
};

// transfer_object, tried again after transient failures with the client's retry settings.
// Each attempt resumes from what the earlier ones left in the partial file, with a Range, as a
// new run would. A digest mismatch of an attempt that had resumed a prefix gets one more
// attempt, which starts from zero; one after a fresh download is final. The progress hook sees
// every byte once over all attempts, so its calls still add up to the entry's size; `received`
// hears every byte that came over the wire, as transfer_object tells them.
Status transfer_with_retries(platform::FileSystem& fs, HttpClient& client,
                             const metadata::FileEntry& entry, std::string_view url,
                             const platform::Path& partial, std::stop_token stop,
                             const ByteProgress& progress, const ByteProgress& received = {});
// The same with retry settings of the caller's own.
Status transfer_with_retries(platform::FileSystem& fs, HttpClient& client,
                             const RetrySettings& retry, const metadata::FileEntry& entry,
                             std::string_view url, const platform::Path& partial,
                             std::stop_token stop, const ByteProgress& progress,
                             const ByteProgress& received = {});

}  // namespace brenmoor::updater
