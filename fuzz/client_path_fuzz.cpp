// Any text the path rules accept, joined to a client folder, names something strictly inside
// that folder, on POSIX and as Windows would read it; both forms of the check agree, and a
// refusal quotes the whole path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "metadata/client_path.hpp"

namespace {

// Windows drops trailing dots and spaces from a name, so a component that changes that way
// could name a parent or a sibling there.
bool same_on_windows(std::string_view component) {
    std::size_t end = component.find_last_not_of(". ");
    return end != std::string_view::npos && end + 1 == component.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenmoor::metadata;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto accepted = validate_client_path(text);
    if (accepted.has_value() != is_valid_client_path(text))
        __builtin_trap();
    if (!accepted) {
        if (accepted.error().message != std::string(kInvalidPathMessage) + std::string(text))
            __builtin_trap();
        return 0;
    }
    if (*accepted != text || text.find_first_of("\\:") != std::string_view::npos)
        __builtin_trap();

    const std::filesystem::path root = "/client";
    const std::filesystem::path joined = root / std::string(text);
    const std::filesystem::path inside = joined.lexically_normal().lexically_relative(root);
    if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".")
        __builtin_trap();
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('/', start);
        if (!same_on_windows(text.substr(start, end - start)))
            __builtin_trap();
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return 0;
}
