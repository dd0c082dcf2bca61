#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "support/client_tree.hpp"
#include "support/http_server.hpp"
#include "support/recorded_waits.hpp"
#include "support/run_observer.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/net/base_url.hpp"
#include "updater/net/download_sources.hpp"
#include "updater/net/failure.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using testing::TestHttpServer;
using testing::Tree;
using testing::UpdateServer;

// A port that nothing listens on any more.
int closed_port() {
    TestHttpServer probe;
    probe.start();
    return probe.port();
}

std::set<std::string> object_requests(TestHttpServer& server) {
    std::set<std::string> paths;
    for (const auto& request : server.requests())
        if (request.path.rfind("/cdn/objects/", 0) == 0 || request.path.rfind("/objects/", 0) == 0)
            paths.insert(request.path.substr(request.path.find("/objects/")));
    return paths;
}

TEST(Mirrors, objects_come_from_the_first_source_that_has_them_and_the_server_last) {
    // Two of the four objects are missing from the second mirror: fewer than it takes to
    // pass it over, so which source gives each object does not depend on their order.
    Tree build{{testing::kClientExecutable, "client"},
               {"Tandril_Data/level0", "content of level 0"},
               {"Tandril_Data/level1", "content of level 1"},
               {testing::kPlayerLibrary, "player"}};

    UpdateServer origin;
    TestHttpServer second;
    std::string down = "http://127.0.0.1:" + std::to_string(closed_port()) + "/cdn";
    origin.set_mirrors({down, second.url("/cdn")});
    origin.publish(build, "1.0");

    // The second mirror has every other object; the rest it does not know.
    std::set<std::string> on_second;
    int n = 0;
    for (const auto& [path, content] : build) {
        std::string object = UpdateServer::object_path(metadata::sha256_hex(content));
        if (n++ % 2 == 0) {
            second.serve("/cdn" + object, content);
            on_second.insert(object);
        }
    }
    second.get("/cdn/objects/(.*)",
               [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    second.start();

    testing::TempDir dir;
    testing::RecordedWaits waits;
    auto version = testing::run_to_version(
        platform::default_file_system(),
        RunRequest{dir.path(), origin.base_url(), {}, ClientSettings{.retry = waits.settings()}});
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(testing::read_tree(dir.path(), {".brenmoor"}), build);

    // The first mirror refused every connection: each object passed it over at once, with no
    // retry spent on it.
    EXPECT_TRUE(waits.waits().empty());
    std::set<std::string> every;
    for (const auto& [path, content] : build)
        every.insert(UpdateServer::object_path(metadata::sha256_hex(content)));
    EXPECT_EQ(object_requests(second), every);  // asked for everything, the first gave nothing
    std::set<std::string> from_origin = object_requests(origin.http());
    std::set<std::string> expected_origin;
    for (const auto& object : every)
        if (!on_second.count(object))
            expected_origin.insert(object);
    EXPECT_EQ(from_origin, expected_origin);
    for (const auto& object : on_second)
        EXPECT_EQ(second.count("/cdn" + object), 1u) << object;
}

TEST(Mirrors, a_mirror_that_failed_three_objects_is_passed_over_and_the_server_never_is) {
    TestHttpServer mirror;
    mirror.get("/(.*)", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    mirror.start();
    TestHttpServer origin;
    std::vector<metadata::FileEntry> entries;
    for (int i = 0; i < 5; ++i) {
        std::string content = "object " + std::to_string(i);
        metadata::FileEntry entry;
        entry.path = "f" + std::to_string(i);
        entry.size = content.size();
        entry.sha256 = metadata::sha256_hex(content);
        entries.push_back(entry);
        origin.serve("/objects/" + entry.sha256, content);
    }
    origin.get("/objects/(.*)",
               [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    origin.start();

    metadata::Manifest manifest;
    manifest.mirrors = {mirror.url("/")};
    auto sources = DownloadSources::of(manifest, origin.url("/"));
    ASSERT_TRUE(sources);
    testing::TempDir dir;
    std::stop_source cancel;
    auto client = build_update_client();
    for (const auto& entry : entries) {
        std::uint64_t counted = 0;
        ASSERT_TRUE(transfer_from_sources(
            platform::default_file_system(), **client, *sources, entry, "objects/" + entry.sha256,
            dir / entry.sha256, cancel.get_token(), [&](std::uint64_t n) { counted += n; }));
        EXPECT_EQ(counted, entry.size);
    }
    EXPECT_EQ(mirror.requests().size(), 3u);
    EXPECT_EQ(origin.requests().size(), 5u);

    // The server answers 404 three times as well; it is still asked, and its answer stands.
    metadata::FileEntry missing = entries[0];
    missing.sha256 = std::string(64, 'e');
    for (int i = 0; i < 4; ++i) {
        auto done = transfer_from_sources(platform::default_file_system(), **client, *sources,
                                          missing, "objects/" + missing.sha256, dir / "missing",
                                          cancel.get_token(), [](std::uint64_t) {});
        ASSERT_FALSE(done);
        EXPECT_EQ(updater::http_status(done.error()), 404);
    }
    EXPECT_EQ(origin.requests().size(), 9u);
}

TEST(Mirrors, a_mirror_that_is_not_a_usable_base_url_fails_the_run_before_any_download) {
    for (const char* mirror : {"ftp://cdn.example/", "https://cdn.example/?x", "cdn.example"}) {
        SCOPED_TRACE(mirror);
        UpdateServer origin;
        origin.set_mirrors({mirror});
        origin.publish(
            {{testing::kClientExecutable, "client"}, {testing::kPlayerLibrary, "player"}}, "1.0");
        testing::TempDir dir;
        auto version = testing::run_to_version(platform::default_file_system(),
                                               RunRequest{dir.path(), origin.base_url()});
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error().message, normalize_base_url(mirror).error().message);
        EXPECT_EQ(origin.http().requests().size(), 1u);
        EXPECT_FALSE(fs::exists(dir / ".brenmoor-downloads"));
    }
}

}  // namespace
}  // namespace brenmoor::updater
