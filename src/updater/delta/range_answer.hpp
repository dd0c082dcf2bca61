#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "updater/delta/byte_ranges.hpp"
#include "updater/net/http_client.hpp"

namespace brenmoor::updater::delta {

// Writes the answer to one request for several ranges of a file into a file of the same size,
// each part at its own offset, whether the server sends them as multipart/byteranges or as one
// 206 part. It refuses parts for a file of another size, parts that meet no range asked for,
// parts or bodies longer than announced, and a 200 (the server ignored Range); what it took
// stays in received().
class RangeAnswer final : public ResponseHandler, private PartSink {
  public:
    // `stopped` is asked before each piece; `counted` told of every body byte received.
    RangeAnswer(platform::File& out, std::span<const ByteRange> asked, std::uint64_t file_size,
                std::function<bool()> stopped, std::function<void(std::uint64_t)> counted);

    Status on_head(const ResponseHead& head) override;
    Status on_body(std::span<const char> piece) override;

    // After the request: a body that ended inside a part is a cut connection.
    Status finish(Status fetched);

    // Set when the answer cannot serve a delta: the server ignored Range, or answered otherwise
    // than asked. Nothing of the kind is worth another attempt.
    bool ignored_range() const { return ignored_range_; }
    const std::optional<std::string>& unusable() const { return unusable_; }
    // The spans written, in the order they arrived.
    const std::vector<ByteRange>& received() const { return received_; }

  private:
    Status begin_part(const ContentRange& part) override;
    Status part_bytes(std::span<const char> bytes) override;
    Status refuse(std::string why);

    platform::File& out_;
    std::span<const ByteRange> asked_;
    std::uint64_t file_size_;
    std::function<bool()> stopped_;
    std::function<void(std::uint64_t)> counted_;
    std::uint64_t body_limit_ = 0;
    std::uint64_t body_bytes_ = 0;
    std::optional<MultipartReader> multipart_;
    std::optional<ByteRange> part_;  // the part being written
    std::vector<ByteRange> received_;
    bool ignored_range_ = false;
    std::optional<std::string> unusable_;
};

// The Range header value that asks for the ranges: "bytes=0-9,20-29".
std::string range_header(std::span<const ByteRange> ranges);

}  // namespace brenmoor::updater::delta
