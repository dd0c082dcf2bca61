// The delta client against a static server, for bench/delta.sh:
//   bench_delta_fetch index FILE OBJECTS_DIR
//     writes FILE's chunk index into OBJECTS_DIR under its digest and prints
//     "<sha256> <size> <index sha256> <index size>"
//   bench_delta_fetch fetch LOCAL_COPY BASE_URL SHA256 SIZE INDEX_SHA256 INDEX_SIZE DOWNLOADS_DIR
//     rebuilds BASE_URL/objects/SHA256 into DOWNLOADS_DIR from LOCAL_COPY and prints what it
//     received and how
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "metadata/file_digest.hpp"
#include "updater/delta/chunk_index.hpp"
#include "updater/delta/chunk_scan.hpp"
#include "updater/delta/delta_fetch.hpp"

namespace {

using namespace brenmoor;

int write_index(const char* file, const char* objects_dir) {
    auto& fs = platform::default_file_system();
    updater::delta::ScanOptions options;
    options.whole_digest = true;
    auto start = std::chrono::steady_clock::now();
    auto scanned = updater::delta::scan_file(fs, file, options);
    if (!scanned) {
        std::fprintf(stderr, "%s\n", scanned.error().message.c_str());
        return 1;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string index = updater::delta::serialize_index({scanned->size, scanned->chunks});
    std::string index_sha = metadata::sha256_hex(index);
    if (auto s = platform::write_file_durably(fs, platform::Path(objects_dir) / index_sha, index);
        !s) {
        std::fprintf(stderr, "%s\n", s.error().message.c_str());
        return 1;
    }
    std::printf("%s %llu %s %zu\n", scanned->sha256.c_str(),
                static_cast<unsigned long long>(scanned->size), index_sha.c_str(), index.size());
    std::fprintf(stderr, "indexed %zu chunks in %.2f s\n", scanned->chunks.size(), seconds);
    return 0;
}

int fetch(char** argv) {
    metadata::FileEntry entry{"file", std::stoull(argv[4]), argv[3], false, std::nullopt};
    entry.chunks = metadata::ChunkIndexRef{argv[5], std::stoull(argv[6])};
    auto client = updater::build_update_client();
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().message.c_str());
        return 1;
    }
    updater::DownloadSources sources(std::string(argv[2]) + "/");
    updater::delta::DeltaJob job{
        platform::default_file_system(), **client, sources, entry, argv[1], argv[7], {}, {}, {}};
    auto report = updater::delta::fetch_with_delta(job);
    if (!report) {
        std::fprintf(stderr, "%s\n", report.error().message.c_str());
        return 1;
    }
    std::printf("received=%llu requests=%zu method=%s %s\n",
                static_cast<unsigned long long>(report->received_bytes), report->range_requests,
                report->method == updater::delta::FetchMethod::delta ? "delta" : "whole",
                report->fallback.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "index" && argc == 4)
        return write_index(argv[2], argv[3]);
    if (mode == "fetch" && argc == 9)
        return fetch(argv + 1);
    std::fprintf(stderr, "usage: see the comment at the top of bench/delta_fetch.cpp\n");
    return 2;
}
