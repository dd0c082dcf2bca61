#include "app/proxy_settings.hpp"

#include <algorithm>

#include "app/support_log.hpp"

namespace brenmoor::app {
namespace {

// Each entry of a proxy list without the credentials its URL might carry.
std::string list_without_credentials(std::string_view list) {
    std::string text;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = std::min(list.find_first_of("; \t", start), list.size());
        std::string_view entry = list.substr(start, end - start);
        const std::size_t equals = entry.find('=');
        const std::size_t value = equals == std::string_view::npos ? 0 : equals + 1;
        text += std::string(entry.substr(0, value)) + without_credentials(entry.substr(value));
        if (end < list.size())
            text += list[end];
        start = end + 1;
    }
    return text;
}

}  // namespace

std::shared_ptr<const updater::SystemProxy> resolve_system_proxy(
    const SettingsEnvironment& env, const std::optional<platform::SystemProxyConfig>& system) {
    if (!system ||
        std::any_of(kProxyVariables.begin(), kProxyVariables.end(),
                    [&](std::string_view name) { return env.variable(name).has_value(); }))
        return nullptr;
    auto proxy = std::make_shared<updater::SystemProxy>();
    proxy->lists = updater::ProxyLists{system->proxy, system->bypass};
    proxy->auto_detect = system->auto_detect;
    proxy->auto_config_url = system->auto_config_url;
    if (proxy->automatic()) {
        proxy->resolve_auto = [config =
                                   *system](const std::string& url) -> Result<updater::ProxyLists> {
            auto answer = platform::auto_proxy_for_url(config, url, kAutoProxyTimeout);
            if (!answer)
                return fail(answer.error());
            return updater::ProxyLists{std::move(answer->proxy), std::move(answer->bypass)};
        };
    }
    return proxy;
}

std::string system_proxy_text(const updater::SystemProxy& proxy) {
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (proxy.auto_detect)
        add("automatic detection");
    if (!proxy.auto_config_url.empty())
        add("script " + without_credentials(proxy.auto_config_url));
    if (!proxy.lists.proxy.empty())
        add(list_without_credentials(proxy.lists.proxy));
    if (!proxy.lists.bypass.empty())
        add("bypass: " + proxy.lists.bypass);
    return "system proxy: " + text;
}

}  // namespace brenmoor::app
