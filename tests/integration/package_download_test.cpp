#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "metadata/client_path.hpp"
#include "metadata/file_digest.hpp"
#include "support/http_server.hpp"
#include "support/recorded_waits.hpp"
#include "support/temp_dir.hpp"
#include "updater/net/failure.hpp"
#include "updater/package/package_download.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {
namespace {

using testing::TempDir;
using testing::TestHttpServer;

metadata::Package package_for(const std::string& content) {
    metadata::Package package;
    package.sha256 = metadata::sha256_hex(content);
    package.path = "packages/" + package.sha256 + ".zip";
    package.size = content.size();
    return package;
}

// A digest that holds "404" and never names a real package.
metadata::Package package_with_404_in_its_digest() {
    metadata::Package package;
    package.sha256 = "404" + std::string(61, 'e');
    package.path = "packages/" + package.sha256 + ".zip";
    package.size = 1000;
    return package;
}

class PackageDownloadTest : public ::testing::Test {
  protected:
    PackageDownloadTest() { std::filesystem::create_directories(downloads); }

    Result<PackageDownload> run(TestHttpServer& on, const metadata::Package& package) {
        on.start();
        auto client = build_update_client(ClientSettings{.retry = waits.settings()});
        DownloadSources sources(on.url("/mirror/"));
        return download_package(platform::default_file_system(), **client, sources, package,
                                downloads, cancel.get_token(),
                                [this](const ProgressUpdate& u) { messages.push_back(u); });
    }

    void answer(TestHttpServer& on, const metadata::Package& package, int status) {
        on.get("/mirror/" + package.path,
               [status](const httplib::Request&, httplib::Response& r) { r.status = status; });
    }

    TempDir dir;
    platform::Path downloads = dir / ".brenmoor-downloads";
    std::stop_source cancel;
    std::vector<ProgressUpdate> messages;
    testing::RecordedWaits waits;
    TestHttpServer server;
};

TEST_F(PackageDownloadTest, package_is_downloaded_verified_and_reported) {
    std::string content(3 * platform::kChunkSize + 5, 'z');
    auto package = package_for(content);
    server.serve("/mirror/" + package.path, content);
    auto done = run(server, package);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, PackageDownload::ready);
    EXPECT_EQ(testing::read_file(package_file(downloads, package)), content);
    EXPECT_EQ(package_file(downloads, package), downloads / (package.sha256 + ".zip"));
    // The first byte count always goes out.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].detail, "Descargando instalación inicial");
    EXPECT_EQ(messages[0].phase, RunPhase::downloading);
    EXPECT_EQ(messages[0].total, content.size());
    EXPECT_GT(messages[0].done, 0u);
}

TEST_F(PackageDownloadTest, wrong_package_is_named_in_the_digest_failure) {
    auto package = package_for("expected");
    server.serve("/mirror/" + package.path, "returned");
    auto done = run(server, package);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Falló la verificación SHA-256: Paquete inicial");
}

TEST_F(PackageDownloadTest, missing_package_falls_back_to_single_objects) {
    auto package = package_for("zip bytes");
    answer(server, package, 404);
    auto done = run(server, package);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, PackageDownload::fall_back_to_objects);
    EXPECT_EQ(server.count("/mirror/" + package.path), 1u);
}

TEST_F(PackageDownloadTest, server_error_ends_the_download) {
    auto package = package_for("zip bytes");
    answer(server, package, 500);
    auto done = run(server, package);
    ASSERT_FALSE(done);
    EXPECT_EQ(updater::http_status(done.error()), 500);
}

TEST_F(PackageDownloadTest, missing_package_after_cancel_is_a_failure) {
    auto package = package_for("zip bytes");
    server.get("/mirror/" + package.path, [this](const httplib::Request&, httplib::Response& r) {
        cancel.request_stop();
        r.status = 404;
    });
    auto done = run(server, package);
    // The client may see the cancel before the 404 arrives or after it; neither falls back.
    ASSERT_FALSE(done);
    EXPECT_TRUE(updater::http_status(done.error()) == 404 ||
                done.error().message == kCancelledMessage)
        << done.error().message;
}

TEST_F(PackageDownloadTest, a_404_inside_the_url_is_not_a_missing_package) {
    auto package = package_with_404_in_its_digest();
    answer(server, package, 500);
    auto done = run(server, package);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("404"), std::string::npos);
    EXPECT_EQ(updater::http_status(done.error()), 500);

    // The same with "404" in the port, where one of these ports is free.
    for (int port : {14040, 24043, 34047, 44045, 54049}) {
        TestHttpServer on_port(port);
        if (on_port.port() != port)
            continue;
        auto plain = package_for("zip bytes");
        answer(on_port, plain, 500);
        auto failed = run(on_port, plain);
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().message.find(std::to_string(port)), std::string::npos);
        EXPECT_EQ(updater::http_status(failed.error()), 500);
        break;
    }
}

TEST_F(PackageDownloadTest, package_record_is_checked_before_any_request) {
    auto good = package_for("zip bytes");
    struct Case {
        std::string path;
        std::uint64_t size;
        std::string sha256;
        std::string message;
    };
    std::string upper = good.sha256;
    upper[0] = 'A';
    const std::vector<Case> cases = {
        {good.path, good.size, upper, std::string(metadata::kInvalidPackageMessage)},
        {good.path, good.size, good.sha256.substr(1),
         std::string(metadata::kInvalidPackageMessage)},
        {good.path, 0, good.sha256, std::string(metadata::kInvalidPackageMessage)},
        {"bundles/" + good.sha256 + ".zip", good.size, good.sha256,
         std::string(metadata::kInvalidPackageMessage)},
        {"packages/../x.zip", good.size, good.sha256,
         std::string(metadata::kInvalidPathMessage) + "packages/../x.zip"},
    };
    server.start();
    auto client = build_update_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.sha256);
        metadata::Package package{c.path, c.size, c.sha256};
        DownloadSources sources(server.url("/"));
        auto done = download_package(platform::default_file_system(), **client, sources, package,
                                     downloads, cancel.get_token(), [](const ProgressUpdate&) {});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, c.message);
    }
    EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace brenmoor::updater
