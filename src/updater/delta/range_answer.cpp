#include "updater/delta/range_answer.hpp"

#include <algorithm>

#include "updater/download/transfer.hpp"
#include "updater/net/failure.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater::delta {
namespace {

constexpr std::string_view kIgnoredRange = "the server answered a range request with 200";
constexpr std::string_view kUnexpectedStatus = "status ";
constexpr std::string_view kNoContentRange = "a 206 answer without one usable Content-Range";
constexpr std::string_view kOtherSize = "a part of a file of another size";
constexpr std::string_view kWrongRange = "a part that meets no range asked for";
constexpr std::string_view kPartTooLong = "a part longer than its Content-Range";
constexpr std::string_view kBodyTooLong = "an answer longer than the ranges asked for";
// Room for each part's delimiter and headers, and for what may stand around them.
constexpr std::uint64_t kPartOverhead = 1024;
constexpr std::uint64_t kBodyOverhead = 4096;

}  // namespace

std::string range_header(std::span<const ByteRange> ranges) {
    std::string header = "Range: bytes=";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0)
            header.push_back(',');
        header += std::to_string(ranges[i].first) + '-' + std::to_string(ranges[i].end - 1);
    }
    return header;
}

RangeAnswer::RangeAnswer(platform::File& out, std::span<const ByteRange> asked,
                         std::uint64_t file_size, std::function<bool()> stopped,
                         std::function<void(std::uint64_t)> counted)
    : out_(out),
      asked_(asked),
      file_size_(file_size),
      stopped_(std::move(stopped)),
      counted_(std::move(counted)) {
    // A server may join ranges, so the bound is the span from the first to the last.
    if (!asked_.empty()) {
        body_limit_ = asked_.back().end - asked_.front().first + kBodyOverhead +
                      kPartOverhead * asked_.size();
    }
}

Status RangeAnswer::refuse(std::string why) {
    unusable_ = why;
    return fail(with_failure(Error{std::move(why)}, FailureClass::bad_response));
}

Status RangeAnswer::on_head(const ResponseHead& head) {
    if (head.status() == 200) {
        ignored_range_ = true;
        return fail(with_failure(Error{std::string(kIgnoredRange)}, FailureClass::bad_response));
    }
    if (head.status() != 206)
        return refuse(std::string(kUnexpectedStatus) + std::to_string(head.status()));
    auto types = head.header("Content-Type");
    if (types.size() == 1) {
        if (auto boundary = byteranges_boundary(types.front())) {
            multipart_.emplace(std::move(*boundary));
            return {};
        }
    }
    auto ranges = head.header("Content-Range");
    std::optional<ContentRange> part;
    if (ranges.size() == 1)
        part = parse_content_range(ranges.front());
    if (!part)
        return refuse(std::string(kNoContentRange));
    return begin_part(*part);
}

Status RangeAnswer::on_body(std::span<const char> piece) {
    if (stopped_())
        return cancelled();
    body_bytes_ += piece.size();
    counted_(piece.size());
    if (body_bytes_ > body_limit_)
        return refuse(std::string(kBodyTooLong));
    if (!multipart_)
        return part_bytes(piece);
    auto fed = multipart_->feed(piece, *this);
    // The reader's own complaint: the body is not the multipart it announced.
    if (!fed && !unusable_ && classify(fed.error()) == FailureClass::bad_response)
        unusable_ = fed.error().message;
    return fed;
}

Status RangeAnswer::begin_part(const ContentRange& part) {
    if (part.total != file_size_)
        return refuse(std::string(kOtherSize));
    const bool meets = std::any_of(asked_.begin(), asked_.end(), [&](const ByteRange& asked) {
        return part.range.first < asked.end && asked.first < part.range.end;
    });
    if (!meets)
        return refuse(std::string(kWrongRange));
    if (auto moved = out_.seek(part.range.first); !moved)
        return moved;
    part_ = part.range;
    received_.push_back({part.range.first, part.range.first});
    return {};
}

Status RangeAnswer::part_bytes(std::span<const char> bytes) {
    if (bytes.empty())
        return {};
    ByteRange& written = received_.back();
    if (!part_ || written.end + bytes.size() > part_->end)
        return refuse(std::string(kPartTooLong));
    if (auto put = out_.write(bytes); !put)
        return put;
    written.end += bytes.size();
    return {};
}

Status RangeAnswer::finish(Status fetched) {
    if (!fetched)
        return fetched;
    const bool inside_part =
        multipart_ ? !multipart_->between_parts() : (part_ && received_.back().end < part_->end);
    if (inside_part)
        return fail(
            with_failure(Error{std::string(kInterruptedMessage)}, FailureClass::connection_cut));
    return {};
}

}  // namespace brenmoor::updater::delta
