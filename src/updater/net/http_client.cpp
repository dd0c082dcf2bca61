#include "updater/net/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "platform/profile.hpp"
#include "platform/version.hpp"
#include "updater/net/curl_handle.hpp"
#include "updater/net/failure.hpp"
#include "updater/net/proxy_choice.hpp"
#include "updater/net/retry_after.hpp"
#include "updater/net/token_bucket.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {
namespace {

constexpr long kMaxRedirects = 10;
// The handles share one connection cache, which libcurl trims to this many after each
// request (5 by default); it must hold a connection for each of the up to 8 download
// workers, or they close and reopen connections all the time.
constexpr long kMaxCachedConnections = 16;

// Built once: every request of every run sends the same text.
const std::string kUserAgentText = user_agent();

// The class of a transport failure, from libcurl's code rather than its English text. A
// secure connection cut while it was set up (CURLE_SSL_CONNECT_ERROR) may succeed again; one
// refused for its certificate or cipher will not.
FailureClass transport_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return FailureClass::server_unreachable;
        case CURLE_SSL_CONNECT_ERROR:
            return FailureClass::secure_connection;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return FailureClass::secure_refused;
        case CURLE_OPERATION_TIMEDOUT:
            return FailureClass::server_timeout;
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return FailureClass::connection_cut;
        default:
            // Whatever else the transfer met (a redirect to another scheme, too many redirects,
            // a malformed header, an HTTP/0.9 answer) is an answer that cannot be used.
            return FailureClass::bad_response;
    }
}

Error status_error(int status, const std::string& url,
                   std::optional<std::chrono::seconds> retry_after) {
    FailureDetail detail(FailureClass::server_status);
    detail.http_status = status;
    detail.retry_after = retry_after;
    return with_failure(Error{"HTTP status " + std::to_string(status) + " for " + url},
                        std::move(detail));
}

class CurlResponseHead final : public ResponseHead {
  public:
    CurlResponseHead(CURL* easy, int status) : easy_(easy), status_(status) {}
    int status() const override { return status_; }
    std::vector<std::string> header(const std::string& name) const override;

  private:
    CURL* easy_;
    int status_;
};

// The wait asked by the response's first Retry-After header, if it has a readable one.
std::optional<std::chrono::seconds> retry_after_of(CURL* easy) {
    curl_header* found = nullptr;
    if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &found) != CURLHE_OK)
        return std::nullopt;
    return parse_retry_after(found->value, platform::WallClock::now());
}

using platform::Clock;

// The longest a transfer waits for the network before it looks at its stall limit again.
constexpr int kPollMilliseconds = 1000;
// A quiet spell lets this much of a second's budget through at once.
constexpr std::uint64_t kRateBurstDivisor = 10;

std::string seconds_or_milliseconds(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " seconds";
    return std::to_string(limit.count()) + " milliseconds";
}

std::string stalled_text(std::chrono::milliseconds limit) {
    return "Connection stalled: no data for " + seconds_or_milliseconds(limit);
}

std::string too_slow_text(std::uint64_t bytes, std::chrono::milliseconds window,
                          std::uint64_t minimum) {
    return "Transfer too slow: " + std::to_string(bytes) + " bytes in " +
           seconds_or_milliseconds(window) + ", below the minimum of " + std::to_string(minimum) +
           " bytes per second";
}

std::string unanswered_text(std::chrono::milliseconds limit) {
    return "No answer from the server within " + seconds_or_milliseconds(limit);
}

// The state of one request while libcurl runs it.
class Exchange {
  public:
    Exchange(CURL* easy, ResponseHandler& handler, const ClientSettings& settings,
             const HttpRequest& request, TokenBucket* bucket)
        : easy_(easy),
          handler_(handler),
          stall_limit_(settings.stall_limit),
          first_byte_limit_(request.first_byte_timeout),
          min_rate_(request.rate_limited ? settings.min_rate : 0),
          min_rate_window_(settings.min_rate_window),
          bucket_(bucket),
          stop_request_(request.stop) {}

    static size_t on_write(char* data, size_t, size_t count, void* self) {
        return static_cast<Exchange*>(self)->write({data, count}) ? count : 0;
    }

