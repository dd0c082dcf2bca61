#include "platform/system_proxy.hpp"

namespace brenmoor::platform {

std::optional<SystemProxyConfig> system_proxy_config() {
    return std::nullopt;
}

Result<AutoProxyAnswer> auto_proxy_for_url(const SystemProxyConfig&, const std::string&,
                                           std::chrono::milliseconds) {
    return fail("this system has no automatic proxy configuration");
}

}  // namespace brenmoor::platform
