#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "updater/net/proxy_choice.hpp"
#include "updater/net/proxy_rules.hpp"

namespace brenmoor::updater {
namespace {

TEST(ProxyRules, each_url_takes_the_proxy_windows_would_give_it) {
    struct Case {
        const char* proxy;
        const char* bypass;
        const char* url;
        const char* expected;  // empty: direct
    };
    const std::vector<Case> cases{
        // One proxy for every scheme, the port kept or made explicit.
        {"proxy:8080", "", "http://updates.example/v1/", "http://proxy:8080"},
        {"proxy:8080", "", "https://updates.example/", "http://proxy:8080"},
        {"proxy", "", "http://updates.example/", "http://proxy:80"},
        {"http://proxy.corp:3128/", "", "https://updates.example/", "http://proxy.corp:3128"},
        {"https://proxy.corp", "", "http://updates.example/", "https://proxy.corp:443"},
        {"[fd00::1]:3128", "", "http://updates.example/", "http://[fd00::1]:3128"},
        {"[fd00::1]", "", "http://updates.example/", "http://[fd00::1]:80"},
        // Per scheme: the URL's own entry; https never takes the http= one.
        {"http=p1:80;https=p2:443", "", "http://updates.example/", "http://p1:80"},
        {"http=p1:80;https=p2:443", "", "https://updates.example/", "http://p2:443"},
        {"HTTP=p1:80 HTTPS=p2:443", "", "HTTPS://updates.example/", "http://p2:443"},
        {"http=p1:80", "", "https://updates.example/", ""},
        {"ftp=f:21", "", "http://updates.example/", ""},
        {"http=p1:80;socks=s:1080", "", "https://updates.example/", "socks4://s:1080"},
        {"socks=s", "", "http://updates.example/", "socks4://s:1080"},
        {"socks=socks5h://s:9050", "", "http://updates.example/", "socks5h://s:9050"},
        {"https=p2:443;every:8000", "", "http://updates.example/", "http://every:8000"},
        {"p1:80;p2:80", "", "http://updates.example/", "http://p1:80"},
        {"http=;https=p2:443", "", "http://updates.example/", ""},
        {"", "", "http://updates.example/", ""},
        // Bypass: <local>, wildcards, any case, any of the separators.
        {"proxy:8080", "<local>", "http://tandril/", ""},
        {"proxy:8080", "<local>", "http://tandril.example/", "http://proxy:8080"},
        {"proxy:8080", "<LOCAL>", "http://[fd00::2]/", "http://proxy:8080"},
        {"proxy:8080", "*.corp.example", "http://cdn.corp.example/", ""},
        {"proxy:8080", "*.corp.example", "http://corp.example/", "http://proxy:8080"},
        {"proxy:8080", ".corp.example", "http://a.b.corp.example/", ""},
        {"proxy:8080", "10.*", "http://10.1.2.3:8000/", ""},
        {"proxy:8080", "10.*", "http://110.1.2.3/", "http://proxy:8080"},
        {"proxy:8080", "updates.example", "http://UPDATES.Example/", ""},
        {"proxy:8080", "updates.example", "http://www.updates.example/", "http://proxy:8080"},
        {"proxy:8080", "a.example, *.CORP;b.example", "http://x.corp/", ""},
        {"proxy:8080", "a.example\t*.corp b.example", "http://b.example/", ""},
        {"proxy:8080", "*", "http://updates.example/", ""},
        {"proxy:8080", "up*.exa*le", "http://updates.example/", ""},
        // Loopback goes direct whatever the list says, unless <-loopback> takes that away.
        {"proxy:8080", "", "http://127.0.0.1:8080/", ""},
        {"proxy:8080", "", "http://127.9.8.7/", ""},
        {"proxy:8080", "", "http://localhost/", ""},
        {"proxy:8080", "", "http://[::1]:81/", ""},
        {"proxy:8080", "<-loopback>", "http://127.0.0.1/", "http://proxy:8080"},
        {"proxy:8080", "<-loopback>;127.*", "http://127.0.0.1/", ""},
        {"proxy:8080", "", "http://128.0.0.1/", "http://proxy:8080"},
        // A URL that cannot be read goes direct, and fails there with its own error.
        {"proxy:8080", "", "not a url", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_proxy(ProxyLists{c.proxy, c.bypass}, c.url), c.expected)
            << "list \"" << c.proxy << "\", bypass \"" << c.bypass << "\", URL " << c.url;
    }
}

// Automatic configuration whose answers are scripted by host, recording what it is asked.
struct AutoConfiguration {
    std::shared_ptr<SystemProxy> proxy(std::string lists_proxy = "") {
        auto system = std::make_shared<SystemProxy>();
        system->lists.proxy = std::move(lists_proxy);
        system->auto_detect = true;
        system->resolve_auto = [this](const std::string& url) -> Result<ProxyLists> {
            asked.push_back(url);
            if (url.find("broken.example") != std::string::npos)
                return fail("automatic detection found no configuration script");
            return ProxyLists{"wpad-proxy:3128", "*.direct.example"};
        };
        return system;
    }
    std::vector<std::string> asked;
};

TEST(ProxyChoice, automatic_configuration_is_asked_once_per_host_and_falls_back_to_the_lists) {
    AutoConfiguration automatic;
    ProxyChoice choice(automatic.proxy("set-by-hand:8080"));
    std::vector<std::string> notes;
    choice.on_note([&](std::string_view note) { notes.emplace_back(note); });

    EXPECT_EQ(choice.proxy_for("http://updates.example/v1/a"), "http://wpad-proxy:3128");
    EXPECT_EQ(choice.proxy_for("http://UPDATES.example/objects/b"), "http://wpad-proxy:3128");
    EXPECT_EQ(choice.proxy_for("http://cdn.direct.example/c"), "");
    EXPECT_EQ(choice.proxy_for("http://broken.example/d"), "http://set-by-hand:8080");
    EXPECT_EQ(choice.proxy_for("http://broken.example/e"), "http://set-by-hand:8080");
    EXPECT_EQ(choice.proxy_for("http://127.0.0.1:8080/f"), "");
    EXPECT_EQ(automatic.asked,
              (std::vector<std::string>{"http://updates.example/v1/a",
                                        "http://cdn.direct.example/c", "http://broken.example/d"}));
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "system proxy: automatic configuration gives http://wpad-proxy:3128 for "
                         "http://updates.example",
                         "system proxy: automatic configuration gives a direct connection for "
                         "http://cdn.direct.example",
                         "system proxy: automatic configuration failed for http://broken.example "
                         "(automatic detection found no configuration script); using the proxy "
                         "set by hand, http://set-by-hand:8080"}));

    // Without lists set by hand, a failed answer connects directly.
    AutoConfiguration alone;
    ProxyChoice direct(alone.proxy());
    direct.on_note([&](std::string_view note) { notes.emplace_back(note); });
    EXPECT_EQ(direct.proxy_for("http://broken.example/"), "");
    EXPECT_TRUE(notes.back().ends_with("; connecting directly")) << notes.back();
}

}  // namespace
}  // namespace brenmoor::updater
