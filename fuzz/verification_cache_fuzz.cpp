// Any bytes either fail to read as a verification cache, or read into one that survives
// writing and reading back unchanged (128-bit times included); whatever the compact reader
// takes, the strict reader reads to the same cache.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/verification_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenmoor::metadata;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto same = [](const Cache& a, const Cache& b) {
        return a.audited == b.audited && a.files == b.files;
    };
    auto cache = parse_verification_cache_strictly(text);
    if (auto compact = read_compact_verification_cache(text);
        compact && (!cache || !same(*compact, *cache))) {
        __builtin_trap();
    }
    if (!cache)
        return 0;
    const std::string written = serialize_verification_cache(*cache);
    auto again = parse_verification_cache_strictly(written);
    if (!again || !same(*again, *cache))
        __builtin_trap();
    if (auto compact = read_compact_verification_cache(written); compact && !same(*compact, *cache))
        __builtin_trap();
    return 0;
}
