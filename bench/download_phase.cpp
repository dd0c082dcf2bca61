// Whole download phase against a real nginx on loopback, side by side with curl's parallel
// mode: ours with 8 workers (SHA-256 while streaming, flush, staging copy) against
// `curl --parallel --parallel-max 8` writing the same objects to files, and against the same
// curl throwing the bodies away. Two more lines run our phase with the flush, then also the
// staging copy, turned into no-ops, to show where its time goes, and two lines time the disk
// alone holding the same bytes durably: the floor under any phase that flushes what it fetched.
// Usage: bench_download_phase [--scale=F] [--runs=N]
// (scale 1 is a tree of about 1.1 GiB; every figure is the best of N rounds, and each round
// runs every contender once).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "metadata/file_digest.hpp"
#include "updater/download_pool.hpp"
#include "updater/http_client.hpp"

// Header-only, so the benchmark needs no test library.
#include "../tests/support/forwarding_file_system.hpp"

namespace fs = std::filesystem;
using namespace brenmoor;
using Clock = std::chrono::steady_clock;

namespace {

// Skips flushes, and copies too when asked, so the figures show what each step costs.
class ShortcutFileSystem final : public testing::ForwardingFileSystem {
  public:
    explicit ShortcutFileSystem(bool skip_copy)
        : ForwardingFileSystem(platform::default_file_system()), skip_copy_(skip_copy) {}

    Status copy_file(const platform::Path& from, const platform::Path& to) override {
        return skip_copy_ ? Status{} : inner_.copy_file(from, to);
    }

  private:
    class NoFlushFile final : public testing::ForwardingFile {
      public:
        using ForwardingFile::ForwardingFile;
        Status flush() override { return {}; }
    };

    std::unique_ptr<platform::File> wrap(std::unique_ptr<platform::File> file,
                                         const platform::Path& path, platform::OpenMode) override {
        return std::make_unique<NoFlushFile>(std::move(file), *this, path);
    }

    bool skip_copy_;
};

struct Options {
    double scale = 1.0;
    int runs = 3;
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--scale="))
            options.scale = std::stod(arg.substr(8));
        if (arg.starts_with("--runs="))
            options.runs = std::stoi(arg.substr(7));
    }
    return options;
}

