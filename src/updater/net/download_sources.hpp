#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/download/transfer.hpp"
#include "updater/net/http_client.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {

// A mirror that has failed this many objects is passed over for the rest of the run.
inline constexpr int kMirrorFailureLimit = 3;

// Where a run fetches objects and packages from, in order: the manifest's mirrors, then the
// update server. Shared by the download workers of a run.
class DownloadSources {
  public:
    // Only the update server.
    explicit DownloadSources(std::string base_url);

    // The manifest's mirrors, each checked and normalised as the base URL is (its error when
    // one is not a usable base URL), followed by the update server's base URL.
    static Result<DownloadSources> of(const metadata::Manifest& manifest,
                                      const std::string& base_url);

    std::size_t size() const { return bases_.size(); }
    const std::string& base(std::size_t source) const { return bases_[source]; }
    // The update server is always tried; a mirror until it has failed its share of objects.
    bool usable(std::size_t source) const;
    // Counts the failure, and tells the note hook of it once, with the URL.
    void failed_object(std::size_t source, std::string_view url, const Error& error);
    bool is_mirror(std::size_t source) const { return source + 1 < bases_.size(); }

    // What the run's transfers got: the bytes each source sent, and the bytes found already
    // on disk (a partial download resumed, an object complete in the downloads folder).
    void count_served(std::size_t source, std::uint64_t bytes) { served_[source] += bytes; }
    void count_resumed(std::uint64_t bytes) { *resumed_ += bytes; }
    std::uint64_t served_bytes(std::size_t source) const { return served_[source].load(); }
    std::uint64_t resumed_bytes() const { return resumed_->load(); }

    // Hears, for the support log, each object a mirror failed and each mirror passed over for
    // the rest of the run. Download workers call it at the same time.
    void on_note(std::function<void(std::string_view)> note) { note_ = std::move(note); }

  private:
    explicit DownloadSources(std::vector<std::string> bases);

    std::vector<std::string> bases_;
    std::unique_ptr<std::atomic<int>[]> failures_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> served_;
    std::unique_ptr<std::atomic<std::uint64_t>> resumed_;
    std::function<void(std::string_view)> note_;
};

// Whether a failure is the source's doing (a status, the connection, or an answer that could
// not be used), so that the next source may do better; a cancel or a full disk would meet it
// just the same.
bool source_failed(const Error& error);

// The object from each usable source in turn, the relative reference resolved against its
// base: a mirror gets one attempt, and whatever it fails with (any transport failure, a
// status, wrong bytes) passes the object to the next source, which resumes the partial file;
// the update server, last, gets its retries. A failure of our own (a cancel, the file system)
// ends it at once. The result is the last source's; the progress hook sees every byte once
// over all sources. Each source is credited with the bytes it sent, and a success with the
// bytes it did not need to fetch.
Status transfer_from_sources(platform::FileSystem& fs, HttpClient& client, DownloadSources& sources,
                             const metadata::FileEntry& entry, std::string_view reference,
                             const platform::Path& partial, std::stop_token stop,
                             const ByteProgress& progress);

}  // namespace brenmoor::updater
