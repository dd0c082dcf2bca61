/*
 * Takes whole update runs from one published build to the next and checks that a large file
 * travels as a delta where it can and whole where it cannot. The constructor installs the first
 * build; a test then publishes a build, calls run() and compares the client folder with the
 * expected tree. The costs are read from three sides that have to agree: the server's count of
 * bytes sent, the outcome's totals and the last progress report. The server's counts go on from
 * the first install, so a test that fetches the same object again has to subtract what was sent
 * before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "support/client_tree.hpp"
#include "support/pseudo_random.hpp"
#include "support/recorded_waits.hpp"
#include "support/run_observer.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/delta/cut_rule.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::updater {
namespace {

using testing::Tree;
using testing::UpdateServer;

constexpr std::string_view kBig = "Tandril_Data/sharedassets0.assets";
constexpr std::size_t kBigSize = 3u << 20;

// Only the large file differs between builds made here. An update therefore has just that one to
// fetch, and the byte totals of a run can be compared with its size.
Tree build_with(std::string big) {
    return {{testing::kClientExecutable, "client"},
            {testing::kPlayerLibrary, "player"},
            {"Tandril_Data/level0", "first level"},
            {std::string(kBig), std::move(big)}};
}

// A client folder that holds the first build, and a server about to publish the second, whose
// big file differs from the first by a small insertion.
class DeltaRun : public ::testing::Test {
  protected:
    DeltaRun() {
        first = testing::pseudo_random_bytes(kBigSize, 21);
        second = first;
        // All bytes behind the insertion move by 1000, so a comparison at fixed offsets would find
        // the second half of the file changed. The new size is 3146728.
        second.insert(1'500'007, testing::pseudo_random_bytes(1000, 22));
        // Has to come before publish(), which makes the build's indexes. The large file's 3 MiB
        // lie above this 1 MiB, the few bytes of the others far below.
        server.index_from(1u << 20);
        server.publish(build_with(first), "1.0");
        // Every test starts from this install. It is an EXPECT because GoogleTest's fatal
        // assertions cannot be used in a constructor.
        EXPECT_TRUE(std::holds_alternative<RunInstalled>(run()));
    }

    RunOutcome run(bool repair = false) {
        // Keeps the reports of the latest run only, so last_download_report() cannot return one
        // from the first install.
        progress.clear();
        testing::FunctionObserver observer(
            [this](const ProgressUpdate& update) { progress.push_back(update); });
        return run_update(platform::default_file_system(),
                          RunRequest{dir.path(), server.base_url(), {}, settings, repair}, observer,
                          {});
    }

    // The total for this object over all runs so far, without the index, which is an object of its
    // own. The manifest must list the large file, as the search result is used unchecked.
    std::uint64_t big_object_bytes(const metadata::Manifest& manifest) {
        auto entry = std::ranges::find(manifest.files, kBig, &metadata::FileEntry::path);
        return server.sent_bytes(UpdateServer::object_path(entry->sha256));
    }

    // Looks at every request since the server started, the first install's included.
    bool any_range_request() {
        auto requests = server.http().requests();
        return std::ranges::any_of(
            requests, [](const testing::RecordedRequest& r) { return r.has_header("Range"); });
    }

    // Leaves out the updater's own entries, so the result can be compared directly with
    // build_with().
    Tree client_files() { return testing::read_tree(dir.path(), {".brenmoor"}); }

    // The downloads' last report: what came over the wire, out of a total that matches it.
    ProgressUpdate last_download_report() const {
        // Searches from the end, because other phases report after the downloads. The run must
        // have reported at least one download.
        auto last = std::find_if(progress.rbegin(), progress.rend(), [](const ProgressUpdate& p) {
            return p.phase == RunPhase::downloading;
        });
        return *last;
    }

    std::string first;
    std::string second;
    testing::TempDir dir;
    UpdateServer server;
    testing::RecordedWaits waits;
    // Uses waits, so it has to be declared after it: members are initialised in order of
    // declaration.
    ClientSettings settings{.retry = waits.settings()};
    std::vector<ProgressUpdate> progress;
};

TEST_F(DeltaRun, an_update_fetches_only_the_chunks_around_the_edit) {
    auto manifest = server.publish(build_with(second), "2.0");
    auto outcome = run();
    ASSERT_TRUE(std::holds_alternative<RunInstalled>(outcome))
        << std::get<RunFailed>(outcome).error.message;
    const auto& installed = std::get<RunInstalled>(outcome);
    EXPECT_EQ(client_files(), build_with(second));
    EXPECT_LE(big_object_bytes(manifest), 4 * delta::kMaxChunk);
    ASSERT_TRUE(installed.delta_bytes);
    // Covers the index as well as the ranges, and must stay under 3146728 / 4 = 786682 bytes.
    EXPECT_LT(*installed.delta_bytes, second.size() / 4);
    auto report = last_download_report();
    EXPECT_EQ(report.done, *installed.delta_bytes);
    EXPECT_EQ(report.total, report.done);
    // The index and the ranges all came from the update server, and count as its bytes.
    EXPECT_EQ(installed.transferred_bytes, *installed.delta_bytes);
    ASSERT_EQ(installed.sources.size(), 1u);
    EXPECT_EQ(installed.sources[0].bytes, *installed.delta_bytes);
}

TEST_F(DeltaRun, a_server_that_answers_ranges_with_the_whole_file_serves_it_whole) {
    auto manifest = server.publish(build_with(second), "2.0");
    const std::string object = UpdateServer::object_path(metadata::sha256_hex(second));
    // Answers each request for the object with 200 and the full content, whether it has a Range
    // header or not.
    server.add_fault(object,
                     [&](const httplib::Request&, httplib::Response& response, std::size_t) {
                         response.set_content(second, "application/octet-stream");
                         return true;
                     });
    auto outcome = run();
    ASSERT_TRUE(std::holds_alternative<RunInstalled>(outcome))
        << std::get<RunFailed>(outcome).error.message;
    // Empty, not zero, when no file was updated by a delta.
    EXPECT_FALSE(std::get<RunInstalled>(outcome).delta_bytes);
    EXPECT_EQ(client_files(), build_with(second));
    // The range request and then the whole object.
    EXPECT_EQ(server.http().count(object), 2u);
}

TEST_F(DeltaRun, a_manifest_without_chunk_indexes_is_fetched_as_before) {
    // No file reaches this size, so the new manifest refers to no chunk index.
    server.index_from(std::numeric_limits<std::uint64_t>::max());
    auto manifest = server.publish(build_with(second), "2.0");
    auto outcome = run();
    ASSERT_TRUE(std::holds_alternative<RunInstalled>(outcome))
        << std::get<RunFailed>(outcome).error.message;
    EXPECT_FALSE(std::get<RunInstalled>(outcome).delta_bytes);
    EXPECT_EQ(client_files(), build_with(second));
    EXPECT_FALSE(any_range_request());
    EXPECT_EQ(big_object_bytes(manifest), second.size());
    auto report = last_download_report();
    EXPECT_EQ(report.done, report.total);
    EXPECT_EQ(report.total, second.size());
}

TEST_F(DeltaRun, a_repair_of_one_damaged_chunk_fetches_about_one_chunk) {
    // The same build again, published for its manifest. Its large object was already sent in full
    // by the first install, and that count is the baseline for the repair.
    auto manifest = server.publish(build_with(first), "1.0");
    const std::uint64_t installed = big_object_bytes(manifest);
    {
        std::string damaged = first;
        // Changes one bit and leaves the size alone, so only reading the content can reveal the
        // damage.
        damaged[2'000'000] ^= 0x20;
        testing::write_file(dir / kBig, damaged);
    }
    auto outcome = run(true);
    ASSERT_TRUE(std::holds_alternative<RunInstalled>(outcome))
        << std::get<RunFailed>(outcome).error.message;
    EXPECT_EQ(client_files(), build_with(first));
    EXPECT_LE(big_object_bytes(manifest) - installed, delta::kMaxChunk);
    auto entry = std::ranges::find(manifest.files, kBig, &metadata::FileEntry::path);
    // The outcome also counts the index, unlike the server's figure for the object; the 1000 bytes
    // are slack.
    EXPECT_LE(*std::get<RunInstalled>(outcome).delta_bytes,
              delta::kMaxChunk + entry->chunks->size + 1000);
}

}  // namespace
}  // namespace brenmoor::updater
