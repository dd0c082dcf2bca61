// Any bytes either fail to read as a verification cache, or read into one that survives
// writing and reading back unchanged (128-bit times included).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/verification_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenmoor::metadata;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cache = parse_verification_cache(text);
    if (!cache)
        return 0;
    auto again = parse_verification_cache(serialize_verification_cache(*cache));
    if (!again || again->audited != cache->audited || again->files != cache->files)
        __builtin_trap();
    return 0;
}
