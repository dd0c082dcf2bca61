#include "platform/system_proxy.hpp"

#include <windows.h>
// Needs the types of windows.h.
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

// The UTF-8 form of a string WinHTTP allocated, which is freed here; empty for none.
std::string taken(LPWSTR text) {
    if (text == nullptr)
        return {};
    std::string utf8 = narrow(text);
    ::GlobalFree(text);
    return utf8;
}

struct InternetDeleter {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetDeleter>;

// WinHTTP's own errors, which the system's message table does not describe.
Error auto_proxy_error(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_AUTODETECTION_FAILED:
            return Error{"automatic detection found no configuration script"};
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
            return Error{"the configuration script could not be downloaded"};
        case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
            return Error{"the configuration script failed"};
        case ERROR_WINHTTP_TIMEOUT:
            return Error{"the configuration script took too long to arrive"};
        default:
            if (error >= WINHTTP_ERROR_BASE && error <= WINHTTP_ERROR_LAST)
                return Error{"WinHTTP error " + std::to_string(error)};
            return win32_error(error);
    }
}

Result<AutoProxyAnswer> ask(const SystemProxyConfig& config, const std::string& url,
                            std::chrono::milliseconds timeout) {
    UniqueInternet session(::WinHttpOpen(L"BrenmoorGarden-Launcher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return fail(win32_error(::GetLastError()));
    const int limit = static_cast<int>(timeout.count());
    ::WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (config.auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    const std::wstring script = widen(config.auto_config_url);
    if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    // A script on an intranet server may ask for the user's logon, as browsers give it.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session.get(), widen(url).c_str(), &options, &info))
        return fail(auto_proxy_error(::GetLastError()));
    AutoProxyAnswer answer{taken(info.lpszProxy), taken(info.lpszProxyBypass)};
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        answer = AutoProxyAnswer{};
    return answer;
}

}  // namespace

std::optional<SystemProxyConfig> system_proxy_config() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings))
        return std::nullopt;
    // Braces evaluate in order, and each string is freed as it is taken.
    SystemProxyConfig config{settings.fAutoDetect != FALSE, taken(settings.lpszAutoConfigUrl),
                             taken(settings.lpszProxy), taken(settings.lpszProxyBypass)};
    if (!config.auto_detect && config.auto_config_url.empty() && config.proxy.empty())
        return std::nullopt;
    return config;
}

Result<AutoProxyAnswer> auto_proxy_for_url(const SystemProxyConfig& config, const std::string& url,
                                           std::chrono::milliseconds timeout) {
    // Detection may wait on DHCP and DNS far longer than WinHTTP's time-outs say: the question
    // goes to a thread of its own, which is left to finish alone when the time is up.
    struct Pending {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Result<AutoProxyAnswer>> answer;
    };
    auto pending = std::make_shared<Pending>();
    std::thread([pending, config, url, timeout] {
        auto answer = ask(config, url, timeout);
        std::lock_guard guard(pending->mutex);
        pending->answer = std::move(answer);
        pending->answered.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->answered.wait_for(lock, timeout, [&] { return pending->answer.has_value(); }))
        return fail("no answer within " + std::to_string(timeout.count() / 1000) + " s");
    return std::move(*pending->answer);
}

}  // namespace brenmoor::platform
