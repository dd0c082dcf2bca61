// brenmoor-publish: turns a client build folder into the static tree an update server serves.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "tools/publish/key_generation.hpp"
#include "tools/publish/parallel_jobs.hpp"
#include "tools/publish/publish.hpp"
#include "tools/publish/signing_options.hpp"

namespace {

using brenmoor::publish::PublishRequest;

constexpr std::string_view kUsage =
    "usage: brenmoor-publish --version TEXT [--platform KEY] [--package] [--mirror URL]...\n"
    "                        [--sign SECRET_KEY_FILE] [--sequence N] [--expires-in DAYS]\n"
    "                        BUILD_DIR SERVER_DIR\n"
    "       brenmoor-publish --new-key FILE\n";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::optional<PublishRequest> parse_arguments(int argc, char** argv,
                                              brenmoor::publish::SigningOptions& signing) {
    PublishRequest request;
    request.platform = std::string(brenmoor::metadata::platform_key());
    request.threads = brenmoor::publish::default_thread_count();
    std::optional<std::string> version;
    std::vector<std::string_view> folders;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version" && i + 1 < argc) {
            version = argv[++i];
        } else if (arg == "--platform" && i + 1 < argc) {
            request.platform = argv[++i];
        } else if (arg == "--package") {
            request.package = true;
        } else if (arg == "--mirror" && i + 1 < argc) {
            request.mirrors.emplace_back(argv[++i]);
        } else if (auto taken = signing.take(argc, argv, i)) {
            if (!*taken)
                return std::nullopt;
        } else if (arg.starts_with("-")) {
            return std::nullopt;
        } else {
            folders.push_back(arg);
        }
    }
    if (!version || folders.size() != 2)
        return std::nullopt;
    request.version = std::move(*version);
    request.build_dir = folders[0];
    request.server_dir = folders[1];
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--new-key") {
        auto made = brenmoor::publish::make_new_key(argv[2]);
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().message.c_str());
            return kExitFailure;
        }
        std::printf("%s\n", made->c_str());
        return 0;
    }
    brenmoor::publish::SigningOptions signing;
    auto request = parse_arguments(argc, argv, signing);
    if (!request) {
        std::fputs(kUsage.data(), stderr);
        return kExitUsage;
    }
    if (auto s = signing.apply(*request); !s) {
        std::fprintf(stderr, "%s\n", s.error().message.c_str());
        return kExitFailure;
    }
    auto published =
        brenmoor::publish::publish_build(brenmoor::platform::default_file_system(), *request);
    if (!published) {
        std::fprintf(stderr, "%s\n", published.error().message.c_str());
        return kExitFailure;
    }
    const auto& manifest = published->manifest;
    std::printf("published %s for %s: %zu files, %zu new objects%s%s\n", manifest.version.c_str(),
                manifest.platform.c_str(), manifest.files.size(), published->objects_written,
                manifest.bootstrap ? ", package " : "",
                manifest.bootstrap ? manifest.bootstrap->path.c_str() : "");
    return 0;
}
