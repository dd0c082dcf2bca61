// sha256_file of a generated 1 GiB file against `openssl dgst -sha256` on the same file.
// Prints both throughputs and their ratio (ours / openssl; the aim is at least 0.95).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"

namespace {

constexpr std::uint64_t kFileSize = 1ull << 30;
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string run_openssl(const std::filesystem::path& file) {
    const std::string command = "openssl dgst -sha256 -r '" + file.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char line[256] = {};
    std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    return out.substr(0, 64);
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("bench-sha256-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const fs::path file = dir / "data.bin";
    {
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17);
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t written = 0; written < kFileSize; written += block.size() * 8) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
    }

    auto& files = brenmoor::platform::default_file_system();
    double best_ours = 1e9;
    double best_openssl = 1e9;
    std::string ours_digest;
    std::string openssl_digest;
    // Alternate the two so both see the same page cache state.
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        openssl_digest = run_openssl(file);
        best_openssl = std::min(best_openssl, seconds_since(start));

        start = std::chrono::steady_clock::now();
        auto digest = brenmoor::metadata::sha256_file(files, file);
        best_ours = std::min(best_ours, seconds_since(start));
        if (!digest) {
            std::fprintf(stderr, "sha256_file failed: %s\n", digest.error().message.c_str());
            fs::remove_all(dir);
            return 1;
        }
        ours_digest = *digest;
    }
    fs::remove_all(dir);

    const double gib = static_cast<double>(kFileSize) / (1 << 30);
    std::printf("file: %.0f MiB, best of %d rounds\n", gib * 1024, kRounds);
    std::printf("sha256_file:         %.3f s  %.0f MiB/s\n", best_ours, gib * 1024 / best_ours);
    std::printf("openssl dgst -sha256: %.3f s  %.0f MiB/s\n", best_openssl,
                gib * 1024 / best_openssl);
    std::printf("ratio (ours/openssl throughput): %.3f (target >= 0.95)\n",
                best_openssl / best_ours);
    if (ours_digest != openssl_digest) {
        std::printf("digests differ: %s vs %s\n", ours_digest.c_str(), openssl_digest.c_str());
        return 1;
    }
    return 0;
}
