// First installation from a full package against Info-ZIP's unzip on the same archive.
//
//   bench_bootstrap_install [GiB of client files, default 1] [work folder, default temporary]
//
// Generates a client tree (a few files of hundreds of MiB, dozens of 1-10 MiB, thousands of
// 1-100 KiB; partly random, partly repetitive bytes), packs it with `zip -6`, then times
// install_bootstrap (inflate, CRC-32, SHA-256, write every file) and `unzip -q -o` into an
// empty folder, three rounds each, and prints the best times and their ratio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "updater/package/bootstrap.hpp"
#include "updater/staging.hpp"

namespace {

namespace fs = std::filesystem;
using brenmoor::metadata::FileEntry;
using brenmoor::platform::Clock;

constexpr std::size_t kMiB = 1024 * 1024;

// Bytes that deflate to about half their size, as a game build does overall. A file is a run
// of regions of 64 KiB to 1 MiB: two in five are noise (compressed textures and audio, which
// deflate stores), the rest repeat short motifs with scattered changes (meshes, tables, text).
class AssetBytes {
  public:
    explicit AssetBytes(std::uint64_t seed) : random_(seed) {}

    std::string make(std::size_t size) {
        std::string out;
        out.reserve(size);
        while (out.size() < size) {
            std::size_t region = std::min(between(64 * 1024, 1024 * 1024), size - out.size());
            if (random_() % 5 < 2)
                append_noise(out, region);
            else
                append_structured(out, region);
        }
        return out;
    }

    std::size_t between(std::size_t low, std::size_t high) {
        return low + static_cast<std::size_t>(random_() % (high - low + 1));
    }

  private:
    void append_noise(std::string& out, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 8) {
            std::uint64_t r = random_();
            out.append(reinterpret_cast<const char*>(&r), std::min<std::size_t>(8, n - i));
        }
    }

    void append_structured(std::string& out, std::size_t n) {
        const std::size_t end = out.size() + n;
        while (out.size() < end) {
            std::string motif(16 + random_() % 240, '\0');
            for (char& c : motif)
                c = static_cast<char>('A' + random_() % 24);
            std::size_t block = std::min<std::size_t>(4096, end - out.size());
            for (std::size_t i = 0; i < block; ++i)
                out +=
                    (random_() % 29 == 0) ? static_cast<char>(random_()) : motif[i % motif.size()];
        }
    }

    std::mt19937_64 random_;
};

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Writes the tree under root/BrenmoorGarden and returns its manifest files.
std::vector<FileEntry> generate_tree(const fs::path& root, double gib) {
    AssetBytes bytes(20240601);
    std::vector<FileEntry> files;
    std::uint64_t total = 0;
    auto add = [&](const std::string& path, std::size_t size) {
        std::string content = bytes.make(size);
        write_file(root / "BrenmoorGarden" / path, content);
        files.push_back(
            FileEntry{path, content.size(), brenmoor::metadata::sha256_hex(content), false, {}});
        total += content.size();
    };
    auto scaled = [&](double count) { return std::max<std::size_t>(1, std::size_t(count * gib)); };

    add("Tandril.x86_64", 24 * kMiB);
    const std::size_t big[] = {256, 192, 128};
    for (std::size_t i = 0; i < 3; ++i)
        add("Tandril_Data/sharedassets" + std::to_string(i) + ".resource",
            std::max<std::size_t>(kMiB, std::size_t(big[i] * kMiB * gib)));
    for (std::size_t i = 0; i < scaled(58); ++i)
        add("Tandril_Data/level" + std::to_string(i), bytes.between(kMiB, 10 * kMiB));
    for (std::size_t i = 0; i < scaled(2500); ++i)
        add("Tandril_Data/StreamingAssets/" + std::to_string(i % 40) + "/asset" +
                std::to_string(i) + ".bundle",
            bytes.between(1024, 100 * 1024));
    std::printf("tree: %zu files, %.1f MiB\n", files.size(), double(total) / kMiB);
    return files;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

template <typename F>
double seconds(F&& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const bool own_dir = argc <= 2;
    fs::path dir =
        own_dir ? fs::temp_directory_path() / "brenmoor-bench-bootstrap" : fs::path(argv[2]);
    fs::remove_all(dir);
    fs::create_directories(dir);

    auto files = generate_tree(dir / "tree", gib);
    const fs::path package = dir / "package.zip";
    run("cd " + quoted(dir / "tree") + " && zip -q -r -D -6 " + quoted(package) +
        " BrenmoorGarden");
    fs::remove_all(dir / "tree");
    std::uint64_t unpacked = 0;
    for (const auto& f : files)
        unpacked += f.size;
    const double packed_mib = double(fs::file_size(package)) / kMiB;
    std::printf("package: %.1f MiB (%.0f%% of the files)\n", packed_mib,
                100.0 * packed_mib * kMiB / double(unpacked));

    auto& file_system = brenmoor::platform::default_file_system();
    std::stop_source cancel;
    const fs::path staging = dir / "staging";
    const fs::path out = dir / "unzip";
    double best_ours = 1e9, best_unzip = 1e9;
    for (int round = 1; round <= 3; ++round) {
        fs::remove_all(out);
        fs::create_directories(out);
        run("sync");
        double t_unzip =
            seconds([&] { run("unzip -q -o " + quoted(package) + " -d " + quoted(out)); });

        fs::remove_all(staging);
        fs::create_directories(staging / "files");
        if (auto made =
                brenmoor::updater::create_staged_folders(file_system, staging, files.size());
            !made) {
            std::fprintf(stderr, "staging: %s\n", made.error().message.c_str());
            std::exit(1);
        }
        run("sync");
        double t_ours = seconds([&] {
            auto status = brenmoor::updater::install_bootstrap(
                file_system, package, staging, files, cancel.get_token(), [](const auto&) {});
            if (!status) {
                std::fprintf(stderr, "install_bootstrap: %s\n", status.error().message.c_str());
                std::exit(1);
            }
        });
        std::printf("round %d: install_bootstrap %.2f s (%.0f MiB/s), unzip %.2f s (%.0f MiB/s)\n",
                    round, t_ours, double(unpacked) / kMiB / t_ours, t_unzip,
                    double(unpacked) / kMiB / t_unzip);
        best_ours = std::min(best_ours, t_ours);
        best_unzip = std::min(best_unzip, t_unzip);
    }
    std::printf("best: install_bootstrap %.2f s, unzip %.2f s, unzip/install_bootstrap %.2fx\n",
                best_ours, best_unzip, best_unzip / best_ours);
    if (own_dir)
        fs::remove_all(dir);
    else {
        fs::remove_all(staging);
        fs::remove_all(out);
    }
    return 0;
}
