// parse_manifest + validate_manifest of a generated ~32 MiB manifest (150,000 entries with
// nested paths) against Python's json.load of the same file, and 75,000 against 150,000
// entries. Prints the times and ratios: we aim to be at least as fast as Python, and at most
// twice as slow for twice the entries.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"

namespace {

constexpr int kRounds = 9;

// The manifest text, written directly: building a Manifest first would leave the heap
// littered with 150,000 freed entries and slow every later allocation of the measured code.
std::string generated(std::size_t entries) {
    std::string text =
        R"({"schema_version":1,"platform":")" + std::string(brenmoor::metadata::platform_key()) +
        R"(","version":"2024.11.3-build.8812","files":[{"path":"Tandril.x86_64",)"
        R"("size":51234567,"sha256":")" +
        brenmoor::metadata::sha256_hex(std::string("x")) + R"(","executable":true,"link":null})";
    char entry[512];
    // Folder by folder, as a publish walks the build: 50 files per folder, 40 folders per group.
    for (std::size_t i = 1; i < entries; ++i) {
        char path[256];
        std::snprintf(path, sizeof path,
                      "Tandril_Data/StreamingAssets/aa/StandaloneLinux64/group_%03zu/bundle_%02zu/"
                      "asset_%06zu_shared_resources.bundle",
                      i / 2000, (i / 50) % 40, i);
        std::snprintf(entry, sizeof entry,
                      R"(,{"path":"%s","size":%zu,"sha256":"%s","executable":false,"link":null})",
                      path, 1000 + i * 7,
                      brenmoor::metadata::sha256_hex(std::string_view(path)).c_str());
        text += entry;
    }
    return text + "]}";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Times {
    double with_read = 1e9;  // reading the file, parsing and validating
    double in_memory = 1e9;  // parsing and validating bytes already read

    void add_round(brenmoor::platform::FileSystem& fs, const std::filesystem::path& file) {
        const auto start = std::chrono::steady_clock::now();
        auto bytes = brenmoor::platform::read_whole_file(fs, file);
        const auto read = std::chrono::steady_clock::now();
        auto manifest = brenmoor::metadata::parse_manifest(*bytes);
        auto valid =
            brenmoor::metadata::validate_manifest(*manifest, brenmoor::metadata::platform_key());
        with_read = std::min(with_read, seconds_since(start));
        in_memory = std::min(in_memory, seconds_since(read));
        if (!valid) {
            std::fprintf(stderr, "generated manifest refused: %s\n", valid.error().message.c_str());
            std::exit(1);
        }
    }
};

double python_round(const std::filesystem::path& file) {
    const std::string command =
        "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + file.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "python3 failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("bench-manifest-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    auto& files = brenmoor::platform::default_file_system();

    const fs::path full = dir / "manifest-150k.json";
    const fs::path half = dir / "manifest-75k.json";
    if (!brenmoor::platform::write_file_durably(files, full, generated(150'000)) ||
        !brenmoor::platform::write_file_durably(files, half, generated(75'000))) {
        std::fprintf(stderr, "cannot write the generated manifests\n");
        fs::remove_all(dir);
        return 1;
    }

    // Rounds interleave the three measurements so that each sees the same machine load.
    Times ours_full;
    Times ours_half;
    double python_full = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        ours_full.add_round(files, full);
        ours_half.add_round(files, half);
        python_full = std::min(python_full, python_round(full));
    }
    const double mib = static_cast<double>(fs::file_size(full)) / (1 << 20);
    fs::remove_all(dir);

    std::printf("manifest: 150,000 entries, %.1f MiB; best of %d rounds\n", mib, kRounds);
    std::printf("read + parse + validate, 150k: %.3f s  (%.0f MiB/s)\n", ours_full.with_read,
                mib / ours_full.with_read);
    std::printf("     parse + validate, 150k: %.3f s  (%.0f MiB/s)\n", ours_full.in_memory,
                mib / ours_full.in_memory);
    std::printf("read + parse + validate,  75k: %.3f s\n", ours_half.with_read);
    std::printf("     parse + validate,  75k: %.3f s\n", ours_half.in_memory);
    std::printf("python3 json.load (whole process), 150k: %.3f s\n", python_full);
    std::printf("ratio python / ours (with read): %.2f (target >= 1)\n",
                python_full / ours_full.with_read);
    std::printf("ratio 150k / 75k (parse + validate): %.2f (target <= 2)\n",
                ours_full.in_memory / ours_half.in_memory);
    return 0;
}
