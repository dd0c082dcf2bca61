#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace brenmoor::platform {

// The current user's proxy settings as the system keeps them (on Windows: Settings > Network >
// Proxy, or "Internet Options").
struct SystemProxyConfig {
    bool auto_detect = false;       // find a configuration script on the network (WPAD)
    std::string auto_config_url{};  // a configuration script (PAC) to use
    std::string proxy{};            // the proxy list set by hand: "proxy:8080", "http=p1:80;…"
    std::string bypass{};           // hosts that go direct: "<local>;*.corp.example"
};

// Nothing when the user has no proxy set. Linux has no such setting: there users set the
// proxy variables, which libcurl reads itself.
std::optional<SystemProxyConfig> system_proxy_config();

// What automatic configuration (detection, or the script) answers for one URL: a proxy list
// and a bypass list in the form of the ones set by hand, both empty for a direct connection.
// Gives up once `timeout` has passed, whatever the network is doing meanwhile.
struct AutoProxyAnswer {
    std::string proxy;
    std::string bypass;
};
Result<AutoProxyAnswer> auto_proxy_for_url(const SystemProxyConfig& config, const std::string& url,
                                           std::chrono::milliseconds timeout);

}  // namespace brenmoor::platform
