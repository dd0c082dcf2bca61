#include "support/update_server.hpp"

#include <algorithm>
#include <memory>

#include "metadata/file_digest.hpp"
#include "support/zip_builder.hpp"

namespace brenmoor::testing {

UpdateServer::UpdateServer(int port) : server_(port) {
    server_.get("/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });
    server_.start();
}

std::string UpdateServer::manifest_path() {
    return "/v1/" + std::string(metadata::platform_key()) + "/manifest.json";
}

metadata::Manifest UpdateServer::publish(const Tree& files, const std::string& version,
                                         bool with_package,
                                         std::initializer_list<std::string_view> executables) {
    metadata::Manifest manifest = manifest_of(files, version, executables);
    manifest.mirrors = mirrors_;
    std::map<std::string, std::string> bodies;
    for (const auto& [path, content] : files) {
        if (!content.starts_with("-> "))
            bodies[object_path(metadata::sha256_hex(content))] = content;
    }
    if (with_package) {
        ZipBuilder zip;
        for (const auto& [path, content] : files)
            zip.add("BrenmoorGarden/" + path, content);
        zip.add("LEEME.txt", "léeme");
        auto archive = scratch_ / "package.zip";
        zip.write(archive);
        std::string bytes = read_file(archive);
        std::string digest = metadata::sha256_hex(bytes);
        manifest.bootstrap =
            metadata::Package{metadata::bootstrap_package_path(digest), bytes.size(), digest};
        bodies["/" + manifest.bootstrap->path] = bytes;
    }
    bodies[manifest_path()] = metadata::serialize_manifest(manifest);
    std::lock_guard lock(mutex_);
    bodies_ = std::move(bodies);
    return manifest;
}

void UpdateServer::put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
}

std::string UpdateServer::body(const std::string& path) {
    std::lock_guard lock(mutex_);
    return bodies_[path];
}

void UpdateServer::answer_status(const std::string& path, int status) {
    std::lock_guard lock(mutex_);
    statuses_[path] = status;
}

void UpdateServer::stream_slowly(const std::string& path, std::size_t piece,
                                 std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    slow_[path] = Slow{piece, interval};
}

void UpdateServer::serve_normally(const std::string& path) {
    std::lock_guard lock(mutex_);
    statuses_.erase(path);
    slow_.erase(path);
    faults_.erase(path);
}

void UpdateServer::add_fault(const std::string& path, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[path] = std::move(fault);
}

void UpdateServer::handle(const httplib::Request& request, httplib::Response& response) {
    Fault fault;
    std::size_t nth = 0;
    {
        std::lock_guard lock(mutex_);
        nth = seen_[request.path]++;
        if (auto found = faults_.find(request.path); found != faults_.end())
            fault = found->second;
    }
    if (fault && fault(request, response, nth))
        return;
    std::string body;
    std::optional<Slow> slow;
    {
        std::lock_guard lock(mutex_);
        if (auto status = statuses_.find(request.path); status != statuses_.end()) {
            response.status = status->second;
            return;
        }
        auto found = bodies_.find(request.path);
        if (found == bodies_.end()) {
            response.status = 404;
            return;
        }
        body = found->second;
        if (auto s = slow_.find(request.path); s != slow_.end())
            slow = s->second;
    }
    std::string range = request.get_header_value("Range");
    if (!range.empty()) {
        std::size_t from = std::stoull(range.substr(std::string("bytes=").size()));
        if (from >= body.size()) {
            response.status = 416;
            return;
        }
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                 std::to_string(body.size() - 1) + "/" +
                                                 std::to_string(body.size()));
        body = body.substr(from);
    }
    if (!slow) {
        response.set_content(body, "application/octet-stream");
        return;
    }
    auto content = std::make_shared<const std::string>(std::move(body));
    response.set_content_provider(
        content->size(), "application/octet-stream",
        [this, content, slow](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (!server_.pause(slow->interval))
                return false;
            return sink.write(content->data() + offset, std::min(slow->piece, length));
        });
}

}  // namespace brenmoor::testing
