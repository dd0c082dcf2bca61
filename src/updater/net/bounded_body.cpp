#include "updater/net/bounded_body.hpp"

#include <algorithm>
#include <charconv>

namespace brenmoor::updater {

Status BoundedBody::on_head(const ResponseHead& head) {
    auto declared = head.header("Content-Length");
    std::uint64_t length = 0;
    if (declared.size() == 1) {
        const std::string& text = declared.front();
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error == std::errc{} && end == text.data() + text.size())
            bytes.reserve(static_cast<std::size_t>(std::min(length, limit_)));
    }
    return {};
}

Status BoundedBody::on_body(std::span<const char> chunk) {
    if (chunk.size() > limit_ - bytes.size())
        return fail(std::string(too_large_));
    bytes.append(chunk.data(), chunk.size());
    return {};
}

}  // namespace brenmoor::updater
