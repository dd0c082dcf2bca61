// One contender of the install-lock race that bench/lock_race.sh runs, in one of three modes:
//   bench_lock_race contend DIR ATTEMPTS run|launch
//     makes ATTEMPTS attempts at the folder's lock, as a run takes it, or as a launch does
//     (the lock, then the client started and waited for while it is held). While it holds
//     the lock it claims a marker folder that only one holder at a time can create. Prints
//     "acquired A refused R doubled D": D counts holds that found the marker already taken.
//   bench_lock_race hold DIR
//     takes the lock, creates DIR/held and waits to be killed.
//   bench_lock_race try DIR
//     one attempt; exit status 0 when the lock was taken, 1 when refused.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.hpp"
#include "updater/client_folder_lock.hpp"

namespace fs = std::filesystem;
using namespace brenmoor;

namespace {

platform::FileSystem& disk() {
    return platform::default_file_system();
}

int contend(const fs::path& dir, long attempts, bool launch) {
    const fs::path marker = dir / "holder";
    const fs::path client = dir / "client";
    long acquired = 0;
    long refused = 0;
    long doubled = 0;
    // A short pause between attempts, different in each process, so that the race lasts and
    // the lock changes hands often instead of one process running through its attempts.
    std::minstd_rand pause(std::random_device{}());
    for (long i = 0; i < attempts; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause() % 500));
        auto lock = updater::acquire_install_lock(disk(), dir);
        if (!lock) {
            ++refused;
            continue;
        }
        ++acquired;
        std::error_code ec;
        const bool alone = fs::create_directory(marker, ec);
        if (!alone)
            ++doubled;
        if (launch) {
            auto started = platform::Process::start(client, dir);
            if (!started || !started->wait()) {
                std::fprintf(stderr, "the client could not be started or waited for\n");
                return 2;
            }
        }
        if (alone)
            fs::remove(marker, ec);
    }
    std::printf("acquired %ld refused %ld doubled %ld\n", acquired, refused, doubled);
    return 0;
}

int hold(const fs::path& dir) {
    auto lock = updater::acquire_install_lock(disk(), dir);
    if (!lock)
        return 1;
    std::ofstream(dir / "held").put('\n');
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 2 ? argv[1] : "";
    if (mode == "contend" && argc == 5)
        return contend(argv[2], std::strtol(argv[3], nullptr, 10),
                       std::string_view(argv[4]) == "launch");
    if (mode == "hold")
        return hold(argv[2]);
    if (mode == "try")
        return updater::acquire_install_lock(disk(), argv[2]) ? 0 : 1;
    std::fprintf(stderr,
                 "usage: bench_lock_race contend DIR ATTEMPTS run|launch | hold DIR | try DIR\n");
    return 2;
}
