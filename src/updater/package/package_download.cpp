#include "updater/package/package_download.hpp"

#include <string>

#include "metadata/client_path.hpp"
#include "platform/clock.hpp"
#include "updater/download/transfer.hpp"
#include "updater/net/failure.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {
namespace {

using platform::Clock;

constexpr std::chrono::milliseconds kPackageProgressInterval{150};

Status check_package(const metadata::Package& package) {
    if (auto valid = metadata::validate_client_path(package.path); !valid) {
        return fail(valid.error());
    }
    if (!package.path.starts_with("packages/") || package.size == 0 ||
        !metadata::is_sha256_hex(package.sha256)) {
        return fail(std::string(metadata::kInvalidPackageMessage));
    }
    return {};
}

}  // namespace

platform::Path package_file(const platform::Path& downloads_dir, const metadata::Package& package) {
    return downloads_dir / (package.sha256 + ".zip");
}

Result<PackageDownload> download_package(platform::FileSystem& fs, HttpClient& client,
                                         DownloadSources& sources, const metadata::Package& package,
                                         const platform::Path& downloads_dir, std::stop_token stop,
                                         const ProgressSink& progress) {
    if (auto valid = check_package(package); !valid)
        return fail(valid.error());

    metadata::FileEntry entry;
    entry.path = kPackageEntryPath;
    entry.size = package.size;
    entry.sha256 = package.sha256;
    std::uint64_t done = 0;
    auto last_message = Clock::now() - std::chrono::seconds(1);
    auto report = [&](std::uint64_t count) {
        done += count;
        auto now = Clock::now();
        if (now - last_message >= kPackageProgressInterval) {
            progress(ProgressUpdate{std::string(kPackageProgressDetail), RunPhase::downloading,
                                    done, package.size});
            last_message = now;
        }
    };
    auto transferred = transfer_from_sources(fs, client, sources, entry, package.path,
                                             package_file(downloads_dir, package), stop, report);
    if (transferred)
        return PackageDownload::ready;
    // Only the server's plain "not there" is a reason to fetch the files one by one; every
    // other failure, and any failure once the user has cancelled, ends the run.
    if (!stop.stop_requested() && http_status(transferred.error()) == 404) {
        return PackageDownload::fall_back_to_objects;
    }
    return fail(transferred.error());
}

}  // namespace brenmoor::updater
