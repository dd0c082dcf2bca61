#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::updater::delta {

// A span of bytes of a file: [first, end).
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t size() const { return end - first; }
    bool operator==(const ByteRange&) const = default;
};

// The value of a Content-Range header of a 206 part: "bytes FIRST-LAST/TOTAL", decimal digits
// only; anything else (a "*" total, signs, spaces, LAST before FIRST) is nothing.
struct ContentRange {
    ByteRange range;
    std::uint64_t total = 0;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// The boundary of a "multipart/byteranges" Content-Type, quoted or not; nothing for any other
// type.
std::optional<std::string> byteranges_boundary(std::string_view content_type);

// Receives the parts of a ranged answer, each announced before its bytes.
class PartSink {
  public:
    virtual Status begin_part(const ContentRange& part) = 0;
    virtual Status part_bytes(std::span<const char> bytes) = 0;

  protected:
    ~PartSink() = default;
};

// Reads a multipart/byteranges body as it arrives, in pieces of any size: each part's headers
// (only Content-Range counts, and it must be there), then exactly the bytes it announces, then
// the next delimiter. Lines outside the parts are bounded, so a body that never comes to the
// point is refused rather than held.
class MultipartReader {
  public:
    explicit MultipartReader(std::string boundary) : delimiter_("--" + std::move(boundary)) {}
    Status feed(std::span<const char> bytes, PartSink& sink);
    // Whether the body may end here: between parts, after the closing delimiter.
    bool between_parts() const { return state_ != State::data; }
    bool closed() const { return state_ == State::epilogue; }

  private:
    enum class State { preamble, headers, data, after_data, epilogue };
    Status take_line(std::string_view line, PartSink& sink);

    std::string delimiter_;
    State state_ = State::preamble;
    std::string line_;
    std::optional<ContentRange> part_;
    std::uint64_t remaining_ = 0;
    std::uint64_t skipped_ = 0;  // bytes of lines outside any part
};

}  // namespace brenmoor::updater::delta
