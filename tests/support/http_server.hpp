#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brenmoor::testing {

// One request as the server received it.
struct RecordedRequest {
    std::string path;
    httplib::Headers headers;
    int remote_port = -1;  // tells connections apart
    std::string target;    // the path as sent, before percent-decoding

    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    // The header's first value, or "" when absent.
    std::string header(const std::string& name) const;
};

// An in-process HTTP server on 127.0.0.1 with a free port, whose handlers may misbehave on
// purpose. It records every request. Handlers get full control of status and body: the
// library's own handling of Range is switched off. Register routes, then start().
class TestHttpServer {
  public:
    // Port 0 takes a free one; with a given port, port() is -1 when it could not be bound.
    explicit TestHttpServer(int port = 0);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void get(const std::string& pattern, httplib::Server::Handler handler);
    // Serves the bytes as a static file server would: whole with 200, or a single "bytes=N-"
    // range with 206 and its Content-Range, or 416 when N is not below the length.
    void serve(const std::string& path, std::string body);
    // Starts listening; later calls do nothing.
    void start();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view path = "/") const;

    std::vector<RecordedRequest> requests() const;
    std::size_t count(const std::string& path) const;

    // True once the server is shutting down; long-running handlers end when they see it.
    bool stopping() const { return stopping_.load(); }
    // Waits up to the duration in small steps; false when the server began to shut down.
    bool pause(std::chrono::milliseconds duration) const;

  private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

// Answers 200 with the body (its whole length announced) sent in pieces with a pause before
// each, until it is all sent or the client or the server goes away. The body must outlive the
// server.
void stream_slowly(httplib::Response& response, const TestHttpServer& server, std::string_view body,
                   std::size_t piece, std::chrono::milliseconds interval);

}  // namespace brenmoor::testing
