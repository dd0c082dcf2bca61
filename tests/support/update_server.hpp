#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "metadata/manifest.hpp"
#include "support/client_tree.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::testing {

// A loopback update server whose published build can change between runs: the platform's
// manifest, one object per digest and, on request, the full package and chunk indexes. Answers
// ranged requests like a static file server (several ranges as multipart/byteranges); single
// paths can be made to answer a status or to stream slowly.
class UpdateServer {
  public:
    // Answers the n-th request (0-based) for a path in its own way; false leaves the request
    // to the ordinary handling.
    using Fault = std::function<bool(const httplib::Request&, httplib::Response&, std::size_t n)>;

    // Port 0 takes a free one.
    explicit UpdateServer(int port = 0);

    // Publishes the files as the current build and returns its manifest.
    metadata::Manifest publish(const Tree& files, const std::string& version,
                               bool with_package = false,
                               std::initializer_list<std::string_view> executables = {});

    // Serves the bytes at the path from now on, in place of what was there.
    void put(const std::string& path, std::string body);
    std::string body(const std::string& path);
    // Later builds list these mirrors in their manifest.
    void set_mirrors(std::vector<std::string> mirrors) { mirrors_ = std::move(mirrors); }
    // Later builds give each file of at least this size a chunk index, as the publisher does.
    void index_from(std::uint64_t threshold) { index_threshold_ = threshold; }
    // The body bytes sent so far for the path.
    std::uint64_t sent_bytes(const std::string& path);

    // Every later request for the path answers with the status and no body.
    void answer_status(const std::string& path, int status);
    // Every later request for the path is sent in pieces with a pause before each.
    void stream_slowly(const std::string& path, std::size_t piece,
                       std::chrono::milliseconds interval);
    void serve_normally(const std::string& path);
    // Every later request for the path goes to the fault first.
    void add_fault(const std::string& path, Fault fault);

    std::string base_url() const { return server_.url("/"); }
    TestHttpServer& http() { return server_; }

    static std::string manifest_path();
    static std::string signature_path() { return manifest_path() + ".sig"; }
    static std::string object_path(const std::string& digest) { return "/objects/" + digest; }
    static std::string package_path(const metadata::Manifest& manifest) {
        return "/" + manifest.bootstrap->path;
    }

  private:
    struct Slow {
        std::size_t piece;
        std::chrono::milliseconds interval;
    };
    void handle(const httplib::Request& request, httplib::Response& response);

    TempDir scratch_;
    TestHttpServer server_;
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, int> statuses_;
    std::map<std::string, Slow> slow_;
    std::map<std::string, Fault> faults_;
    std::vector<std::string> mirrors_;
    std::optional<std::uint64_t> index_threshold_;
    std::map<std::string, std::size_t> seen_;
    std::map<std::string, std::uint64_t> sent_;
};

}  // namespace brenmoor::testing
