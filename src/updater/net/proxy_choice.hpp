#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "updater/net/proxy_rules.hpp"

namespace brenmoor::updater {

// The system's proxy settings as a run applies them.
struct SystemProxy {
    ProxyLists lists;  // set by hand
    bool auto_detect = false;
    std::string auto_config_url;
    // Asks automatic configuration (detection, or the script) for one URL; set whenever
    // auto_detect or auto_config_url is.
    std::function<Result<ProxyLists>(const std::string& url)> resolve_auto;

    bool automatic() const { return auto_detect || !auto_config_url.empty(); }
};

// Each transfer's proxy under the system's settings. Automatic configuration is asked once
// for each scheme, host and port of a run (and never for loopback), and a failed answer
// falls back to the lists set by hand, which may mean a direct connection. Download workers
// ask at the same time.
class ProxyChoice {
  public:
    explicit ProxyChoice(std::shared_ptr<const SystemProxy> proxy) : proxy_(std::move(proxy)) {}

    // Hears, for the support log, what automatic configuration answered for each host.
    void on_note(std::function<void(std::string_view)> note) { note_ = std::move(note); }

    // The proxy libcurl takes for `url`: empty for a direct connection.
    std::string proxy_for(std::string_view url);

  private:
    std::shared_ptr<const SystemProxy> proxy_;
    std::function<void(std::string_view)> note_;
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> answers_;  // by origin
};

}  // namespace brenmoor::updater
