#include "support/update_server.hpp"

#include <algorithm>
#include <memory>

#include "metadata/file_digest.hpp"
#include "support/zip_builder.hpp"
#include "updater/delta/chunk_index.hpp"
#include "updater/delta/cut_rule.hpp"

namespace brenmoor::testing {
namespace {

constexpr std::string_view kBoundary = "b7e1c0d2a9";

std::string index_of(const std::string& content) {
    updater::delta::ChunkIndex index{content.size(), {}};
    auto bytes = reinterpret_cast<const unsigned char*>(content.data());
    for (std::size_t at = 0; at < content.size();) {
        std::size_t length = updater::delta::cut_length({bytes + at, content.size() - at});
        index.chunks.push_back({static_cast<std::uint32_t>(length),
                                metadata::sha256_digest({content.data() + at, length})});
        at += length;
    }
    return updater::delta::serialize_index(index);
}

std::string content_range(std::size_t first, std::size_t last, std::size_t total) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(total);
}

// "bytes=A-B,C-,..." as [first, last] pairs within the body; nothing when one is out of it.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> ranges_of(std::string_view header,
                                                                          std::size_t size) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::string_view rest = header.substr(std::string_view("bytes=").size());
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string one(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
        auto dash = one.find('-');
        std::size_t first = std::stoull(one.substr(0, dash));
        std::size_t last = dash + 1 < one.size() ? std::stoull(one.substr(dash + 1)) : size - 1;
        if (first >= size)
            return std::nullopt;
        ranges.emplace_back(first, std::min(last, size - 1));
    }
    return ranges;
}

}  // namespace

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
    for (auto& entry : manifest.files) {
        if (!index_threshold_ || entry.link || entry.size < *index_threshold_)
            continue;
        std::string index = index_of(files.at(entry.path));
        entry.chunks = metadata::ChunkIndexRef{metadata::sha256_hex(index), index.size()};
        bodies[object_path(entry.chunks->sha256)] = std::move(index);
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

std::uint64_t UpdateServer::sent_bytes(const std::string& path) {
    std::lock_guard lock(mutex_);
    return sent_[path];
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
    std::string type = "application/octet-stream";
    if (!range.empty()) {
        auto ranges = ranges_of(range, body.size());
        if (!ranges) {
            response.status = 416;
            return;
        }
        response.status = 206;
        if (ranges->size() == 1) {
            auto [first, last] = ranges->front();
            response.set_header("Content-Range", content_range(first, last, body.size()));
            body = body.substr(first, last - first + 1);
        } else {
            std::string parts;
            for (auto [first, last] : *ranges) {
                parts += "\r\n--" + std::string(kBoundary) +
                         "\r\nContent-Type: application/octet-stream\r\nContent-Range: " +
                         content_range(first, last, body.size()) + "\r\n\r\n" +
                         body.substr(first, last - first + 1);
            }
            body = std::move(parts) + "\r\n--" + std::string(kBoundary) + "--\r\n";
            type = "multipart/byteranges; boundary=" + std::string(kBoundary);
        }
    }
    {
        std::lock_guard lock(mutex_);
        sent_[request.path] += body.size();
    }
    if (!slow) {
        response.set_content(body, type);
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
