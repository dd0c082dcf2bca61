#include "updater/net/base_url.hpp"

#include <optional>

#include "updater/net/curl_handle.hpp"

namespace brenmoor::updater {
namespace {

Error url_error(CURLUcode code) {
    return Error{curl_url_strerror(code)};
}

// The part's text, or nothing when the URL has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK)
        return std::nullopt;
    UniqueCurlString text(raw);
    return std::string(raw);
}

Result<UniqueCurlUrl> parse(const std::string& text, unsigned flags) {
    UniqueCurlUrl url(curl_url());
    if (!url)
        return fail(url_error(CURLUE_OUT_OF_MEMORY));
    if (auto rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags); rc != CURLUE_OK) {
        return fail(url_error(rc));
    }
    return url;
}

Result<std::string> whole_url(CURLU* url) {
    char* raw = nullptr;
    if (auto rc = curl_url_get(url, CURLUPART_URL, &raw, 0); rc != CURLUE_OK) {
        return fail(url_error(rc));
    }
    UniqueCurlString text(raw);
    return std::string(raw);
}

}  // namespace

Result<std::string> normalize_base_url(std::string_view configured) {
    std::string text(configured);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    text.push_back('/');

    // Any scheme parses here so that a foreign one is refused as an invalid setting below; no
    // scheme is ever guessed, so a text without one fails in the parser.
    auto url = parse(text, CURLU_NON_SUPPORT_SCHEME);
    if (!url)
        return fail(url.error());

    auto scheme = url_part(url->get(), CURLUPART_SCHEME);
    auto host = url_part(url->get(), CURLUPART_HOST);
    auto user = url_part(url->get(), CURLUPART_USER);
    // The parser drops an empty query or fragment from what it reports, so the separators in
    // the text decide too.
    bool has_query = url_part(url->get(), CURLUPART_QUERY) || text.find('?') != std::string::npos;
    bool has_fragment =
        url_part(url->get(), CURLUPART_FRAGMENT) || text.find('#') != std::string::npos;
    bool valid = (scheme == "http" || scheme == "https") && host && !host->empty() &&
                 (!user || user->empty()) && !url_part(url->get(), CURLUPART_PASSWORD) &&
                 !has_query && !has_fragment;
    if (!valid)
        return fail(std::string(kInvalidBaseUrlMessage));
    return whole_url(url->get());
}

Result<std::string> resolve_url(std::string_view base_url, std::string_view reference) {
    auto url = parse(std::string(base_url), 0);
    if (!url)
        return fail(url.error());
    std::string relative(reference);
    if (auto rc = curl_url_set(url->get(), CURLUPART_URL, relative.c_str(), 0); rc != CURLUE_OK) {
        return fail(url_error(rc));
    }
    return whole_url(url->get());
}

Result<std::string> manifest_url(std::string_view base_url, std::string_view platform_key) {
    return resolve_url(base_url, "v1/" + std::string(platform_key) + "/manifest.json");
}

}  // namespace brenmoor::updater
