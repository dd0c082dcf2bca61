#pragma once

#include <curl/curl.h>

#include <memory>

namespace brenmoor::updater {

// Sole owners of libcurl's handles.
struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

using UniqueCurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using UniqueCurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using UniqueCurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;
using UniqueCurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using UniqueCurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using UniqueCurlString = std::unique_ptr<char, CurlStringDeleter>;

}  // namespace brenmoor::updater
