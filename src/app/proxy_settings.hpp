#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "platform/system_proxy.hpp"
#include "updater/net/proxy_choice.hpp"

namespace brenmoor::app {

// The proxy variables libcurl reads. On Windows the environment ignores case, so there
// http_proxy is HTTP_PROXY too.
inline constexpr std::array<std::string_view, 7> kProxyVariables{
    "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

// How long automatic proxy configuration may take for one host before the run goes on
// without it.
inline constexpr std::chrono::seconds kAutoProxyTimeout{5};

// The system's proxy settings for a run's transfers, when the system has any and none of the
// proxy variables is set (even empty): a variable is the user's word for this process, so
// libcurl keeps reading them.
std::shared_ptr<const updater::SystemProxy> resolve_system_proxy(
    const SettingsEnvironment& env, const std::optional<platform::SystemProxyConfig>& system);

// For the log, without credentials: "system proxy: proxy.corp:8080, bypass: <local>;*.corp",
// with "automatic detection" and "script URL" before the lists where they are set.
std::string system_proxy_text(const updater::SystemProxy& proxy);

}  // namespace brenmoor::app
