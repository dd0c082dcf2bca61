#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "metadata/file_digest.hpp"
#include "support/client_tree.hpp"
#include "support/recorded_waits.hpp"
#include "support/run_observer.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/net/failure.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::Tree;
using testing::UpdateServer;

// Larger than a chunk, so that a body cut in the middle leaves whole and gathered bytes.
const std::string kBig = [] {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 % 251);
    return bytes;
}();

const Tree kBuild{{testing::kClientExecutable, "client"},
                  {"Tandril_Data/level0", kBig},
                  {testing::kPlayerLibrary, "player"}};

std::string big_object() {
    return UpdateServer::object_path(metadata::sha256_hex(kBig));
}

std::string http_date(std::chrono::system_clock::time_point at) {
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// Sends the first `bytes` of the body with its whole length announced, then either drops the
// connection or, with a pause, stalls first.
UpdateServer::Fault cut_after(const UpdateServer& server, std::size_t bytes, milliseconds stall,
                              std::size_t times = 1) {
    return [&server, bytes, stall, times](const httplib::Request&, httplib::Response& response,
                                          std::size_t n) {
        if (n >= times)
            return false;
        response.set_content_provider(
            kBig.size(), "application/octet-stream",
            [&server, bytes, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write(kBig.data(), bytes);
                const_cast<UpdateServer&>(server).http().pause(stall);
                return false;
            });
        return true;
    };
}

UpdateServer::Fault status_first(int status, std::size_t times,
                                 std::function<std::string()> retry_after = {}) {
    return [=](const httplib::Request&, httplib::Response& response, std::size_t n) {
        if (n >= times)
            return false;
        response.status = status;
        if (retry_after)
            response.set_header("Retry-After", retry_after());
        return true;
    };
}

struct RetriedRun {
    testing::TempDir dir;
    std::optional<UpdateServer> server{std::in_place};
    std::stop_source cancel;
    testing::RecordedWaits waits;
    ClientSettings settings{.retry = waits.settings()};

    Result<std::string> run(const std::string& base_url) {
        return testing::run_to_version(platform::default_file_system(),
                                       RunRequest{dir.path(), base_url, {}, settings},
                                       cancel.get_token());
    }
    Result<std::string> run() { return run(server->base_url()); }

    std::vector<std::string> ranges(const std::string& path) {
        std::vector<std::string> result;
        for (const auto& request : server->http().requests())
            if (request.path == path)
                result.push_back(request.header("Range"));
        return result;
    }
    Tree installed() { return testing::read_tree(dir.path(), {".brenmoor"}); }
};

TEST(RetriedRun, transient_failures_are_retried_until_a_correct_install) {
    struct Case {
        const char* name;
        std::function<void(RetriedRun&)> arrange;
        std::string path;  // the path whose requests are checked; "" for the big object
        std::vector<std::string> ranges;
        std::function<void(const std::vector<milliseconds>&)> check_waits;
        bool package = false;
    };
    auto backoff_only = [](std::size_t count) {
        return [count](const std::vector<milliseconds>& waits) {
            ASSERT_EQ(waits.size(), count);
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_LE(waits[i], 500ms * (1 << i));
        };
    };
    std::vector<Case> cases{
        {"connection reset in the middle of a body",
         [](RetriedRun& r) {
             r.server->add_fault(big_object(), cut_after(*r.server, 200000, 0ms));
         },
         "",
         {"", "bytes=200000-"},
         backoff_only(1)},
        {"a body that stalls past the stall limit",
         [](RetriedRun& r) {
             r.settings.stall_limit = 300ms;
             r.server->add_fault(big_object(), cut_after(*r.server, 1000, 5s));
         },
         "",
         {"", "bytes=1000-"},
         backoff_only(1)},
        {"503 with Retry-After in seconds on the manifest",
         [](RetriedRun& r) {
             r.server->add_fault(UpdateServer::manifest_path(),
                                 status_first(503, 1, [] { return std::string("1"); }));
         },
         UpdateServer::manifest_path(),
         {"", ""},
         [](const std::vector<milliseconds>& waits) {
             EXPECT_EQ(waits, std::vector<milliseconds>{1000ms});
         }},
        {"429 with Retry-After as a date on the package, twice",
         [](RetriedRun& r) {
             r.server->add_fault("/" + r.server->publish(kBuild, "1.0", true).bootstrap->path,
                                 status_first(429, 2, [] {
                                     return http_date(std::chrono::system_clock::now() + 20s);
                                 }));
         },
         "package",
         {"", "", ""},
         [](const std::vector<milliseconds>& waits) {
             ASSERT_EQ(waits.size(), 2u);
             for (auto wait : waits) {
                 EXPECT_GE(wait, 18s);
                 EXPECT_LE(wait, 21s);
             }
         },
         true},
        {"a partial download whose prefix is wrong",
         [](RetriedRun& r) {
             std::string stale = kBig.substr(0, 150000);
             stale[10] ^= 1;
             fs::create_directories(r.dir / ".brenmoor-downloads");
             testing::write_file(r.dir / ".brenmoor-downloads" / metadata::sha256_hex(kBig), stale);
         },
         "",
         {"bytes=150000-", ""},
         backoff_only(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetriedRun r;
        auto manifest = r.server->publish(kBuild, "1.0", c.package);
        c.arrange(r);
        auto version = r.run();
        ASSERT_TRUE(version) << version.error().message;
        EXPECT_EQ(r.installed(), kBuild);
        std::string path = c.path == "package" ? UpdateServer::package_path(manifest)
                           : c.path.empty()    ? big_object()
                                               : c.path;
        EXPECT_EQ(r.ranges(path), c.ranges);
        c.check_waits(r.waits.waits());
    }
}

TEST(RetriedRun, a_server_that_refuses_connections_at_first_is_tried_again) {
    RetriedRun r;
    int port = r.server->http().port();
    r.server.reset();  // the port now refuses connections
    r.waits.after_wait = [&](std::size_t count) {
        if (count == 2) {
            r.server.emplace(port);
            r.server->publish(kBuild, "1.0");
        }
    };
    auto version = r.run("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(r.installed(), kBuild);
    EXPECT_EQ(r.waits.waits().size(), 2u);
}

TEST(RetriedRun, failures_that_another_attempt_would_meet_again_are_not_retried) {
    struct Case {
        const char* name;
        std::function<void(RetriedRun&)> arrange;
        std::string path;
        std::string message_part;
    };
    std::vector<Case> cases{
        {"object not found", [](RetriedRun& r) { r.server->answer_status(big_object(), 404); },
         big_object(), "404"},
        {"manifest forbidden",
         [](RetriedRun& r) { r.server->answer_status(UpdateServer::manifest_path(), 403); },
         UpdateServer::manifest_path(), "403"},
        {"a body longer than declared",
         [](RetriedRun& r) {
             r.server->add_fault(big_object(), [](auto&, httplib::Response& response, auto) {
                 response.set_content(kBig + "x", "application/octet-stream");
                 return true;
             });
         },
         big_object(), "La descarga excede el tamaño declarado"},
        {"a fresh download with the wrong digest",
         [](RetriedRun& r) {
             r.server->add_fault(big_object(), [](auto&, httplib::Response& response, auto) {
                 std::string wrong = kBig;
                 wrong[7] ^= 1;
                 response.set_content(wrong, "application/octet-stream");
                 return true;
             });
         },
         big_object(), "Falló la verificación SHA-256: Tandril_Data/level0"},
        {"a refused range",
         [](RetriedRun& r) {
             fs::create_directories(r.dir / ".brenmoor-downloads");
             testing::write_file(r.dir / ".brenmoor-downloads" / metadata::sha256_hex(kBig),
                                 kBig.substr(0, 1000));
             r.server->add_fault(big_object(), [](auto&, httplib::Response& response, auto) {
                 response.status = 206;
                 response.set_header("Content-Range", "bytes 0-299999/300000");
                 response.set_content(kBig, "application/octet-stream");
                 return true;
             });
         },
         big_object(), "El servidor devolvió un rango de descarga inválido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetriedRun r;
        r.server->publish(kBuild, "1.0");
        c.arrange(r);
        auto version = r.run();
        ASSERT_FALSE(version);
        EXPECT_NE(version.error().message.find(c.message_part), std::string::npos)
            << version.error().message;
        EXPECT_EQ(r.server->http().count(c.path), 1u);
        EXPECT_TRUE(r.waits.waits().empty());
    }
}

TEST(RetriedRun, spent_retries_end_the_run_with_the_last_failure) {
    for (int retries : {0, 2, 5}) {
        SCOPED_TRACE(retries);
        RetriedRun r;
        r.settings.retry = r.waits.settings(retries);
        r.server->publish(kBuild, "1.0");
        r.server->answer_status(big_object(), 503);
        auto version = r.run();
        ASSERT_FALSE(version);
        EXPECT_EQ(updater::http_status(version.error()), 503);
        EXPECT_EQ(version.error().message,
                  "HTTP status 503 for " + r.server->base_url() + big_object().substr(1));
        EXPECT_EQ(r.server->http().count(big_object()), static_cast<std::size_t>(retries + 1));
        EXPECT_EQ(r.waits.waits().size(), static_cast<std::size_t>(retries));
        EXPECT_FALSE(fs::exists(r.dir / ".brenmoor-update"));
    }
}

TEST(RetriedRun, cancel_ends_a_wait_for_the_server_at_once) {
    RetriedRun r;
    r.settings.retry = RetrySettings{};  // waits for real
    r.server->publish(kBuild, "1.0");
    r.server->add_fault(big_object(), [&](auto&, httplib::Response& response, auto) {
        response.status = 503;
        response.set_header("Retry-After", "3600");
        return true;
    });
    // Its own stop ends the watch when the run ends without asking for the object.
    std::jthread canceller([&](std::stop_token own) {
        while (r.server->http().count(big_object()) == 0 && !own.stop_requested())
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        r.cancel.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto version = r.run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message, kCancelledMessage);
    EXPECT_EQ(r.server->http().count(big_object()), 1u);
}

// Offline play needs the recorded build whole; then any failure to get a usable manifest
// offers it, while a plain run fails as it always did.
TEST(OfflineRun, the_installed_build_is_offered_only_when_it_is_whole) {
    struct Case {
        const char* name;
        std::function<void(RetriedRun&)> arrange;
        std::optional<std::string> offline_version;
    };
    std::vector<Case> cases{
        {"port closed, build in place", [](RetriedRun& r) { r.server.reset(); }, "1.0"},
        {"port closed, one file missing",
         [](RetriedRun& r) {
             r.server.reset();
             fs::remove(r.dir / testing::kPlayerLibrary);
         },
         std::nullopt},
        {"server busy",
         [](RetriedRun& r) { r.server->answer_status(UpdateServer::manifest_path(), 503); }, "1.0"},
        {"manifest refused",
         [](RetriedRun& r) {
             r.server->add_fault(UpdateServer::manifest_path(),
                                 [](auto&, httplib::Response& response, auto) {
                                     response.set_content("{}", "application/json");
                                     return true;
                                 });
         },
         "1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetriedRun r;
        r.server->publish(kBuild, "1.0");
        std::string base_url = r.server->base_url();
        ASSERT_TRUE(r.run());
        r.server->publish(kBuild, "2.0");
        c.arrange(r);
        Tree before = testing::read_tree(r.dir.path());
        testing::FunctionObserver observer;
        auto outcome = run_update(platform::default_file_system(),
                                  RunRequest{r.dir.path(), base_url, {}, r.settings, false, true},
                                  observer, {});
        ASSERT_FALSE(std::holds_alternative<RunInstalled>(outcome));
        auto* offline = std::get_if<RunOffline>(&outcome);
        EXPECT_EQ(offline ? std::optional(offline->version) : std::nullopt, c.offline_version);
        EXPECT_EQ(testing::read_tree(r.dir.path()), before);
        // The plain run, as brenmoor-update makes it, fails the same way.
        auto plain = r.run(base_url);
        ASSERT_FALSE(plain);
        // A refused connection takes a few milliseconds on Windows, and curl says how many.
        const auto untimed = [](const std::string& message) {
            return std::regex_replace(message, std::regex("after [0-9]+ ms"), "after ms");
        };
        EXPECT_EQ(untimed(plain.error().message),
                  untimed(testing::version_of(outcome).error().message));
    }
}

}  // namespace
}  // namespace brenmoor::updater
