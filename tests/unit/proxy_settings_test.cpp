#include <gtest/gtest.h>

#include <string>

#include "app/proxy_settings.hpp"
#include "support/fake_environment.hpp"

namespace brenmoor::app {
namespace {

using testing::FakeEnvironment;

const platform::SystemProxyConfig kSetByHand{.proxy = "http=proxy.corp:8080;https=proxy.corp:8443",
                                             .bypass = "<local>;*.corp"};

TEST(ProxySettings, the_system_proxy_applies_only_while_no_proxy_variable_is_set) {
    FakeEnvironment env;
    auto proxy = resolve_system_proxy(env, kSetByHand);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->lists.proxy, kSetByHand.proxy);
    EXPECT_EQ(proxy->lists.bypass, kSetByHand.bypass);
    EXPECT_FALSE(proxy->automatic());
    EXPECT_FALSE(proxy->resolve_auto);
    EXPECT_FALSE(resolve_system_proxy(env, std::nullopt));

    for (std::string_view variable : kProxyVariables) {
        for (const char* value : {"http://other:3128", ""}) {
            FakeEnvironment set;
            set.variables[std::string(variable)] = value;
            EXPECT_FALSE(resolve_system_proxy(set, kSetByHand)) << variable << "=" << value;
        }
    }
}

TEST(ProxySettings, the_log_names_the_system_proxy_without_credentials) {
    FakeEnvironment env;
    EXPECT_EQ(system_proxy_text(*resolve_system_proxy(env, kSetByHand)),
              "system proxy: http=proxy.corp:8080;https=proxy.corp:8443, bypass: <local>;*.corp");
    platform::SystemProxyConfig automatic{.auto_detect = true,
                                          .auto_config_url = "http://user:secret@wpad/proxy.pac",
                                          .proxy = "http://user:secret@proxy.corp:8080 socks=s"};
    auto proxy = resolve_system_proxy(env, automatic);
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->resolve_auto);
    EXPECT_EQ(system_proxy_text(*proxy),
              "system proxy: automatic detection, script http://…@wpad/proxy.pac, "
              "http://…@proxy.corp:8080 socks=s");
}

}  // namespace
}  // namespace brenmoor::app
