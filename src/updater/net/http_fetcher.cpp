#include "updater/net/http_fetcher.hpp"

#include "updater/net/failure.hpp"

namespace brenmoor::updater {
namespace {

class BoundedBody final : public ResponseHandler {
  public:
    BoundedBody(const std::string& url, std::uint64_t limit) : url_(url), limit_(limit) {}

    Status on_head(const ResponseHead& head) override {
        if (head.status() != 200) {
            FailureDetail status(FailureClass::server_status);
            status.http_status = head.status();
            return fail(
                with_failure(Error{"HTTP status " + std::to_string(head.status()) + " for " + url_},
                             std::move(status)));
        }
        return {};
    }
    Status on_body(std::span<const char> chunk) override {
        if (body.size() + chunk.size() > limit_) {
            too_large = true;
            return fail("more than " + std::to_string(limit_) + " bytes from " + url_);
        }
        body.append(chunk.data(), chunk.size());
        return {};
    }

    std::string body;
    bool too_large = false;

  private:
    const std::string& url_;
    std::uint64_t limit_;
};

}  // namespace

Result<std::string> HttpFetcher::fetch(const std::string& url, std::uint64_t limit) {
    HttpRequest request;
    request.url = url;
    if (options_.uncached)
        request.headers.emplace_back("Cache-Control: no-cache");
    request.overall_timeout = options_.timeout;
    request.first_byte_timeout = options_.first_byte;
    request.stop = options_.stop;
    BoundedBody handler(url, limit);
    auto attempt = [&]() -> Status {
        handler.body.clear();
        handler.too_large = false;
        return client_.get(request, handler);
    };
    RetrySettings retry = options_.retry.value_or(client_.settings().retry);
    if (!options_.retried)
        retry.retries = 0;
    Status got = with_retries(retry, options_.stop, url, attempt);
    if (!got) {
        // A server without the file answers 404, or 403 as some object stores do.
        const int status = http_status(got.error());
        if (status == 404 || status == 403)
            got.error().code = std::make_error_code(std::errc::no_such_file_or_directory);
        if (!handler.too_large)
            transport_failure_ = got.error();
        return fail(std::move(got.error()));
    }
    return std::move(handler.body);
}

}  // namespace brenmoor::updater
