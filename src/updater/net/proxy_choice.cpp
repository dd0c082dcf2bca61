#include "updater/net/proxy_choice.hpp"

#include <algorithm>

#include "metadata/unicode_text.hpp"

namespace brenmoor::updater {
namespace {

// "http://host:port" of a URL, in lower case: what automatic configuration is asked about.
std::string origin_of(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::string origin(url.substr(0, std::min(url.find_first_of("/?#", start), url.size())));
    std::transform(origin.begin(), origin.end(), origin.begin(), metadata::ascii_lower);
    return origin;
}

}  // namespace

std::string ProxyChoice::proxy_for(std::string_view url) {
    if (!proxy_->automatic() || !proxy_->resolve_auto)
        return choose_proxy(proxy_->lists, url);
    if (loopback_goes_direct(proxy_->lists.bypass, url))
        return {};
    const std::string origin = origin_of(url);
    // Held while asking: the workers that start together wait for one answer, not ask eight
    // times.
    std::lock_guard guard(mutex_);
    if (auto known = answers_.find(origin); known != answers_.end())
        return known->second;
    std::string choice;
    std::string note = "system proxy: automatic configuration ";
    if (auto answer = proxy_->resolve_auto(std::string(url))) {
        choice = choose_proxy(*answer, url);
        note += "gives " + (choice.empty() ? std::string("a direct connection") : choice) +
                " for " + origin;
    } else {
        choice = choose_proxy(proxy_->lists, url);
        note += "failed for " + origin + " (" + answer.error().message + "); " +
                (choice.empty() ? std::string("connecting directly")
                                : "using the proxy set by hand, " + choice);
    }
    answers_.emplace(origin, choice);
    if (note_)
        note_(note);
    return choice;
}

}  // namespace brenmoor::updater
