#include "tools/trust/http_fetcher.hpp"

namespace brenmoor::trust_tool {
namespace {

class BoundedBody final : public updater::ResponseHandler {
  public:
    BoundedBody(const std::string& url, std::uint64_t limit) : url_(url), limit_(limit) {}

    Status on_head(const updater::ResponseHead& head) override {
        if (head.status() != 200) {
            Error error{"HTTP status " + std::to_string(head.status()) + " for " + url_};
            error.http_status = head.status();
            return fail(std::move(error));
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
    if (auto got = client_.get(request, handler); !got)
        return fail(std::move(got.error()));
    return std::move(handler.body);
}

}  // namespace brenmoor::trust_tool