    // Non-zero ends the request.
    static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
        return static_cast<Exchange*>(self)->wait(received) ? 0 : 1;
    }

    // After curl_easy_perform: the handler's own error first, then the transport's.
    Status finish(CURLcode code, const char* error_buffer) {
        if (stop_)
            return fail(std::move(*stop_));
        if (code != CURLE_OK && stop_request_.stop_requested())
            return cancelled();
        if (code != CURLE_OK) {
            Error error{*error_buffer != '\0' ? error_buffer : curl_easy_strerror(code)};
            return fail(with_failure(std::move(error), transport_failure(code)));
        }
        if (!head_delivered_)
            return deliver_head();
        return {};
    }

  private:
    bool write(std::span<const char> chunk) {
        Status status = head_delivered_ ? Status{} : deliver_head();
        if (status)
            status = handler_.on_body(chunk);
        if (status && bucket_)
            status = hold_to_rate(chunk.size());
        if (!status)
            stop_ = std::move(status.error());
        return status.has_value();
    }

    // Not reading stalls the sender through the connection's own flow control; a stop
    // request ends the wait.
    Status hold_to_rate(std::size_t bytes) {
        const auto hold = bucket_->take(bytes);
        if (!wait_unless_stopped(hold, stop_request_))
            return cancelled();
        // The wait is not silence from the server, nor its slowness.
        last_byte_ = Clock::now();
        if (hold.count() > 0)
            window_start_.reset();
        return {};
    }

    // Whether the body's average rate over the window that just ended fell below the minimum;
    // the first window starts at the first byte.
    bool too_slow(curl_off_t received, Clock::time_point now) {
        if (min_rate_ == 0 || received <= 0)
            return false;
        if (!window_start_) {
            window_start_ = now;
            window_received_ = received;
            return false;
        }
        const auto spent = now - *window_start_;
        if (spent < min_rate_window_)
            return false;
        const auto got = static_cast<std::uint64_t>(received - window_received_);
        const double seconds = std::chrono::duration<double>(spent).count();
        if (static_cast<double>(got) < static_cast<double>(min_rate_) * seconds) {
            stop_ = with_failure(Error{too_slow_text(got, min_rate_window_, min_rate_)},
                                 FailureClass::server_timeout);
            return true;
        }
        window_start_ = now;
        window_received_ = received;
        return false;
    }

    bool wait(curl_off_t received) {
        if (stop_)
            return false;
        // libcurl's own low-speed check averages over seconds, so a burst before a stall would
        // hide it for that long; the limit counts from the request or from the last byte.
        auto now = Clock::now();
        if (first_byte_limit_.count() > 0 && !answered(received) &&
            now - started_ >= first_byte_limit_) {
            stop_ = with_failure(Error{unanswered_text(first_byte_limit_)},
                                 FailureClass::server_timeout);
            return false;
        }
        if (received != received_) {
            received_ = received;
            last_byte_ = now;
        } else if (now - last_byte_ >= stall_limit_) {
            stop_ = with_failure(Error{stalled_text(stall_limit_)}, FailureClass::server_timeout);
            return false;
        }
        if (too_slow(received, now))
            return false;
        if (stop_request_.stop_requested()) {
            stop_ = cancelled().error();
            return false;
        }
        return true;
    }

    // A status line or a byte of the body has come.
    bool answered(curl_off_t received) {
        if (answered_ || received > 0)
            return answered_ = true;
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        return answered_ = status != 0;
    }

    Status deliver_head() {
        head_delivered_ = true;
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400 && status <= 599) {
            char* url = nullptr;
            curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
            return fail(
                status_error(static_cast<int>(status), url ? url : "", retry_after_of(easy_)));
        }
        return handler_.on_head(CurlResponseHead(easy_, static_cast<int>(status)));
    }

    CURL* easy_;
    ResponseHandler& handler_;
    std::chrono::milliseconds stall_limit_;
    std::chrono::milliseconds first_byte_limit_;
    std::uint64_t min_rate_;
    std::chrono::milliseconds min_rate_window_;
    std::optional<Clock::time_point> window_start_;
    curl_off_t window_received_ = 0;
    TokenBucket* bucket_;
    const Clock::time_point started_ = Clock::now();
    Clock::time_point last_byte_ = started_;
    bool answered_ = false;
    curl_off_t received_ = 0;
    bool head_delivered_ = false;
    std::stop_token stop_request_;
    std::optional<Error> stop_;  // the error that ended the request from this side
};

