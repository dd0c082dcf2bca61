#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/net/base_url.hpp"

namespace brenmoor::updater {
namespace {

TEST(BaseUrl, trailing_slashes_become_exactly_one) {
    for (const char* text :
         {"https://updates.example/launcher", "https://updates.example/launcher/",
          "https://updates.example/launcher///"}) {
        SCOPED_TRACE(text);
        auto base = normalize_base_url(text);
        ASSERT_TRUE(base) << base.error().message;
        EXPECT_EQ(*base, "https://updates.example/launcher/");
        EXPECT_EQ(*manifest_url(*base, "windows-x86_64"),
                  "https://updates.example/launcher/v1/windows-x86_64/manifest.json");
    }
    EXPECT_EQ(*normalize_base_url("https://updates.example"), "https://updates.example/");
    EXPECT_EQ(*normalize_base_url("http://127.0.0.1:8080//"), "http://127.0.0.1:8080/");
}

TEST(BaseUrl, settings_the_launcher_cannot_use_are_invalid) {
    for (const char* text : {
             "ftp://updates.example/",
             "file:///srv/updates",
             "gopher2://updates.example/",
             "https://user@updates.example/",
             "https://user:secret@updates.example/",
             "https://:secret@updates.example/",
             "https://updates.example/?",
             "https://updates.example?",
             "https://updates.example/#",
             "https://updates.example/launcher?channel=beta",
             "https://updates.example/launcher#top",
         }) {
        SCOPED_TRACE(text);
        auto base = normalize_base_url(text);
        ASSERT_FALSE(base);
        EXPECT_EQ(base.error().message, kInvalidBaseUrlMessage);
    }
}

TEST(BaseUrl, texts_that_do_not_parse_fail_with_the_parser_message) {
    struct Case {
        const char* text;
        CURLUcode code;
    };
    for (auto [text, code] : std::vector<Case>{
             {"updates.example/updates", CURLUE_BAD_SCHEME},
             {"", CURLUE_BAD_SCHEME},
             {" https://updates.example/", CURLUE_BAD_SCHEME},
             {"https://updates.example:99999/", CURLUE_BAD_PORT_NUMBER},
             {"https://", CURLUE_NO_HOST},
         }) {
        SCOPED_TRACE(text);
        auto base = normalize_base_url(text);
        ASSERT_FALSE(base);
        EXPECT_EQ(base.error().message, curl_url_strerror(code));
    }
}

TEST(BaseUrl, references_resolve_below_the_base) {
    const std::string base = "http://127.0.0.1:8080/mirror/";
    EXPECT_EQ(*resolve_url(base, "objects/0a1b"), "http://127.0.0.1:8080/mirror/objects/0a1b");
    EXPECT_EQ(*resolve_url(base, "packages/0a1b.zip"),
              "http://127.0.0.1:8080/mirror/packages/0a1b.zip");
}

}  // namespace
}  // namespace brenmoor::updater
