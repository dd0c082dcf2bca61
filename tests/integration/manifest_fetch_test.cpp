#include <gtest/gtest.h>

#include <string>

#include "metadata/file_digest.hpp"
#include "support/client_tree.hpp"
#include "support/http_server.hpp"
#include "updater/manifest_fetch.hpp"
#include "updater/net/base_url.hpp"
#include "updater/net/failure.hpp"

namespace brenmoor::updater {
namespace {

using testing::TestHttpServer;

std::string manifest_json(std::string_view platform) {
    return R"({"schema_version":1,"platform":")" + std::string(platform) +
           R"(","version":"1.2.3","files":[{"path":")" +
           std::string(metadata::client_executable_name(platform)) + R"(","size":3,"sha256":")" +
           metadata::sha256_hex(std::string_view("elf")) + R"("}]})";
}

// A valid manifest followed by white space up to the given length.
std::string padded_manifest(std::size_t length) {
    std::string text = manifest_json(metadata::platform_key());
    text.resize(length, ' ');
    return text;
}

class ManifestFetch : public ::testing::Test {
  protected:
    std::string manifest_path() const {
        return "/launcher/v1/" + std::string(metadata::platform_key()) + "/manifest.json";
    }

    Result<ServedManifest> fetch_served(ClientSettings settings = {}) {
        server.start();
        auto base = normalize_base_url(server.url("/launcher"));
        auto client = build_update_client(settings);
        return fetch_manifest(**client, *base, metadata::platform_key(), {}, cancel.get_token());
    }

    Result<metadata::Manifest> fetch(ClientSettings settings = {}) {
        auto fetched = fetch_served(settings);
        if (!fetched)
            return fail(std::move(fetched.error()));
        return std::move(fetched->manifest);
    }

    std::string body = padded_manifest(4000);  // outlives the server, which may stream it
    std::stop_source cancel;
    TestHttpServer server;
};

TEST_F(ManifestFetch, manifest_is_requested_uncached_below_the_base_and_validated) {
    server.serve(manifest_path(), manifest_json(metadata::platform_key()));
    auto fetched = fetch_served();
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->manifest.version, "1.2.3");
    EXPECT_EQ(fetched->bytes, manifest_json(metadata::platform_key()));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, manifest_path());
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].header("User-Agent"), "BrenmoorGarden-Launcher/" BRENMOOR_VERSION " (" +
                                                    std::string(metadata::platform_key()) + ")");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_FALSE(requests[0].has_header("Accept-Encoding"));
}

TEST_F(ManifestFetch, body_may_be_32_mib_and_not_one_byte_more) {
    const std::string at_limit = padded_manifest(kManifestSizeLimit);
    const std::string over_limit = padded_manifest(kManifestSizeLimit + 1);
    bool over = false;
    server.get(manifest_path(), [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(over ? over_limit : at_limit, "application/json");
    });
    auto manifest = fetch();
    ASSERT_TRUE(manifest) << manifest.error().message;

    over = true;
    manifest = fetch();
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message, kManifestTooLargeMessage);
}

TEST_F(ManifestFetch, error_status_names_its_code_and_other_statuses_are_read) {
    int status = 404;
    server.get(manifest_path(), [&](const httplib::Request&, httplib::Response& response) {
        response.status = status;
    });
    auto manifest = fetch();
    ASSERT_FALSE(manifest);
    EXPECT_EQ(updater::http_status(manifest.error()), 404);
    EXPECT_NE(manifest.error().message.find("404"), std::string::npos);
    EXPECT_NE(manifest.error().message.find(server.url(manifest_path())), std::string::npos);

    // An empty 204 is accepted and reaches the manifest reader, which refuses it.
    status = 204;
    manifest = fetch();
    ASSERT_FALSE(manifest);
    EXPECT_EQ(updater::http_status(manifest.error()), 0);
    EXPECT_NE(manifest.error().message.find("line"), std::string::npos);
}

TEST_F(ManifestFetch, redirects_are_followed_up_to_a_limit) {
    server.get(manifest_path(), [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/moved/manifest.json");
    });
    server.serve("/moved/manifest.json", manifest_json(metadata::platform_key()));
    server.get("/launcher/v1/loop/manifest.json",
               [](const httplib::Request&, httplib::Response& r) {
                   r.set_redirect("/launcher/v1/loop/manifest.json");
               });
    auto manifest = fetch();
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(server.count("/moved/manifest.json"), 1u);

    auto client = build_update_client();
    auto looping =
        fetch_manifest(**client, server.url("/launcher/"), "loop", {}, cancel.get_token());
    ASSERT_FALSE(looping);
    EXPECT_EQ(updater::http_status(looping.error()), 0);
    EXPECT_EQ(server.count("/launcher/v1/loop/manifest.json"), 11u);
}

TEST_F(ManifestFetch, slow_manifest_fails_with_the_time_out) {
    server.get(manifest_path(), [&](const httplib::Request&, httplib::Response& response) {
        testing::stream_slowly(response, server, body, 100, std::chrono::milliseconds(50));
    });
    auto manifest = fetch(ClientSettings{.manifest_timeout = std::chrono::milliseconds(300),
                                         .retry = {.retries = 0}});
    ASSERT_FALSE(manifest);
    EXPECT_EQ(updater::http_status(manifest.error()), 0);
    EXPECT_FALSE(manifest.error().message.empty());
}

TEST_F(ManifestFetch, manifest_for_another_platform_fails_validation) {
    server.serve(manifest_path(), manifest_json(testing::kOtherPlatformKey));
    auto manifest = fetch();
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message, "Manifiesto incompatible o vacío");
}

}  // namespace
}  // namespace brenmoor::updater
