#pragma once

#include <string>
#include <string_view>

namespace brenmoor::updater {

// A proxy list and a bypass list in the form Windows keeps them for the user and its
// automatic configuration answers with.
struct ProxyLists {
    // Entries separated by ";" or white space: "proxy:8080" for every scheme, or per scheme
    // "http=p1:80;https=p2:443;socks=s:1080"; each with or without a scheme of its own.
    std::string proxy;
    // Host patterns separated by ";", "," or white space, any case: "<local>" (a host name
    // without a dot), "*" wildcards ("*.corp.example", "10.*"), "<-loopback>".
    std::string bypass;
};

// Loopback (localhost, 127.0.0.0/8, ::1) goes direct, as on Windows, unless the bypass list
// holds "<-loopback>".
bool loopback_goes_direct(std::string_view bypass, std::string_view url);

// The proxy that libcurl takes for `url` under the lists: empty for direct, else a URL with
// scheme and port, "http://p1:80" or "socks4://s:1080". As Windows does: an https URL takes
// the https= entry and an http URL the http= entry, then an entry for every scheme, then
// socks=; an https URL never takes the http= entry. A socks= entry without a scheme is SOCKS4,
// the only version Windows speaks there. Of several proxies for a scheme the first counts.
std::string choose_proxy(const ProxyLists& lists, std::string_view url);

}  // namespace brenmoor::updater
