#include "updater/delta/byte_ranges.hpp"

#include <algorithm>
#include <charconv>

#include "updater/net/failure.hpp"

namespace brenmoor::updater::delta {
namespace {

constexpr std::string_view kBadMultipart = "malformed multipart/byteranges answer";
// A header line, and all the lines between and around parts together, are far shorter.
constexpr std::size_t kMaxLine = 1024;
constexpr std::uint64_t kMaxSkipped = 64 * 1024;

std::unexpected<Error> malformed() {
    return fail(with_failure(Error{std::string(kBadMultipart)}, FailureClass::bad_response));
}

bool read_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || text.size() > 20)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    if (!value.starts_with(kUnit))
        return std::nullopt;
    value.remove_prefix(kUnit.size());
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    ContentRange part;
    if (!read_number(value.substr(0, dash), first) ||
        !read_number(value.substr(dash + 1, slash - dash - 1), last) ||
        !read_number(value.substr(slash + 1), part.total) || last < first || last >= part.total)
        return std::nullopt;
    part.range = {first, last + 1};
    return part;
}

std::optional<std::string> byteranges_boundary(std::string_view content_type) {
    const auto semicolon = content_type.find(';');
    if (!equal_ignoring_case(trimmed(content_type.substr(0, semicolon)), "multipart/byteranges"))
        return std::nullopt;
    std::string_view rest =
        semicolon == std::string_view::npos ? "" : content_type.substr(semicolon + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        std::string_view parameter = trimmed(rest.substr(0, next));
        rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            !equal_ignoring_case(trimmed(parameter.substr(0, equals)), "boundary"))
            continue;
        std::string_view boundary = trimmed(parameter.substr(equals + 1));
        if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
            boundary = boundary.substr(1, boundary.size() - 2);
        if (boundary.empty() || boundary.size() > 70)
            return std::nullopt;
        return std::string(boundary);
    }
    return std::nullopt;
}

Status MultipartReader::feed(std::span<const char> bytes, PartSink& sink) {
    while (!bytes.empty()) {
        if (state_ == State::epilogue)
            return {};
        if (state_ == State::data) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
            if (auto taken = sink.part_bytes(bytes.first(n)); !taken)
                return taken;
            remaining_ -= n;
            bytes = bytes.subspan(n);
            if (remaining_ == 0)
                state_ = State::after_data;
            continue;
        }
        const auto end = std::find(bytes.begin(), bytes.end(), '\n');
        const std::size_t n = static_cast<std::size_t>(end - bytes.begin());
        if (line_.size() + n > kMaxLine || (skipped_ += n) > kMaxSkipped)
            return malformed();
        line_.append(bytes.data(), n);
        if (end == bytes.end())
            return {};
        bytes = bytes.subspan(n + 1);
        std::string line = std::move(line_);
        line_.clear();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (auto taken = take_line(line, sink); !taken)
            return taken;
    }
    return {};
}

Status MultipartReader::take_line(std::string_view line, PartSink& sink) {
    switch (state_) {
        case State::preamble:
        case State::after_data:
            // The line break that ends a part's bytes belongs to the delimiter after it.
            if (line.empty() && state_ == State::after_data)
                return {};
            if (!line.starts_with(delimiter_)) {
                if (state_ == State::preamble)
                    return {};
                return malformed();
            }
            line.remove_prefix(delimiter_.size());
            state_ = line.starts_with("--") ? State::epilogue : State::headers;
            part_.reset();
            return {};
        case State::headers: {
            if (line.empty()) {
                if (!part_)
                    return malformed();
                remaining_ = part_->range.size();
                state_ = State::data;
                return sink.begin_part(*part_);
            }
            const auto colon = line.find(':');
            if (colon == std::string_view::npos)
                return malformed();
            if (equal_ignoring_case(trimmed(line.substr(0, colon)), "Content-Range")) {
                part_ = parse_content_range(trimmed(line.substr(colon + 1)));
                if (!part_)
                    return malformed();
            }
            return {};
        }
        case State::data:
        case State::epilogue:
            break;
    }
    return {};
}

}  // namespace brenmoor::updater::delta
