#include "updater/download/transfer.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "updater/download/chunk_sink.hpp"
#include "updater/net/failure.hpp"

namespace brenmoor::updater {
namespace {

using platform::File;
using platform::FileSystem;
using platform::Path;

// Writes one response body into the partial file, hashing what the file ends up holding:
// the confirmed prefix already on disk, then the body. libcurl hands the body over in small
// pieces; they are gathered into chunks, so that each write, digest update and progress call
// covers a whole chunk. A large body is written and hashed while the next chunks arrive.
class DownloadBody final : public ResponseHandler {
  public:
    DownloadBody(FileSystem& fs, const metadata::FileEntry& entry, const Path& partial,
                 std::stop_token stop, const ByteProgress& progress, const ByteProgress& received,
                 std::uint64_t offset)
        : fs_(fs),
          entry_(entry),
          partial_(partial),
          stop_(stop),
          progress_(progress),
          received_(received),
          requested_offset_(offset),
          offset_(offset),
          buffer_(platform::kChunkSize) {}

    Status on_head(const ResponseHead& head) override { return accept(head); }

    Status on_body(std::span<const char> piece) override { return gather(piece); }

    // After the request: on success the whole body has arrived. On any failure that leaves
    // the file open (a cut connection, a cancel) the bytes gathered so far still go to it, so
    // that the next attempt resumes after them instead of fetching them again.
    Status finish(Status fetched) {
        if (!fetched) {
            if (sink_) {
                (void)write_gathered();
                (void)sink_->finish();
            }
            return fetched;
        }
        if (auto written = write_gathered(); !written)
            return written;
        if (auto written = sink_->finish(); !written)
            return written;
        if (offset_ != entry_.size) {
            sink_.reset();
            file_.reset();
            return fail(with_failure(Error{std::string(kInterruptedMessage)},
                                     FailureClass::connection_cut));
        }
        if (digest_.hex_digest() != entry_.sha256) {
            return discard(
                with_failure(Error{std::string(metadata::kDigestMismatchMessage) + entry_.path},
                             FailureClass::digest_mismatch));
        }
        // No flush: a download is hashed again before it is used, so a power cut can cost it
        // but never pass it off as good; the apply's one volume sync makes it durable.
        file_->start_writeback();
        return file_->close();
    }

  private:
    Status accept(const ResponseHead& head) {
        if (head.status() == 200) {
            offset_ = 0;
        } else if (head.status() == 206) {
            if (requested_offset_ == 0 || head.header("Content-Range") != expected_range()) {
                return fail(with_failure(Error{std::string(kInvalidRangeMessage)},
                                         FailureClass::bad_response));
            }
        } else {
            return fail(with_failure(Error{std::string(kUnexpectedResponseMessage)},
                                     FailureClass::bad_response));
        }
        if (offset_ > 0) {
            if (auto hashed = hash_prefix(); !hashed)
                return hashed;
        }
        auto file = fs_.open(partial_, platform::OpenMode::read_write);
        if (!file)
            return fail(file.error());
        file_ = std::move(*file);
        // Only a full answer to a range request leaves bytes to drop. Truncating a file that
        // is already empty is not free: ext4 takes it for a rewrite and writes the whole
        // file out when it is closed.
        if (offset_ != requested_offset_) {
            if (auto cut = file_->set_length(offset_); !cut)
                return cut;
        }
        if (auto moved = file_->seek(offset_); !moved)
            return moved;
        sink_ = std::make_unique<ChunkSink>(*file_, digest_, entry_.size - offset_, buffer_);
        return {};
    }

    Status gather(std::span<const char> piece) {
        if (stop_.stop_requested())
            return cancelled();
        if (piece.size() > std::numeric_limits<std::uint64_t>::max() - offset_) {
            return fail(std::string(kInvalidSizeMessage));
        }
        offset_ += piece.size();
        if (offset_ > entry_.size) {
            return discard(
                with_failure(Error{std::string(kTooLongMessage)}, FailureClass::bad_response));
        }
        while (!piece.empty()) {
            std::span<char> space = sink_->space();
            std::size_t n = std::min(piece.size(), space.size() - gathered_);
            std::copy_n(piece.data(), n, space.data() + gathered_);
            gathered_ += n;
            piece = piece.subspan(n);
            if (gathered_ == space.size()) {
                if (auto written = write_gathered(); !written)
                    return written;
            }
        }
        return {};
    }