// Runs one request on the handle's own multi handle, so that a stop request wakes the wait
// for the network at once (libcurl's easy interface would wait out its one-second poll).
CURLcode perform(CURL* easy, CURLM* multi, std::stop_token stop) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    CURLcode code = CURLE_OK;
    int running = 1;
    for (;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0)
            break;
        if (stop.stop_requested()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE)
                code = message->data.result;
        }
    }
    curl_multi_remove_handle(multi, easy);
    return code;
}

bool is_https(std::string_view url) {
    constexpr std::string_view kScheme = "https:";
    return url.size() >= kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// Sets every option of a request on a freshly reset handle; false when one is refused.
bool configure(CURL* easy, const ClientSettings& settings, const std::string& ca_file,
               const HttpRequest& request, const std::optional<std::string>& proxy,
               curl_slist* headers, CURLSH* share, Exchange& exchange, char* error_buffer) {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on TLS stays on it: one plain-http hop would let anyone on the
    // way swap what is served.
    set(CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_USERAGENT, kUserAgentText.c_str());
    set(CURLOPT_HTTPHEADER, headers);
    // No Accept-Encoding is sent and nothing is decoded: byte counts stay those of the file.
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty())
        set(CURLOPT_CAINFO, ca_file.c_str());
    // Empty is a direct connection. Redirects keep the first URL's choice.
    if (proxy)
        set(CURLOPT_PROXY, proxy->c_str());
    set(CURLOPT_SHARE, share);
    set(CURLOPT_MAXCONNECTS, kMaxCachedConnections);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_BUFFERSIZE, static_cast<long>(platform::kChunkSize));
    // The stall limit holds for connecting too; the exchange watches the rest.
    auto connect_limit = settings.stall_limit;
    if (request.first_byte_timeout.count() > 0)
        connect_limit = std::min(connect_limit, request.first_byte_timeout);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.overall_timeout.count()));
    set(CURLOPT_WRITEFUNCTION, &Exchange::on_write);
    set(CURLOPT_WRITEDATA, &exchange);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
    set(CURLOPT_XFERINFODATA, &exchange);
    set(CURLOPT_ERRORBUFFER, error_buffer);
    return ok;
}

std::vector<std::string> CurlResponseHead::header(const std::string& name) const {
    std::vector<std::string> values;
    curl_header* found = nullptr;
    for (size_t index = 0;; ++index) {
        if (curl_easy_header(easy_, name.c_str(), index, CURLH_HEADER, -1, &found) != CURLHE_OK) {
            break;
        }
        values.emplace_back(found->value);
        if (index + 1 >= found->amount)
            break;
    }
    return values;
}

}  // namespace

std::string user_agent() {
    return std::string(kUserAgentProduct) + '/' + std::string(platform::kVersion) + " (" +
           std::string(platform::kProfile.key) + ')';
}

// One request's libcurl handles, reused from request to request.
struct Transfer {
    UniqueCurlEasy easy;
    UniqueCurlMulti multi;
};

// Connections, DNS answers and TLS sessions shared by every request, and the transfers that
// wait between requests.
struct HttpClient::Shared {
    // Locking for the share handle; one lock per kind of shared data.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->share_locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->share_locks[data].unlock();
    }

    Result<Transfer> borrow() {
        {
            std::lock_guard guard(idle_mutex);
            if (!idle.empty()) {
                Transfer transfer = std::move(idle.back());
                idle.pop_back();
                return transfer;
            }
        }
        Transfer transfer{UniqueCurlEasy(curl_easy_init()), UniqueCurlMulti(curl_multi_init())};
        if (!transfer.easy || !transfer.multi)
            return fail(curl_easy_strerror(CURLE_FAILED_INIT));
        // The shared cache is trimmed to the limit of the multi handle a transfer returns its
        // connection through, which is four per easy handle unless set: with every worker's
        // connection in it, each return would close another worker's.
        if (curl_multi_setopt(transfer.multi.get(), CURLMOPT_MAXCONNECTS, kMaxCachedConnections) !=
            CURLM_OK)
            return fail(curl_easy_strerror(CURLE_FAILED_INIT));
        return transfer;
    }

    void give_back(Transfer transfer) {
        std::lock_guard guard(idle_mutex);
        idle.push_back(std::move(transfer));
    }

    std::mutex share_locks[CURL_LOCK_DATA_LAST];
    UniqueCurlShare share;
    std::mutex idle_mutex;
    std::vector<Transfer> idle;           // released before the share handle they point to
    std::string ca_file;                  // empty: the system's root certificates
    std::unique_ptr<TokenBucket> bucket;  // the max_rate budget, when there is one
    std::unique_ptr<ProxyChoice> proxy;   // the system's proxy settings, when they apply
};

