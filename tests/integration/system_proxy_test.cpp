#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/http_server.hpp"
#include "updater/net/bounded_body.hpp"
#include "updater/net/http_client.hpp"
#include "updater/net/proxy_choice.hpp"

namespace brenmoor::updater {
namespace {

using testing::TestHttpServer;

// A name that never resolves: only a proxy can answer for it.
constexpr std::string_view kUnresolvable = "http://tandril-updates.example/v1/file";

Result<std::string> body_of(HttpClient& client, std::string url) {
    BoundedBody body(1 << 20, "too large");
    HttpRequest request;
    request.url = std::move(url);
    if (auto got = client.get(request, body); !got)
        return fail(got.error());
    return body.bytes;
}

TEST(SystemProxy, each_transfer_takes_the_proxy_chosen_for_its_url) {
    TestHttpServer proxy;
    proxy.get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("through the proxy", "text/plain");
    });
    proxy.start();
    TestHttpServer origin;
    origin.serve("/direct", "direct");
    origin.start();
    auto system = std::make_shared<SystemProxy>();
    system->lists = ProxyLists{"http=127.0.0.1:" + std::to_string(proxy.port()), "<local>"};
    auto client = build_update_client(ClientSettings{.system_proxy = system});
    ASSERT_TRUE(client) << client.error().message;

    auto proxied = body_of(**client, std::string(kUnresolvable));
    ASSERT_TRUE(proxied) << proxied.error().message;
    EXPECT_EQ(*proxied, "through the proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, kUnresolvable);  // the absolute form a proxy reads

    // Loopback goes direct.
    auto direct = body_of(**client, origin.url("/direct"));
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(*direct, "direct");
    EXPECT_EQ(proxy.requests().size(), 1u);

    // Unless the bypass list says otherwise; a host on it still goes direct.
    system->lists.bypass = "<-loopback>;localhost";
    client = build_update_client(ClientSettings{.system_proxy = system});
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(body_of(**client, origin.url("/direct")).value_or(""), "through the proxy");
    const std::string by_name = "http://localhost:" + std::to_string(origin.port()) + "/direct";
    EXPECT_EQ(body_of(**client, by_name).value_or(""), "direct");
    EXPECT_EQ(proxy.requests().size(), 2u);
}

}  // namespace
}  // namespace brenmoor::updater