    Status write_gathered() {
        if (gathered_ == 0)
            return {};
        const std::size_t size = gathered_;
        gathered_ = 0;
        if (auto written = sink_->put(size); !written)
            return written;
        progress_(size);
        if (received_)
            received_(size);
        return {};
    }

    // A 206 must confirm exactly the range asked for, up to the last byte of the declared size.
    std::vector<std::string> expected_range() const {
        std::uint64_t last = entry_.size == 0 ? 0 : entry_.size - 1;
        return {"bytes " + std::to_string(requested_offset_) + "-" + std::to_string(last) + "/" +
                std::to_string(entry_.size)};
    }

    Status hash_prefix() {
        auto file = fs_.open(partial_, platform::OpenMode::read);
        if (!file)
            return fail(file.error());
        auto read = metadata::hash_chunks(**file, buffer_, digest_, [&](std::span<const char>) {
            return stop_.stop_requested() ? Status(cancelled()) : Status{};
        });
        if (!read)
            return fail(std::move(read.error()));
        if (auto closed = (*file)->close(); !closed)
            return closed;
        progress_(offset_);
        return {};
    }

    // Closes and deletes the partial file; a deletion error replaces the message.
    Status discard(Error error) {
        sink_.reset();
        file_.reset();
        if (auto removed = platform::remove_if_present(fs_, partial_); !removed)
            return removed;
        return fail(std::move(error));
    }

    FileSystem& fs_;
    const metadata::FileEntry& entry_;
    const Path& partial_;
    std::stop_token stop_;
    const ByteProgress& progress_;
    const ByteProgress& received_;
    std::uint64_t requested_offset_;
    // Bytes received: those on disk plus those gathered in the buffer.
    std::uint64_t offset_;
    std::vector<char> buffer_;  // a small body's chunk
    std::size_t gathered_ = 0;  // bytes in the sink's space
    metadata::Sha256 digest_;
    std::unique_ptr<File> file_;
    std::unique_ptr<ChunkSink> sink_;  // once the file is open
};

HttpRequest download_request(std::string_view url, std::uint64_t offset, std::stop_token stop) {
    HttpRequest request{std::string(url), {"Accept-Encoding: identity"}};
    request.rate_limited = true;
    request.stop = stop;
    if (offset > 0)
        request.headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
    return request;
}

// One request from the offset; on success the body has been written and hashed.
Status download_from(FileSystem& fs, HttpClient& client, const metadata::FileEntry& entry,
                     std::string_view url, const Path& partial, std::stop_token stop,
                     const ByteProgress& progress, const ByteProgress& received,
                     std::uint64_t offset) {
    DownloadBody body(fs, entry, partial, stop, progress, received, offset);
    return body.finish(client.get(download_request(url, offset, stop), body));
}

}  // namespace

Result<std::optional<std::uint64_t>> check_download_file(FileSystem& fs, const Path& path) {
    auto attributes = fs.attributes(path);
    if (!attributes) {
        if (attributes.error().not_found())
            return std::nullopt;
        return fail(attributes.error());
    }
    // A file that another name shares may lie outside the folder: resuming would write there.
    if (!attributes->is_regular() || attributes->links > 1)
        return fail(std::string(kInvalidDownloadFileMessage));
    return attributes->size;
}

Status transfer_object(FileSystem& fs, HttpClient& client, const metadata::FileEntry& entry,
                       std::string_view url, const Path& partial, std::stop_token stop,
                       const ByteProgress& progress, const ByteProgress& received) {
    auto existing = check_download_file(fs, partial);
    if (!existing)
        return fail(existing.error());
    std::uint64_t offset = existing->value_or(0);
    if (*existing && offset == entry.size) {
        // A large download hashed again must not hold up a cancel.
        auto digest = metadata::sha256_file(fs, partial, [&stop]() -> Status {
            if (stop.stop_requested())
                return cancelled();
            return {};
        });
        if (!digest)
            return fail(digest.error());
        if (*digest == entry.sha256) {
            progress(offset);
            return {};
        }
    }
    if (*existing && offset >= entry.size) {
        if (auto removed = platform::remove_if_present(fs, partial); !removed)
            return removed;
        offset = 0;
    }
    if (stop.stop_requested())
        return cancelled();

    auto done = download_from(fs, client, entry, url, partial, stop, progress, received, offset);
    // A server that cannot satisfy the range gets one plain request for the whole file.
    if (!done && http_status(done.error()) == 416 && offset > 0) {
        done = download_from(fs, client, entry, url, partial, stop, progress, received, 0);
    }
    return done;
}

}  // namespace brenmoor::updater
