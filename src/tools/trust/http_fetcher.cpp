#include "tools/trust/http_fetcher.hpp"

#include "updater/net/failure.hpp"

namespace brenmoor::trust_tool {
namespace {

class BoundedBody final : public updater::ResponseHandler {
  public:
    BoundedBody(const std::string& url, std::uint64_t limit) : url_(url), limit_(limit) {}

    Status on_head(const updater::ResponseHead& head) override {
        if (head.status() != 200) {
            updater::FailureDetail status(updater::FailureClass::server_status);
            status.http_status = head.status();
            return fail(updater::with_failure(
                Error{"HTTP status " + std::to_string(head.status()) + " for " + url_},
                std::move(status)));
        }
        return {};
    }
    Status on_body(std::span<const char> chunk) override {
        if (body.size() + chunk.size() > limit_) {
            return fail("more than " + std::to_string(limit_) + " bytes from " + url_);
        }
        body.append(chunk.data(), chunk.size());
        return {};
    }

    std::string body;

  private:
    const std::string& url_;
    std::uint64_t limit_;
};

}  // namespace

Result<std::string> HttpFetcher::fetch(const std::string& url, std::uint64_t limit) {
    BoundedBody handler(url, limit);
    updater::HttpRequest request;
    request.url = url;
    if (auto got = client_.get(request, handler); !got) {
        // A server without the file answers 404, or 403 as some object stores do.
        const int status = updater::http_status(got.error());
        if (status == 404 || status == 403)
            got.error().code = std::make_error_code(std::errc::no_such_file_or_directory);
        return fail(std::move(got.error()));
    }
    return std::move(handler.body);
}

}  // namespace brenmoor::trust_tool
