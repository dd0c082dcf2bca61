#include "updater/net/proxy_rules.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "metadata/unicode_text.hpp"
#include "updater/net/curl_handle.hpp"

namespace brenmoor::updater {
namespace {

std::string lowered(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), metadata::ascii_lower);
    return lower;
}

// The pieces of a list, split at any of `separators`; empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = std::min(list.find_first_of(separators, start), list.size());
        if (end > start)
            found.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

constexpr std::string_view kListSeparators = "; \t\r\n";
constexpr std::string_view kBypassSeparators = ";, \t\r\n";

struct Target {
    std::string scheme;
    std::string host;  // lower case; an IPv6 address without its brackets
};

std::optional<Target> target_of(std::string_view url) {
    UniqueCurlUrl handle(curl_url());
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK)
            return std::nullopt;
        UniqueCurlString owned(raw);
        return lowered(raw);
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (!scheme || !host)
        return std::nullopt;
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    return Target{std::move(*scheme), std::move(*host)};
}

bool is_loopback(std::string_view host) {
    if (host == "localhost" || host == "::1")
        return true;
    // 127.0.0.0/8, written as four decimal parts (libcurl writes every IPv4 form so).
    auto parts = pieces(host, ".");
    return parts.size() == 4 && parts[0] == "127" &&
           std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
               return part.size() <= 3 &&
                      part.find_first_not_of("0123456789") == std::string_view::npos;
           });
}

// A pattern with "*" standing for any run of characters, the whole host matched.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool bypassed(std::string_view bypass, std::string_view host) {
    for (std::string_view entry : pieces(bypass, kBypassSeparators)) {
        const std::string pattern = lowered(entry);
        if (pattern == "<local>") {
            if (host.find_first_of(".:") == std::string_view::npos)
                return true;
        } else if (wildcard_match(pattern.front() == '.' ? '*' + pattern : pattern, host)) {
            return true;
        }
    }
    return false;
}

// An entry's proxy as libcurl takes it: with a scheme (SOCKS4 for a socks= entry without one,
// else HTTP) and a port (libcurl would assume 1080 for any scheme).
std::string proxy_url(std::string_view key, std::string_view value) {
    std::string scheme = key == "socks" ? "socks4" : "http";
    if (const std::size_t end = value.find("://"); end != std::string_view::npos) {
        scheme = lowered(value.substr(0, end));
        value.remove_prefix(end + 3);
    }
    value = value.substr(0, std::min(value.find('/'), value.size()));
    std::string url = scheme + "://" + std::string(value);
    const std::size_t bracket = value.rfind(']');
    const std::string_view after_host =
        bracket == std::string_view::npos ? value : value.substr(bracket + 1);
    if (after_host.find(':') == std::string_view::npos)
        url += scheme == "http" ? ":80" : scheme == "https" ? ":443" : ":1080";
    return url;
}

}  // namespace

bool loopback_goes_direct(std::string_view bypass, std::string_view url) {
    auto target = target_of(url);
    if (!target || !is_loopback(target->host))
        return false;
    for (std::string_view entry : pieces(bypass, kBypassSeparators)) {
        if (lowered(entry) == "<-loopback>")
            return false;
    }
    return true;
}

std::string choose_proxy(const ProxyLists& lists, std::string_view url) {
    auto target = target_of(url);
    if (!target || loopback_goes_direct(lists.bypass, url) || bypassed(lists.bypass, target->host))
        return {};
    // The first entry of each kind: the URL's own scheme, every scheme (no key), socks.
    std::optional<std::string> own, every, socks;
    for (std::string_view entry : pieces(lists.proxy, kListSeparators)) {
        const std::size_t equals = entry.find('=');
        const bool keyed = equals != std::string_view::npos && equals < entry.find("://");
        const std::string key = keyed ? lowered(entry.substr(0, equals)) : std::string();
        const std::string_view value = keyed ? entry.substr(equals + 1) : entry;
        if (value.empty() || (keyed && key != target->scheme && key != "socks"))
            continue;
        std::optional<std::string>& slot = !keyed ? every : key == "socks" ? socks : own;
        if (!slot)
            slot = proxy_url(key, value);
    }
    return own ? *own : every ? *every : socks ? *socks : std::string();
}

}  // namespace brenmoor::updater
