/*
 * Runs whole updates against a local test server and a temporary client folder, then checks the
 * folder, the server's request log, the progress reports and the error texts. Most tests publish a
 * build, call RunFixture::run, publish another build or break something, and run again. The
 * folder, the request log and the stop source outlive a run within a fixture, and the tests with
 * several runs depend on that. Failures enter from two sides: the server's answers, and file
 * system wrappers passed to run that fail, crash, cancel or report a fixed amount of free space.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "support/client_tree.hpp"
#include "support/faulty_file_system.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/recorded_waits.hpp"
#include "support/recording_file_system.hpp"
#include "support/run_observer.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/apply/apply.hpp"
#include "updater/apply/recovery.hpp"
#include "updater/client_folder_lock.hpp"
#include "updater/run_request.hpp"
#include "updater/scan/plan.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using testing::FsOp;
using testing::TempDir;
using testing::Tree;
using testing::UpdateServer;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

// The five contents all differ, so a run without a package asks for exactly five objects; several
// tests compare their request count with kBuild1.size() for that reason.
const Tree kBuild1{{testing::kClientExecutable, "client one"},
                   {"Tandril_Data/level0", "first level"},
                   {"Tandril_Data/shared.bin", "shared"},
                   {testing::kPlayerLibrary, "player"},
                   {"old.txt", "only in the first build"}};
// Against the first build, two files change, one is added in a new folder, two stay the same and
// old.txt is gone. An update from kBuild1 therefore needs three objects, a number the tests below
// rely on.
const Tree kBuild2{{testing::kClientExecutable, "client two"},
                   {"Tandril_Data/level0", "first level, patched"},
                   {"Tandril_Data/shared.bin", "shared"},
                   {testing::kPlayerLibrary, "player"},
                   {"Tandril_Data/new/extra.bin", "added"}};

// The launcher's own files are left out of comparisons with a build.
Tree client_files(const fs::path& dir) {
    // The one name has to cover everything that begins with it, such as .brenmoor-installed.json,
    // .brenmoor-downloads and .brenmoor.lock, or no comparison with a build would hold after a
    // run.
    return testing::read_tree(dir, {".brenmoor"});
}

// One client folder with its server and everything a run takes or reports. A test uses one fixture
// for successive runs on the same folder, and a new fixture when it needs a clean start.
struct RunFixture {
    TempDir dir;
    UpdateServer server;
    trust::TrustedKeys trusted;
    // A requested stop cannot be withdrawn, so a test that cancelled a run must assign a new
    // source before it runs again.
    std::stop_source cancel;
    std::vector<ProgressUpdate> progress;
    // Optional hook called from within the run, which lets a test act at a chosen moment, for
    // example to request a stop.
    std::function<void(const ProgressUpdate&)> on_progress;
    std::size_t fetched_files = 0;
    testing::RecordedWaits waits;
    // Built from waits, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    ClientSettings settings{.retry = waits.settings()};

    // Performs one run on the fixture's folder and returns the version or the error. A test passes
    // its own file system to inject a failure at a chosen operation.
    Result<std::string> run(bool repair = false, platform::FileSystem& fs = real_fs()) {
        // The reports and the file count describe the last run only. The hook, the stop source and
        // the server's log are left as they are, so a test resets those itself.
        progress.clear();
        fetched_files = 0;
        return testing::run_to_version(
            fs, RunRequest{dir.path(), server.base_url(), trusted, settings, repair},
            cancel.get_token(),
            [this](const ProgressUpdate& update) {
                // Stored before the hook runs, so a hook that stops the run still leaves its own
                // report in the list.
                progress.push_back(update);
                if (on_progress)
                    on_progress(update);
            },
            &fetched_files);
    }
    // Whether the progress reports of the phase all say, or all do not say, first install.
    bool marked_first_install(RunPhase phase, bool marked) const {
        // Without this, a phase that reported nothing would satisfy either question; a missing
        // phase has to fail the check instead.
        bool seen = false;
        for (const auto& p : progress) {
            if (p.phase != phase)
                continue;
            seen = true;
            if (p.first_install != marked)
                return false;
        }
        return seen;
    }

    // Counts over the whole life of the server, repeated requests included. After several runs a
    // test has to compare with a count it took earlier.
    std::size_t object_requests() const {
        // The server is const in this method, and the cast allows the call to http(); the log is
        // only read.
        auto requests = const_cast<UpdateServer&>(server).http().requests();
        return std::ranges::count_if(requests, [](const testing::RecordedRequest& r) {
            return r.path.starts_with("/objects/");
        });
    }
    // Joins neighbouring reports of the same phase, so checking, checking, downloading gives two
    // entries. A phase that came back later would be listed again, which makes the result a check
    // of order as well.
    std::vector<RunPhase> phases() const {
        std::vector<RunPhase> result;
        for (const auto& p : progress)
            if (result.empty() || result.back() != p.phase)
                result.push_back(p.phase);
        return result;
    }
    // Looks at the entry itself without following links, so a link whose target is gone still
    // counts as present.
    bool exists(std::string_view name) const { return fs::exists(fs::symlink_status(dir / name)); }
};

// Drops the file type and leaves the permission bits, so the result compares directly with an
// octal mode.
fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// A check plans and stops: the same answer before and after, for a first installation into a
// folder that is not there (which it does not create) and for an update, and nothing written.
TEST(UpdateRun, a_check_plans_and_changes_nothing) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0", true);
    RunRequest request{f.dir / "absent", f.server.base_url(), {}, f.settings};
    request.check_only = true;
    testing::FunctionObserver observer;
    auto outcome = run_update(real_fs(), request, observer, {});
    // Yields null when the run ended in another kind of outcome, so the assertion must come before
    // the plan is read.
    auto* first = std::get_if<RunUpdateAvailable>(&outcome);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->plan.served_version, "1.0");
    EXPECT_TRUE(first->plan.package);
    EXPECT_EQ(first->plan.files, kBuild1.size());
    EXPECT_FALSE(fs::exists(f.dir / "absent"));

    // A real run into the fixture's folder, so that the checks below find 1.0 installed. It takes
    // its files from the package and leaves the object count at zero.
    ASSERT_TRUE(f.run());
    // The plan for this build comes to 10 + 20 + 5 = 35 bytes: the two changed contents in full,
    // plus the added one.
    f.server.publish(kBuild2, "2.0");
    // Read without leaving out the launcher's own files, so a check that rewrote its record or
    // cache would show up too.
    const Tree before = testing::read_tree(f.dir.path());
    request.client_dir = f.dir.path();
    // The second check would answer differently if the first had left anything behind that counts
    // as progress.
    for (int twice = 0; twice < 2; ++twice) {
        outcome = run_update(real_fs(), request, observer, {});
        auto* update = std::get_if<RunUpdateAvailable>(&outcome);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->plan.installed_version, "1.0");
        EXPECT_FALSE(update->plan.package);
        // The two changed contents and the added one.
        EXPECT_EQ(update->plan.bytes, std::string("client two").size() +
                                          std::string("first level, patched").size() +
                                          std::string("added").size());
    }
    EXPECT_EQ(testing::read_tree(f.dir.path()), before);
    // Holds over all the runs above: the installation used the package, and the checks only
    // planned.
    EXPECT_EQ(f.object_requests(), 0u);
}

TEST(UpdateRun, a_first_installation_comes_from_the_package) {
    RunFixture f;
    // The last argument names the executables. Only the client is listed, so the modes checked
    // below show that the package carries the bit for that file and not for the library.
    auto manifest = f.server.publish(kBuild1, "1.0", true, {testing::kClientExecutable});
    auto version = f.run();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(*version, "1.0");

    EXPECT_EQ(client_files(f.dir.path()), kBuild1);
    // The record is the served manifest, byte for byte. The tests of interrupted updates use this
    // to tell which build a folder claims to hold.
    EXPECT_EQ(testing::read_file(f.dir / ".brenmoor-installed.json"),
              metadata::serialize_manifest(manifest));
#ifndef _WIN32
    // Windows files keep no execute bit.
    EXPECT_EQ(mode_of(f.dir / testing::kClientExecutable), static_cast<fs::perms>(0755));
    EXPECT_EQ(mode_of(f.dir / testing::kPlayerLibrary), static_cast<fs::perms>(0644));
#endif
    EXPECT_FALSE(f.exists(".brenmoor-update"));
    EXPECT_FALSE(f.exists(".brenmoor-downloads"));
    EXPECT_TRUE(f.exists(".brenmoor-verified.json"));
    // One package request and no object request together show that all five files came out of the
    // package.
    EXPECT_EQ(f.server.http().count(UpdateServer::package_path(manifest)), 1u);
    EXPECT_EQ(f.object_requests(), 0u);
    EXPECT_EQ(f.phases(), (std::vector<RunPhase>{RunPhase::checking, RunPhase::downloading,
                                                 RunPhase::installing}));
    // The scan comes before the downloads and is not marked as a first installation, even though
    // the folder is empty; the mark is expected on the downloads.
    EXPECT_TRUE(f.marked_first_install(RunPhase::checking, false));
    EXPECT_TRUE(f.marked_first_install(RunPhase::downloading, true));
    // Counts the files obtained, not the requests: five here, although only the package was asked
    // for.
    EXPECT_EQ(f.fetched_files, kBuild1.size());
    // The last report must reach its total, which is the size of the installed files and not of
    // the package: 10 + 11 + 6 + 6 + 23 = 56, so it reads 56 of 56.
    std::uint64_t bytes = 0;
    for (const auto& [path, content] : kBuild1)
        bytes += content.size();
    EXPECT_EQ(f.progress.back(), (ProgressUpdate{"Aplicando actualización verificada",
                                                 RunPhase::installing, bytes, bytes}));
}

TEST(UpdateRun, a_package_the_server_does_not_have_falls_back_to_single_objects) {
    RunFixture f;
    auto manifest = f.server.publish(kBuild1, "1.0", true);
    // The status decides what follows: 404 says there is no package and leads to the single
    // objects, while the 500 used further below ends the run.
    f.server.answer_status(UpdateServer::package_path(manifest), 404);
    auto version = f.run();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(client_files(f.dir.path()), kBuild1);
    EXPECT_EQ(f.object_requests(), kBuild1.size());
}

// A volume with a fixed amount of free space.
class VolumeWithRoom final : public testing::ForwardingFileSystem {
  public:
    explicit VolumeWithRoom(std::uint64_t free) : ForwardingFileSystem(real_fs()), free_(free) {}
    // The figure does not shrink as files are written. Everything else goes to the real file
    // system, so a run on this volume can only differ through its own test of free space.
    Result<std::uint64_t> free_space(const platform::Path&) override { return free_; }

  private:
    std::uint64_t free_;
};

// A package is much smaller than the files it holds; fetching those one by one needs room for
// each object and its staged copy, which is tested again before the first object comes.
TEST(UpdateRun, falling_back_from_a_missing_package_needs_room_for_the_objects) {
    RunFixture f;
    // A long run of one letter packs very well, which keeps the package far smaller than the
    // 200,006 bytes it holds.
    const Tree build{{testing::kClientExecutable, "client"},
                     {"big.bin", std::string(200'000, 'a')}};
    auto manifest = f.server.publish(build, "1.0", true);
    f.server.answer_status(UpdateServer::package_path(manifest), 404);
    std::uint64_t total = 0;
    for (const auto& [path, content] : build)
        total += content.size();
    // Enough for the package and the files unpacked from it. The fallback needs two copies of the
    // contents, 400,012 bytes plus the margin, and the package's size does not make up the second
    // copy.
    VolumeWithRoom volume(kFreeSpaceMargin + total + manifest.bootstrap->size);
    auto version = f.run(false, volume);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message, kNotEnoughSpaceMessage);
    // The refusal has to come before the first object is requested, not after the disk has filled.
    EXPECT_EQ(f.object_requests(), 0u);
    EXPECT_TRUE(client_files(f.dir.path()).empty());
}

TEST(UpdateRun, a_package_that_fails_otherwise_ends_the_run_and_keeps_the_downloads) {
    RunFixture f;
    auto manifest = f.server.publish(kBuild1, "1.0", true);
    f.server.answer_status(UpdateServer::package_path(manifest), 500);
    auto version = f.run();
    ASSERT_FALSE(version);
    EXPECT_NE(version.error().message.find("500"), std::string::npos);
    EXPECT_EQ(f.object_requests(), 0u);
    // The staging folder goes and the downloads folder stays, so the failed run leaves no
    // half-prepared update but keeps what it fetched.
    EXPECT_FALSE(f.exists(".brenmoor-update"));
    EXPECT_TRUE(f.exists(".brenmoor-downloads"));
    EXPECT_TRUE(client_files(f.dir.path()).empty());
}

TEST(UpdateRun, an_update_fetches_only_what_changed_and_removes_what_the_build_dropped) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0");
    ASSERT_TRUE(f.run());
    // Fixes the starting point at five requests, one for each file, since this build was published
    // without a package.
    ASSERT_EQ(f.object_requests(), kBuild1.size());

    auto manifest = f.server.publish(kBuild2, "2.0");
    auto version = f.run();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(*version, "2.0");
    EXPECT_EQ(client_files(f.dir.path()), kBuild2);
    EXPECT_EQ(testing::read_file(f.dir / ".brenmoor-installed.json"),
              metadata::serialize_manifest(manifest));
    // Five from the installation and three from the update. Eight in all proves that the unchanged
    // files were not fetched again.
    EXPECT_EQ(f.object_requests(), kBuild1.size() + 3);
    EXPECT_TRUE(std::ranges::none_of(f.progress, &ProgressUpdate::first_install));
    EXPECT_EQ(f.fetched_files, 3u);
    EXPECT_FALSE(f.exists(".brenmoor-update"));
    EXPECT_FALSE(f.exists(".brenmoor-downloads"));
}

TEST(UpdateRun, an_up_to_date_folder_only_reports_the_scan_and_creates_nothing) {
    RunFixture f;
    Tree build;
    // With the executable added below this makes 250 files, enough for the scan to report more
    // than twice.
    for (int i = 0; i < 249; ++i)
        build["Tandril_Data/f" + std::to_string(100 + i)] = "x";
    build[testing::kClientExecutable] = "client";
    f.server.publish(build, "3.1", true);
    ASSERT_TRUE(f.run());
    auto requests_before = f.server.http().requests().size();

    testing::RecordingFileSystem recording(real_fs(), f.dir.path());
    auto version = f.run(false, recording);
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(*version, "3.1");
    // The scan reports at the first file and then at every hundredth. The text names the file
    // being looked at, counting from 1, while the number done counts the files already finished,
    // so 101 goes with 100.
    EXPECT_EQ(f.progress, (std::vector<ProgressUpdate>{
                              {"Verificando archivos · 1 / 250", RunPhase::checking, 0, 250},
                              {"Verificando archivos · 101 / 250", RunPhase::checking, 100, 250},
                              {"Verificando archivos · 201 / 250", RunPhase::checking, 200, 250}}));
    // One manifest request, and no change but the lock file's opening.
    EXPECT_EQ(f.server.http().requests().size(), requests_before + 1);
    // Paths are recorded relative to the client folder, so the dot is the folder itself. Any other
    // call listed here would be a change made to a folder that needed none.
    for (const auto& call : recording.calls())
        EXPECT_TRUE(call == "create_directories ." || call == "open_for_writing .brenmoor.lock")
            << call;
}

// Rewritten in place with its size and modification time set back, a file still differs
// in its change time: a normal run hashes it again like a repair, and fetches exactly it.
TEST(UpdateRun, a_file_rewritten_in_place_is_fetched_again_even_with_its_times_set_back) {
    // Both kinds of run must notice the change, each starting from a newly installed folder.
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "normal run");
        RunFixture f;
        f.server.publish(kBuild1, "1.0");
        ASSERT_TRUE(f.run());
        fs::path level = f.dir / "Tandril_Data/level0";
        auto written = fs::last_write_time(level);
        // Eleven bytes like the original, so the size gives nothing away.
        testing::write_file(level, "first LEVEL");
        fs::last_write_time(level, written);
        auto objects = f.object_requests();

        auto version = f.run(repair);
        ASSERT_TRUE(version) << version.error().message;
        EXPECT_EQ(f.fetched_files, 1u);
        EXPECT_EQ(client_files(f.dir.path()), kBuild1);
        EXPECT_EQ(f.object_requests(), objects + 1);
        // Once for the installation and once for the repair of this file.
        EXPECT_EQ(f.server.http().count(
                      UpdateServer::object_path(metadata::sha256_hex(std::string("first level")))),
                  2u);
    }
}

TEST(UpdateRun, a_client_that_lost_its_execute_bit_gets_it_back) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0", false, {testing::kClientExecutable});
    ASSERT_TRUE(f.run());
    // The content still matches the manifest, so the mode is the only thing the next run can
    // object to.
    fs::permissions(f.dir / testing::kClientExecutable, static_cast<fs::perms>(0644));
    ASSERT_TRUE(f.run());
    EXPECT_EQ(mode_of(f.dir / testing::kClientExecutable), static_cast<fs::perms>(0755));
}

TEST(UpdateRun, a_second_holder_of_the_folder_is_turned_away_untouched) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0");
    // The result is kept until the test ends, so the run meets a lock that is still held, even
    // though the holder is the same process.
    auto lock = acquire_install_lock(real_fs(), f.dir.path());
    ASSERT_TRUE(lock);
    auto version = f.run();
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message, "El juego o una actualización ya están en ejecución");
    // The lock is tried before the manifest is requested, so a run that is turned away sends
    // nothing to the server.
    EXPECT_TRUE(f.server.http().requests().empty());
    EXPECT_TRUE(client_files(f.dir.path()).empty());
}

TEST(UpdateRun, cancelling_during_the_scan_stops_before_anything_is_created) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0");
    // The stop comes with the very first report, which belongs to the scan.
    f.on_progress = [&](const ProgressUpdate&) { f.cancel.request_stop(); };
    auto version = f.run();
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message, "Actualización cancelada");
    EXPECT_FALSE(f.exists(".brenmoor-update"));
    EXPECT_FALSE(f.exists(".brenmoor-downloads"));
}

TEST(UpdateRun, cancelling_during_the_downloads_keeps_them_for_the_next_run) {
    RunFixture f;
    Tree build = kBuild1;
    build["Tandril_Data/big.bin"] = std::string(4 << 20, 'b');
    f.server.publish(build, "1.0");
    std::string big =
        UpdateServer::object_path(metadata::sha256_hex(build["Tandril_Data/big.bin"]));
    // The 4 MiB object arrives in small pieces with pauses between them, which leaves time for the
    // stop to land in the middle of it.
    f.server.stream_slowly(big, 65536, std::chrono::milliseconds(10));
    f.on_progress = [&](const ProgressUpdate& u) {
        // Waits until some bytes have been counted; a stop at the first report of the phase could
        // leave no partial file to resume.
        if (u.phase == RunPhase::downloading && u.done > 0)
            f.cancel.request_stop();
    };
    auto version = f.run();
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message, "Actualización cancelada");
    EXPECT_FALSE(f.exists(".brenmoor-update"));
    // Downloads are named by the hash of the complete content, so the next run can find a partial
    // file without any other record.
    auto partial =
        f.dir / ".brenmoor-downloads" / metadata::sha256_hex(build["Tandril_Data/big.bin"]);
    ASSERT_TRUE(fs::exists(partial));
    auto kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, build["Tandril_Data/big.bin"].size());

    f.cancel = std::stop_source{};
    // The old hook would stop the new source as soon as the downloads moved again.
    f.on_progress = nullptr;
    f.server.serve_normally(big);
    ASSERT_TRUE(f.run());
    EXPECT_EQ(client_files(f.dir.path()), build);
    auto requests = f.server.http().requests();
    // Searches from the end, because the first run asked for the same object and only the latest
    // request shows how the download was resumed.
    auto last = std::find_if(requests.rbegin(), requests.rend(),
                             [&](const auto& r) { return r.path == big; });
    ASSERT_NE(last, requests.rend());
    // The range starts at the first missing byte. Offsets count from zero, so with 131,072 bytes
    // kept the header would read bytes=131072-.
    EXPECT_EQ(last->header("Range"), "bytes=" + std::to_string(kept) + "-");
}

// Requests the stop once a download has been staged: with a single object to fetch, the
// fetch then ends complete, and the flag is first seen between the fetch and the apply.
class CancelOnceStaged final : public testing::ForwardingFileSystem {
  public:
    explicit CancelOnceStaged(std::stop_source& cancel)
        : ForwardingFileSystem(real_fs()), cancel_(cancel) {}
    Status copy_file(const platform::Path& from, const platform::Path& to) override {
        // The copy is finished before the stop is requested, so the staged file is already there
        // when the flag is seen.
        Status copied = inner_.copy_file(from, to);
        cancel_.request_stop();
        return copied;
    }
    // A download that no other entry shares becomes its staged file by rename.
    Status rename(const platform::Path& from, const platform::Path& to) override {
        Status renamed = inner_.rename(from, to);
        // Matches a target exactly one folder below files, such as files/a/b. Other renames, for
        // example of a journal, must not trigger the stop, or it would come at the wrong step.
        if (to.parent_path().parent_path().filename() == "files")
            cancel_.request_stop();
        return renamed;
    }

  private:
    // Refers to the caller's source, which must outlive this object. It is not a copy, so the stop
    // reaches the run that holds the token.
    std::stop_source& cancel_;
};

TEST(UpdateRun, cancelling_after_the_fetch_applies_nothing_and_keeps_the_downloads) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0");
    ASSERT_TRUE(f.run());
    Tree build = kBuild1;
    // Only one file differs, so only one object is fetched and the stop cannot interrupt another
    // download.
    build[testing::kPlayerLibrary] = "player, patched";
    f.server.publish(build, "1.1");
    CancelOnceStaged cancelling(f.cancel);
    auto version = f.run(false, cancelling);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message, "Actualización cancelada");
    EXPECT_EQ(client_files(f.dir.path()), kBuild1);
    EXPECT_FALSE(f.exists(".brenmoor-update"));
    auto objects = f.object_requests();

    f.cancel = std::stop_source{};
    // Runs on the plain file system; with the cancelling one it would be stopped again at the same
    // point.
    ASSERT_TRUE(f.run());
    EXPECT_EQ(client_files(f.dir.path()), build);
    EXPECT_EQ(f.object_requests(), objects);  // the verified download is reused
}

TEST(UpdateRun, a_failed_fetch_discards_what_was_staged) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0");
    ASSERT_TRUE(f.run());
    f.server.publish(kBuild2, "2.0");
    // One of the three objects is refused, so the run fails even though the other two can be had.
    f.server.answer_status(UpdateServer::object_path(metadata::sha256_hex(std::string("added"))),
                           500);
    auto version = f.run();
    ASSERT_FALSE(version);
    EXPECT_NE(version.error().message.find("500"), std::string::npos);
    EXPECT_EQ(client_files(f.dir.path()), kBuild1);
    EXPECT_FALSE(f.exists(".brenmoor-update"));
    EXPECT_TRUE(f.exists(".brenmoor-downloads"));

    // When the staging folder cannot be removed either, the run reports both reasons.
    std::string fetch_error = version.error().message;
    testing::FaultyFileSystem faulty(real_fs());
    // The first tree this run deletes is its staging folder, during the clean-up after the failed
    // fetch.
    faulty.fail_nth(FsOp::remove_tree, 1, Error{"Device or resource busy"});
    version = f.run(false, faulty);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message,
              fetch_error + "; recuperación pendiente: Device or resource busy");
    EXPECT_TRUE(f.exists(".brenmoor-update"));
}

TEST(UpdateRun, a_failed_fetch_gives_what_it_staged_back_to_the_downloads_for_the_next_run) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0");
    ASSERT_TRUE(f.run());
    f.server.publish(kBuild2, "2.0");
    // The added file's object is refused only once the two other changed files are staged.
    const std::string added = UpdateServer::object_path(metadata::sha256_hex(std::string("added")));
    const fs::path staged_files = f.dir / ".brenmoor-update/files";
    f.server.add_fault(added,
                       [&](const httplib::Request&, httplib::Response& response, std::size_t) {
                           // Counts the files staged so far. The folder may not exist yet when the
                           // request arrives; the error code then ends the loop with a count of
                           // zero.
                           auto staged = [&] {
                               std::error_code error;
                               std::size_t count = 0;
                               for (fs::recursive_directory_iterator it(staged_files, error), end;
                                    !error && it != end; it.increment(error))
                                   count += it->is_regular_file() ? 1 : 0;
                               return count;
                           };
                           // Holds the answer back for at most 400 times 25 ms, or ten seconds.
                           // After that the object is refused anyway, so a run that stages too
                           // little fails the checks below instead of hanging.
                           for (int i = 0; i < 400 && staged() < 2; ++i)
                               f.server.http().pause(std::chrono::milliseconds(25));
                           response.status = 404;
                           return true;
                       });
    auto version = f.run();
    ASSERT_FALSE(version);
    EXPECT_NE(version.error().message.find("404"), std::string::npos);
    EXPECT_EQ(client_files(f.dir.path()), kBuild1);
    EXPECT_FALSE(f.exists(".brenmoor-update"));
    // Both files were moved into staging under their client paths and must be back under their
    // hashes with full content, since that is where the next run looks.
    for (const auto& [path, content] :
         {std::pair{testing::kClientExecutable, kBuild2.at(testing::kClientExecutable)},
          std::pair{std::string("Tandril_Data/level0"), kBuild2.at("Tandril_Data/level0")}}) {
        const fs::path download = f.dir / ".brenmoor-downloads" / metadata::sha256_hex(content);
        EXPECT_TRUE(fs::exists(download) && testing::read_file(download) == content) << path;
    }

    f.server.serve_normally(added);
    const auto objects = f.object_requests();
    ASSERT_TRUE(f.run());
    EXPECT_EQ(client_files(f.dir.path()), kBuild2);
    EXPECT_EQ(f.object_requests(), objects + 1);  // only the refused one
}

TEST(UpdateRun, an_apply_cut_short_is_rolled_back_before_the_next_run_updates) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0");
    ASSERT_TRUE(f.run());
    f.server.publish(kBuild2, "2.0");
    // The process dies in the middle of the apply's moves: after the three downloads became
    // staged files, the journal and the first two moves.
    testing::FaultyFileSystem dying(real_fs());
    // Renames 1 to 3 stage the downloads, the 4th puts the journal in place, the 5th and 6th are
    // the first moves, and the process dies at the 7th.
    dying.crash_at(FsOp::rename, 3 + 4);
    ASSERT_FALSE(f.run(false, dying));
    ASSERT_TRUE(f.exists(".brenmoor-update/journal.json"));
    // Makes sure the cut really left the folder between two builds; otherwise the next run would
    // have nothing to roll back.
    ASSERT_NE(client_files(f.dir.path()), kBuild1);

    auto version = f.run();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(client_files(f.dir.path()), kBuild2);
    EXPECT_FALSE(f.exists(".brenmoor-update"));
}

// Once the update is in place the downloads have served their purpose, even when the run
// then fails: a disk left full by a first installation must not stay full of its package.
TEST(UpdateRun, the_downloads_are_gone_once_the_update_is_in_place_whatever_follows) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0", true);
    fs::create_directory(f.dir / ".brenmoor-verified.tmp");  // the cache cannot be saved
    auto version = f.run();
    ASSERT_FALSE(version);
    // The run reports a failure although the files are already in place, so an error does not by
    // itself mean that the old build is still there.
    EXPECT_EQ(version.error().message, "Caché de verificación inválida");
    EXPECT_EQ(client_files(f.dir.path()), kBuild1);
    EXPECT_FALSE(f.exists(".brenmoor-downloads"));
}

TEST(UpdateRun, a_downloads_folder_that_cannot_be_deleted_does_not_fail_the_run) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0");
    testing::FaultyFileSystem faulty(real_fs());
    // The first deletion of a tree is the apply's staging folder, the second the downloads.
    faulty.fail_nth(FsOp::remove_tree, 2, Error{"Permission denied"});
    ::testing::internal::CaptureStderr();
    auto version = f.run(false, faulty);
    // Taken before the assertion, which could leave the test early: GoogleTest allows only one
    // capture of stderr at a time.
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(err, "download cleanup deferred: Permission denied\n");
    EXPECT_TRUE(f.exists(".brenmoor-downloads"));
    EXPECT_EQ(client_files(f.dir.path()), kBuild1);

    // A run that finds the client up to date tries again, and says so when it cannot either.
    testing::FaultyFileSystem still(real_fs());
    // Nothing is applied this time, so no staging folder is deleted and the downloads are the
    // first tree to go, not the second.
    still.fail_nth(FsOp::remove_tree, 1, Error{"Device or resource busy"});
    ::testing::internal::CaptureStderr();
    version = f.run(false, still);
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(err, "download cleanup deferred: Device or resource busy\n");
    EXPECT_TRUE(f.exists(".brenmoor-downloads"));

    ::testing::internal::CaptureStderr();
    version = f.run();
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(err, "");
    EXPECT_FALSE(f.exists(".brenmoor-downloads"));
    EXPECT_EQ(client_files(f.dir.path()), kBuild1);
}

TEST(UpdateRun, a_downloads_clean_up_cut_short_is_finished_by_the_next_run) {
    RunFixture f;
    f.server.publish(kBuild1, "1.0", true);
    testing::FaultyFileSystem dying(real_fs());
    // The staging folder is the first tree deleted and the downloads are the second, so the update
    // itself is complete when the process dies.
    dying.crash_at(FsOp::remove_tree, 2);  // the process dies as the downloads go
    ASSERT_FALSE(f.run(false, dying));
    ASSERT_TRUE(f.exists(".brenmoor-downloads"));

    auto version = f.run();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(client_files(f.dir.path()), kBuild1);
    // Only the scan reports: the next run finds the build in place and has just the leftover
    // folder to remove.
    EXPECT_EQ(f.phases(), (std::vector<RunPhase>{RunPhase::checking}));
    EXPECT_FALSE(f.exists(".brenmoor-downloads"));
}

// A build may turn a file into a folder or a folder into a file. What the recorded build left
// in the way goes aside under the journal, so a cut at any rename of the run leaves the files
// of exactly the build the record names, and the next run completes the update. What someone
// else put in the way stops the run before anything changes.
struct KindChange {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    Tree before;          // installed first
    Tree after;           // published next
    Tree foreign;         // added to the folder by someone else in between
    // The test looks at the first character to choose its branch, so this must be an empty text
    // and not null.
    const char* message;  // empty: the update goes through
};

// Runs the same scenario for each change of kind. A case with a message must stop untouched; the
// others are cut at every rename in turn.
class UpdateRunKindChange : public ::testing::TestWithParam<KindChange> {
  protected:
    // A folder holding the first build, with the second one published.
    std::unique_ptr<RunFixture> installed() {
        // Each call builds a new folder and server, so one cut cannot influence the next.
        auto f = std::make_unique<RunFixture>();
        first = f->server.publish(GetParam().before, "1");
        // An ASSERT macro needs a function that returns void, so this helper can only record the
        // failure and go on.
        EXPECT_TRUE(f->run());
        // Written after the installation, so these files are in the folder but not in the record
        // of the first build.
        testing::write_tree(f->dir.path(), GetParam().foreign);
        second = f->server.publish(GetParam().after, "2");
        return f;
    }
    // Both manifests are replaced on each call of installed() and describe the folder it returned
    // last.
    metadata::Manifest first;
    metadata::Manifest second;
};

TEST_P(UpdateRunKindChange, goes_aside_under_the_journal_or_stops_untouched) {
    const KindChange& change = GetParam();
    if (*change.message) {
        auto f = installed();
        auto version = f->run();
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error().message, change.message);
        // The stopped run must leave both the recorded files and the ones added by someone else.
        Tree expected = change.before;
        expected.insert(change.foreign.begin(), change.foreign.end());
        EXPECT_EQ(client_files(f->dir.path()), expected);
        EXPECT_FALSE(f->exists(".brenmoor-update"));
        return;
    }

    int renames = 0;
    {
        auto f = installed();
        // No fault is set, so this wrapper only counts. The uncut run shows how many renames there
        // are and so sets the end of the loop below.
        testing::FaultyFileSystem counting(real_fs());
        auto version = f->run(false, counting);
        ASSERT_TRUE(version) << version.error().message;
        EXPECT_EQ(client_files(f->dir.path()), change.after);
        renames = counting.calls(FsOp::rename);
    }
    // Indexing a missing key gives zero, so the final checks fail cleanly if one kind of outcome
    // never occurred.
    std::map<std::string, int> outcomes;
    for (int n = 1; n <= renames; ++n) {
        SCOPED_TRACE(::testing::Message() << "cut at rename " << n);
        auto f = installed();
        testing::FaultyFileSystem dying(real_fs());
        dying.crash_at(FsOp::rename, n);
        ASSERT_FALSE(f->run(false, dying));

        // Recovery is called on its own here, so the folder can be examined before the next run
        // updates it.
        ASSERT_TRUE(recover_pending_update(real_fs(), f->dir.path()));
        std::string record = testing::read_file(f->dir / ".brenmoor-installed.json");
        // The record decides which files are expected. If it is not the second manifest it must be
        // exactly the first, so a damaged or missing record fails the test.
        bool updated = record == metadata::serialize_manifest(second);
        if (!updated) {
            ASSERT_EQ(record, metadata::serialize_manifest(first));
        }
        EXPECT_EQ(client_files(f->dir.path()), updated ? change.after : change.before);
        ++outcomes[updated ? "after" : "before"];

        // Completes the update after a rollback, and finds nothing left to apply when the cut came
        // after the commit.
        auto version = f->run();
        ASSERT_TRUE(version) << version.error().message;
        EXPECT_EQ(client_files(f->dir.path()), change.after);
        EXPECT_FALSE(f->exists(".brenmoor-update"));
    }
    // Cuts fall both before the commit and after it.
    EXPECT_GT(outcomes["before"], 2);
    // If no cut fell after the commit, the loop would have tested rollback alone.
    EXPECT_GT(outcomes["after"], 0);
}

// The first two cases swap a file and a folder that both belong to the builds, and go through. In
// the last two, something outside the record stands in the way: a file where a folder is needed,
// and a folder that cannot give way because it holds a saved file of someone else.
INSTANTIATE_TEST_SUITE_P(
    UpdateRun, UpdateRunKindChange,
    ::testing::Values(
        KindChange{"a_file_becomes_a_folder",
                   {{testing::kClientExecutable, "client"}, {"Tandril_Data", "a file"}},
                   {{testing::kClientExecutable, "client"}, {"Tandril_Data/inner/level0", "level"}},
                   {},
                   ""},
        KindChange{"a_folder_becomes_a_file",
                   {{testing::kClientExecutable, "client"},
                    {"Tandril_Data/level0", "level"},
                    {"Tandril_Data/sub/level1", "other level"}},
                   {{testing::kClientExecutable, "client"}, {"Tandril_Data", "now a file"}},
                   {},
                   ""},
        KindChange{"a_file_of_someone_else_where_a_folder_belongs",
                   {{testing::kClientExecutable, "client"}},
                   {{testing::kClientExecutable, "client"}, {"Tandril_Data/inner/level0", "level"}},
                   {{"Tandril_Data", "someone's file"}},
                   "Una carpeta del cliente es un enlace o no es un directorio"},
        KindChange{"a_folder_with_someone_elses_file_where_a_file_belongs",
                   {{testing::kClientExecutable, "client"}, {"Tandril_Data/level0", "level"}},
                   {{testing::kClientExecutable, "client"}, {"Tandril_Data", "now a file"}},
                   {{"Tandril_Data/saved.dat", "someone's save"}},
                   "Se esperaba un archivo normal: Tandril_Data"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenmoor::updater
