// Automatic proxy configuration through WinHTTP, with a configuration script served on
// loopback; the registry is left alone, since the script's URL is handed over directly.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/system_proxy.hpp"
#include "support/http_server.hpp"

namespace brenmoor::platform {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;

constexpr const char* kScript =
    "function FindProxyForURL(url, host) {\n"
    "  if (host == 'tandril-updates.example') return 'PROXY 127.0.0.1:3128; DIRECT';\n"
    "  return 'DIRECT';\n"
    "}\n";

TEST(AutoProxy, the_configuration_script_answers_for_each_url) {
    TestHttpServer server;
    server.serve("/proxy.pac", kScript);
    server.start();
    const SystemProxyConfig config{.auto_config_url = server.url("/proxy.pac")};

    auto proxied = auto_proxy_for_url(config, "http://tandril-updates.example/v1/", 10s);
    ASSERT_TRUE(proxied) << proxied.error().message;
    EXPECT_EQ(proxied->proxy, "127.0.0.1:3128");
    auto direct = auto_proxy_for_url(config, "http://elsewhere.example/", 10s);
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(direct->proxy, "");
}

TEST(AutoProxy, a_script_that_cannot_be_had_fails_without_holding_the_run) {
    TestHttpServer server;
    server.get("/slow.pac", [&](const httplib::Request&, httplib::Response& response) {
        server.pause(60s);
        response.set_content(kScript, "application/x-ns-proxy-autoconfig");
    });
    server.start();
    auto missing = auto_proxy_for_url(SystemProxyConfig{.auto_config_url = server.url("/none.pac")},
                                      "http://tandril-updates.example/", 10s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "the configuration script could not be downloaded");
    auto slow = auto_proxy_for_url(SystemProxyConfig{.auto_config_url = server.url("/slow.pac")},
                                   "http://tandril-updates.example/", 1s);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message, "no answer within 1 s");
}

}  // namespace
}  // namespace brenmoor::platform

#endif
