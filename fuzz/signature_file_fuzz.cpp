// Any bytes either fail to read as a signature file or a public key, or read into one that
// writes out and reads back unchanged; a signature that reads is checked without fault.
//
//   cmake -S . -B build-fuzz -G Ninja -DBRENMOOR_FUZZ=ON -DBRENMOOR_BUILD_GUI=OFF \
//     -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16
//   cmake --build build-fuzz --target fuzz_signature_file_fuzz
//   build-fuzz/fuzz_signature_file_fuzz -max_len=4096 <scratch corpus folder> \
//     fuzz/corpus/signature_file
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trust/public_key.hpp"
#include "trust/signature_check.hpp"
#include "trust/signature_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenmoor::trust;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto keys = parse_key_list(text)) {
        for (const PublicKey& key : *keys) {
            auto again = parse_public_key(public_key_base64(key));
            if (!again || *again != key)
                __builtin_trap();
        }
    }
    auto file = parse_signature_file(text);
    if (!file)
        return 0;
    auto again = parse_signature_file(signature_file_text(*file));
    if (!again || signature_file_text(*again) != signature_file_text(*file))
        __builtin_trap();
    PublicKey key;
    key.id = file->key_id;
    (void)verify_signature(text, *file, {&key, 1});
    return 0;
}