HttpClient::HttpClient(ClientSettings settings, std::unique_ptr<Shared> shared)
    : settings_(settings), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

void HttpClient::on_note(std::function<void(std::string_view)> note) {
    if (shared_->proxy)
        shared_->proxy->on_note(std::move(note));
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(ClientSettings settings,
                                                       std::string ca_file) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK)
        return fail(curl_easy_strerror(global));

    auto shared = std::make_unique<Shared>();
    shared->ca_file = std::move(ca_file);
    if (settings.system_proxy)
        shared->proxy = std::make_unique<ProxyChoice>(settings.system_proxy);
    if (settings.max_rate > 0) {
        shared->bucket = std::make_unique<TokenBucket>(
            settings.max_rate,
            std::max<std::uint64_t>(settings.max_rate / kRateBurstDivisor, platform::kChunkSize));
    }
    shared->share.reset(curl_share_init());
    CURLSH* share = shared->share.get();
    if (!share)
        return fail(curl_share_strerror(CURLSHE_NOMEM));
    // The shared state owns the share handle, so the handle may point back at it.
    CURLSHcode rc = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    if (rc == CURLSHE_OK)
        rc = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    if (rc == CURLSHE_OK)
        rc = curl_share_setopt(share, CURLSHOPT_USERDATA, shared.get());
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (rc == CURLSHE_OK)
            rc = curl_share_setopt(share, CURLSHOPT_SHARE, data);
    }
    if (rc != CURLSHE_OK)
        return fail(curl_share_strerror(rc));
    return std::unique_ptr<HttpClient>(new HttpClient(settings, std::move(shared)));
}

Status HttpClient::get(const HttpRequest& request, ResponseHandler& handler) {
    curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
    UniqueCurlList headers(list);
    for (const auto& line : request.headers) {
        if (!list)
            break;
        list = curl_slist_append(list, line.c_str());
    }
    if (!list)
        return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

    auto transfer = shared_->borrow();
    if (!transfer)
        return fail(transfer.error());
    CURL* easy = transfer->easy.get();
    Exchange exchange(easy, handler, settings_, request,
                      request.rate_limited ? shared_->bucket.get() : nullptr);
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::optional<std::string> proxy;
    if (shared_->proxy)
        proxy = shared_->proxy->proxy_for(request.url);
    if (!configure(easy, settings_, shared_->ca_file, request, proxy, headers.get(),
                   shared_->share.get(), exchange, error_buffer)) {
        return fail(curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
    }
    CURLcode code = perform(easy, transfer->multi.get(), request.stop);
    Status outcome = exchange.finish(code, error_buffer);
    // A handle whose transfer libcurl itself failed is dropped: after a refused redirect,
    // libcurl 7.88 refuses options on it (CURLOPT_BUFFERSIZE) even after a reset.
    if (code != CURLE_OK && code != CURLE_WRITE_ERROR && code != CURLE_ABORTED_BY_CALLBACK)
        return outcome;
    // The handle must not keep pointers into this call's buffers while it waits in the pool.
    curl_easy_reset(easy);
    shared_->give_back(std::move(*transfer));
    return outcome;
}

Result<std::unique_ptr<HttpClient>> build_update_client(ClientSettings settings,
                                                        std::string ca_file) {
    return HttpClient::create(settings, std::move(ca_file));
}

}  // namespace brenmoor::updater
