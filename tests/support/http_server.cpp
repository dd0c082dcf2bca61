#include "support/http_server.hpp"

#include <algorithm>

namespace brenmoor::testing {

std::string RecordedRequest::header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

TestHttpServer::TestHttpServer(int port) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // An idle kept-alive connection holds up the server's shutdown for this long.
    server_.set_keep_alive_timeout(1);
    // As many requests on one connection as nginx takes, so that a test sees the client's reuse.
    server_.set_keep_alive_max_count(1000);
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        {
            std::lock_guard guard(mutex_);
            requests_.push_back(RecordedRequest{request.path, request.headers, request.remote_port,
                                                request.target});
        }
        // The library would cut every body to the requested range; handlers decide instead.
        const_cast<httplib::Request&>(request).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (port == 0) {
        port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
}

TestHttpServer::~TestHttpServer() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

void TestHttpServer::get(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Get(pattern, std::move(handler));
}

void TestHttpServer::serve(const std::string& path, std::string body) {
    get(path,
        [body = std::move(body)](const httplib::Request& request, httplib::Response& response) {
            std::string range = request.get_header_value("Range");
            if (range.empty()) {
                response.set_content(body, "application/octet-stream");
                return;
            }
            std::size_t from = std::stoull(range.substr(std::string("bytes=").size()));
            if (from >= body.size()) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                return;
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(body.size() - 1) + "/" +
                                                     std::to_string(body.size()));
            response.set_content(body.substr(from), "application/octet-stream");
        });
}

void TestHttpServer::start() {
    if (port_ <= 0 || thread_.joinable())
        return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string TestHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

std::size_t TestHttpServer::count(const std::string& path) const {
    std::lock_guard guard(mutex_);
    return std::count_if(requests_.begin(), requests_.end(),
                         [&](const RecordedRequest& r) { return r.path == path; });
}

bool TestHttpServer::pause(std::chrono::milliseconds duration) const {
    auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (stopping())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping();
}

void stream_slowly(httplib::Response& response, const TestHttpServer& server, std::string_view body,
                   std::size_t piece, std::chrono::milliseconds interval) {
    response.set_content_provider(
        body.size(), "application/octet-stream",
        [body, piece, interval, &server](std::size_t offset, std::size_t length,
                                         httplib::DataSink& sink) {
            if (!server.pause(interval))
                return false;
            return sink.write(body.data() + offset, std::min(piece, length));
        });
}

}  // namespace brenmoor::testing