int run_command(const std::string& command) {
    return std::system(command.c_str());
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Writes `size` pseudo-random (incompressible) bytes and returns their SHA-256.
std::string write_object(const fs::path& folder, std::uint64_t seed, std::uint64_t size,
                         std::vector<char>& buffer) {
    std::mt19937_64 random(seed);
    metadata::Sha256 digest;
    fs::path temporary = folder / ("tmp-" + std::to_string(seed));
    std::ofstream out(temporary, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        auto* words = reinterpret_cast<std::uint64_t*>(buffer.data());
        for (std::size_t w = 0; w < (n + 7) / 8; ++w)
            words[w] = random();
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        digest.update(std::span(buffer.data(), n));
        left -= n;
    }
    out.close();
    std::string hex = digest.hex_digest();
    fs::rename(temporary, folder / hex);
    return hex;
}

// A few large objects, a hundred of 1-10 MB and a couple of thousand of 1-100 KB.
std::vector<metadata::FileEntry> generate_tree(const fs::path& objects, double scale) {
    std::vector<std::uint64_t> sizes;
    std::mt19937_64 random(42);
    auto between = [&](std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
    };
    constexpr std::uint64_t kMiB = 1024 * 1024;
    for (int i = 0; i < 3; ++i)
        sizes.push_back(static_cast<std::uint64_t>(150 * kMiB * scale));
    for (int i = 0; i < std::max(1, static_cast<int>(100 * scale)); ++i) {
        sizes.push_back(between(1 * kMiB, 10 * kMiB));
    }
    for (int i = 0; i < std::max(1, static_cast<int>(2000 * scale)); ++i) {
        sizes.push_back(between(1024, 100 * 1024));
    }
    std::shuffle(sizes.begin(), sizes.end(), random);

    std::vector<char> buffer(4 * kMiB);
    std::vector<metadata::FileEntry> entries;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        metadata::FileEntry entry;
        entry.path = "Tandril_Data/file" + std::to_string(i);
        entry.size = sizes[i];
        entry.sha256 = write_object(objects, 1000 + i, sizes[i], buffer);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Our own nginx, started as a daemon in a private prefix and stopped on destruction.
class Nginx {
  public:
    Nginx(const fs::path& prefix, const fs::path& root) : prefix_(prefix) {
        fs::create_directories(prefix / "logs");
        std::random_device seed;
        for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
            int port = 20000 + static_cast<int>(seed() % 40000);
            std::ofstream(prefix / "nginx.conf")
                << "worker_processes 4;\n"
                << "error_log " << (prefix / "logs/error.log").string() << ";\n"
                << "pid " << (prefix / "nginx.pid").string() << ";\n"
                << "events { worker_connections 1024; }\n"
                << "http {\n"
                << "  access_log off;\n"
                << "  sendfile on; tcp_nopush on;\n"
                << "  keepalive_requests 1000000;\n"
                << "  default_type application/octet-stream;\n"
                << "  server { listen 127.0.0.1:" << port << "; root " << root.string() << "; }\n"
                << "}\n";
            if (run_command("nginx -p " + quoted(prefix) + " -c nginx.conf 2>/dev/null") == 0) {
                port_ = port;
            }
        }
    }
    ~Nginx() {
        if (port_ != 0)
            run_command("nginx -p " + quoted(prefix_) + " -c nginx.conf -s stop 2>/dev/null");
    }
    int port() const { return port_; }

  private:
    fs::path prefix_;
    int port_ = 0;
};

// The benchmark's temporary folder, removed with everything in it.
struct WorkDir {
    fs::path path =
        fs::temp_directory_path() / ("brenmoor-bench-" + std::to_string(std::random_device{}()));
    WorkDir() { fs::create_directories(path); }
    ~WorkDir() { fs::remove_all(path); }
};

// Writes files of the given sizes from memory in 131072-byte chunks, `threads` at a time,
// flushing each before its thread takes the next: what the disk alone needs to hold them.
bool write_durably(const fs::path& folder, const std::vector<std::uint64_t>& sizes,
                   unsigned threads) {
    std::vector<char> chunk(131072);
    std::mt19937_64 random(7);
    for (auto& byte : chunk)
        byte = static_cast<char>(random());
    auto& files = platform::default_file_system();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto write_one = [&](std::size_t i) {
        auto file = files.open(folder / std::to_string(i), platform::OpenMode::create_truncate);
        if (!file)
            return false;
        for (std::uint64_t left = sizes[i]; left > 0;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            if (!(*file)->write(std::span(chunk.data(), n)))
                return false;
            left -= n;
        }
        return (*file)->flush() && (*file)->close();
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i; !failed && (i = next++) < sizes.size();) {
                if (!write_one(i))
                    failed = true;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    return !failed;
}

// One contender of the comparison; every figure is its best run.
struct Measure {
    const char* name;
    std::function<bool()> work;
    std::function<void()> reset;
    double best = 1e30;
};

// Runs every contender once per round, so a change in the machine's speed during the
// benchmark touches all of them alike. Returns false when a run fails.
bool measure_in_rounds(std::vector<Measure>& measures, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (auto& measure : measures) {
            measure.reset();
            run_command("sync");
            auto start = Clock::now();
            if (!measure.work()) {
                std::fprintf(stderr, "%s: a run failed\n", measure.name);
                return false;
            }
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            measure.best = std::min(measure.best, seconds);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    WorkDir work_dir;
    const fs::path& work = work_dir.path;
    fs::create_directories(work / "www/objects");
    // nginx's workers may run as another user; the tree must be readable for them.
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

    auto generated = Clock::now();
    auto entries = generate_tree(work / "www/objects", options.scale);
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        total += entry.size;
    std::printf("tree: %zu objects, %.1f MiB, generated in %.1f s\n", entries.size(),
                static_cast<double>(total) / (1024 * 1024),
                std::chrono::duration<double>(Clock::now() - generated).count());

    int status = 0;
    {
        Nginx nginx(work / "nginx", work / "www");
        if (nginx.port() == 0) {
            std::fprintf(stderr, "nginx did not start\n");
            return 1;
        }
        std::string base = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/";

        fs::path client_dir = work / "client";
        fs::path downloads = client_dir / ".brenmoor-downloads";
        fs::path staging = client_dir / ".brenmoor-update";
        auto client = updater::build_update_client();
        if (!client) {
            std::fprintf(stderr, "%s\n", client.error().message.c_str());
            return 1;
        }
        std::atomic<bool> cancel{false};
        std::size_t workers = 0;
        auto reset_client = [&] {
            fs::remove_all(client_dir);
            fs::create_directories(downloads);
            fs::create_directories(staging / "files");
        };
        updater::DownloadSources sources(base);
        auto our_phase = [&](platform::FileSystem& files) {
            return [&] {
                updater::DownloadPhase phase{files, **client,  sources, entries,
                                             total, downloads, staging, cancel};
                auto outcome = updater::run_download_phase(phase, [](const auto&) {});
                if (outcome.first_error) {
                    std::fprintf(stderr, "%s\n", outcome.first_error->message.c_str());
                    return false;
                }
                workers = outcome.workers_started;
                return true;
            };
        };
        ShortcutFileSystem no_flush(false);
        ShortcutFileSystem no_flush_no_copy(true);

        fs::path curl_out = work / "curl-out";
        auto write_curl_config = [&](const fs::path& config, bool to_files) {
            std::ofstream out(config);
            for (const auto& entry : entries) {
                out << "url = \"" << base << "objects/" << entry.sha256 << "\"\n";
                out << "output = \""
                    << (to_files ? (curl_out / entry.sha256).string() : "/dev/null") << "\"\n";
            }
        };
        write_curl_config(work / "curl-files.cfg", true);
        write_curl_config(work / "curl-null.cfg", false);
        auto curl_run = [&](const char* config) {
            return [&work, config] {
                return run_command(
                           "curl --parallel --parallel-max 8 --no-progress-meter --fail "
                           "-K " +
                           quoted(work / config)) == 0;
            };
        };
        auto reset_curl = [&] {
            fs::remove_all(curl_out);
            fs::create_directories(curl_out);
        };

        std::vector<std::uint64_t> sizes;
        for (const auto& entry : entries)
            sizes.push_back(entry.size);
        std::vector<Measure> measures = {
            {"ours: transfer, SHA-256, flush, staging copy",
             our_phase(platform::default_file_system()), reset_client},
            {"ours without the flush", our_phase(no_flush), reset_client},
            {"ours without the flush and the staging copy", our_phase(no_flush_no_copy),
             reset_client},
            {"curl --parallel --parallel-max 8, to files", curl_run("curl-files.cfg"), reset_curl},
            {"curl --parallel --parallel-max 8, to /dev/null", curl_run("curl-null.cfg"),
             reset_curl},
            {"disk alone: the objects from memory, each flushed",
             [&] { return write_durably(curl_out, sizes, 8); }, reset_curl},
            {"disk alone: the same bytes as one file, one flush",
             [&] { return write_durably(curl_out, {total}, 1); }, reset_curl},
        };
        bool measured = measure_in_rounds(measures, options.runs);
        reset_client();
        reset_curl();

        if (!measured) {
            status = 1;
        } else {
            double mib = static_cast<double>(total) / (1024 * 1024);
            std::printf("our download phase ran %zu workers\n", workers);
            for (const auto& measure : measures) {
                std::printf("%-52s %7.2f s %8.1f MiB/s\n", measure.name, measure.best,
                            mib / measure.best);
            }
            double ours = measures[0].best;
            double ours_no_flush = measures[1].best;
            double curl_files = measures[3].best;
            double curl_null = measures[4].best;
            std::printf("speed ratio ours / curl to files:     %.2fx (target >= 2x)\n",
                        curl_files / ours);
            std::printf("speed ratio ours / curl to /dev/null: %.2fx (target >= 0.5x)\n",
                        curl_null / ours);
            // The flush of every object waits for the disk, which curl never does.
            std::printf("without the flush: %.2fx curl to files, %.2fx curl to /dev/null\n",
                        curl_files / ours_no_flush, curl_null / ours_no_flush);
            // No phase that flushes what it fetched can beat the disk holding the same bytes.
            std::printf(
                "the disk's ceiling vs curl to files: %.2fx flushing each object, "
                "%.2fx with one flush\n",
                curl_files / measures[5].best, curl_files / measures[6].best);
        }
    }
    return status;
}
