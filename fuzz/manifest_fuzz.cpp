// Any bytes either fail to read, or read into a manifest that validation can judge and that
// survives writing and reading back unchanged; whatever the compact reader takes, the strict
// reader reads to the same manifest.
//
//   cmake -S . -B build-fuzz -G Ninja -DBRENMOOR_FUZZ=ON -DBRENMOOR_BUILD_GUI=OFF \
//     -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16
//   cmake --build build-fuzz --target fuzz_manifest_fuzz
//   build-fuzz/fuzz_manifest_fuzz -max_len=4096 <scratch corpus folder> fuzz/corpus/manifest
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenmoor::metadata;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = parse_manifest_strictly(text);
    if (auto compact = read_compact_manifest(text); compact && (!manifest || *compact != *manifest))
        __builtin_trap();
    if (!manifest)
        return 0;
    (void)validate_manifest(*manifest, platform_key());
    (void)validate_manifest(*manifest, "windows-x86_64");
    const std::string written = serialize_manifest(*manifest);
    auto again = parse_manifest_strictly(written);
    if (!again || *again != *manifest)
        __builtin_trap();
    if (auto compact = read_compact_manifest(written); compact && *compact != *manifest)
        __builtin_trap();
    return 0;
}
