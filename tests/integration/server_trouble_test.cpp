// Misbehaving servers against a folder that holds its installed build, driven through the
// session's real run and the window's state machine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/offline_detail.hpp"
#include "app/session.hpp"
#include "metadata/manifest.hpp"
#include "shell/launcher_shell.hpp"
#include "shell/run_worker.hpp"
#include "support/black_hole.hpp"
#include "support/client_tree.hpp"
#include "support/raw_server.hpp"
#include "support/recorded_waits.hpp"
#include "support/recording_proxy.hpp"
#include "support/recording_view.hpp"
#include "support/run_observer.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/manifest_fetch.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::LauncherPhase;
using testing::Tree;
using testing::UpdateServer;

const Tree kBuild1{{testing::kClientExecutable, "client 1"},
                   {"Tandril_Data/level0", "level 1"},
                   {testing::kPlayerLibrary, "player"}};
const Tree kBuild2{{testing::kClientExecutable, "client 2"},
                   {"Tandril_Data/level0", "level 2"},
                   {testing::kPlayerLibrary, "player"}};
constexpr std::uint64_t kFarFuture = 4102444800;  // 2100-01-01
// What the window's check gets at the default settings, against which each row's wait before
// Play is judged. A server that answers is given it, so that a loaded machine cannot turn a slow
// answer into silence; a black hole gets far less, so that it costs little.
constexpr updater::CheckBudget kDefaultBudget{};
constexpr updater::CheckBudget kSilenceBudget{std::chrono::milliseconds(300), 2};

// A client folder with build 1.0 installed from a signed manifest, whose server then serves a
// signed 2.0 unless a row makes it misbehave.
struct Troubled {
    testing::TempDir dir;
    testing::TempDir state;
    UpdateServer server;
    testing::SigningKey key;
    testing::RecordedWaits waits;
    std::string base_url = server.base_url();
    std::optional<testing::BlackHole> hole;
    updater::ClientSettings client;
    updater::CheckBudget budget = kDefaultBudget;

    Troubled() {
        publish(kBuild1, "1.0", 5, kFarFuture);
        auto installed = plain_session().run({}, observer_, {});
        EXPECT_EQ(installed.end, app::RunEnd::updated) << installed.error->message;
        publish(kBuild2, "2.0", 6, kFarFuture);
    }

    // The server's address becomes a port that takes connections and never answers.
    void silence() {
        hole.emplace();
        base_url = hole->base_url();
        budget = kSilenceBudget;
    }

    std::string publish(const Tree& build, const std::string& version, std::uint64_t sequence,
                        std::uint64_t expires) {
        metadata::Manifest manifest = server.publish(build, version);
        manifest.sequence = sequence;
        manifest.expires = expires;
        std::string bytes = metadata::serialize_manifest(manifest);
        serve_signed(bytes);
        return bytes;
    }
    void serve_signed(const std::string& bytes, const testing::SigningKey* by = nullptr) {
        server.put(UpdateServer::manifest_path(), bytes);
        server.put(UpdateServer::signature_path(), (by ? *by : key).sign(bytes));
    }

    app::SessionSettings settings() {
        client.retry = waits.settings(1);
        return app::SessionSettings{base_url, dir.path(), trust::TrustedKeys{key.public_key()},
                                    client, budget};
    }
    app::Session plain_session() {
        return app::Session(platform::default_file_system(), settings(), std::nullopt, "test");
    }

    testing::FunctionObserver observer_;
};

// What the window went through: each pushed state, and when Play was first offered.
struct Seen {
    std::vector<shell::LauncherState> states;
    std::optional<std::size_t> retries_before_play;  // the retries announced before it
    std::vector<std::chrono::milliseconds> waits_before_play;
    std::string detail_at_play;
    std::size_t manifest_requests = 0;
};

// The window's first check, as its run worker makes it with the session, its events handed to
// the state machine one by one.
Seen first_check(Troubled& t) {
    std::vector<std::string> log;
    testing::RecordingView view(log);
    auto proxy = std::make_shared<testing::RecordingProxy>();
    std::vector<shell::RunJob> jobs;
    shell::LauncherShell launcher(
        view, proxy, t.base_url, t.dir.path(),
        shell::ShellServices{[&](shell::RunJob job) { jobs.push_back(std::move(job)); },
                             [&](const platform::Path&, const shell::EventProxyPtr&) -> Status {
                                 log.push_back("launch");
                                 return {};
                             }});
    Seen seen;
    std::vector<std::chrono::milliseconds> waits;
    launcher.on_state_pushed([&](const shell::LauncherState& state) {
        seen.states.push_back(state);
        if (state.phase == LauncherPhase::ready && !seen.retries_before_play) {
            seen.retries_before_play = waits.size();
            seen.waits_before_play = waits;
            seen.detail_at_play = state.detail;
        }
    });
    launcher.on_event(shell::PageMessage{R"({"cmd":"get_state"})"});
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs.front().short_check) << "the first check has the short budget";

    app::Session session(platform::default_file_system(), t.settings(), t.state / "launcher.log",
                         "test");
    shell::RunFinished finished = shell::perform_run(
        jobs.front(),
        [&](const app::RunChoice& choice, updater::RunObserver& observer, std::stop_token stop) {
            return session.run(choice, observer, stop);
        },
        t.dir.path());
    for (auto& event : proxy->events()) {
        // Counted once the window has shown it: Play offered at a retry comes before its wait.
        std::optional<std::chrono::milliseconds> wait;
        if (auto* retry = std::get_if<shell::RetryWait>(&event))
            wait = retry->wait;
        launcher.on_event(std::move(event));
        if (wait)
            waits.push_back(*wait);
    }
    launcher.on_event(finished);
    seen.manifest_requests = t.server.http().count(UpdateServer::manifest_path());
    return seen;
}

struct Row {
    const char* name;
    std::function<void(Troubled&)> misbehave;
    bool play;                // Play is offered at the end
    std::string_view detail;  // shown at the end
    std::size_t attempts;     // manifest attempts the server saw (none for a black hole)
    std::size_t retries;      // waits between attempts
    // When Play is first offered while the check still retries (the start of it, since a
    // backoff is random); empty when Play comes only at the end.
    std::string_view detail_at_play{};
};

UpdateServer::Fault oversized() {
    return [](const httplib::Request&, httplib::Response& response, std::size_t) {
        const std::size_t size = updater::kManifestSizeLimit + 1;
        response.set_content_provider(
            size, "application/json",
            [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::string piece(std::min<std::size_t>(length, 65536), ' ');
                (void)offset;
                return sink.write(piece.data(), piece.size());
            });
        return true;
    };
}

UpdateServer::Fault busy(std::string_view retry_after) {
    return [retry_after](const httplib::Request&, httplib::Response& response, std::size_t) {
        response.status = 503;
        response.set_header("Retry-After", std::string(retry_after));
        return true;
    };
}

TEST(ServerTrouble, an_intact_installed_build_stays_playable_and_nothing_changes) {
    const std::vector<Row> rows{
        {"black hole", [](Troubled& t) { t.silence(); }, true, app::kOfflineOutOfReach, 0, 1,
         "El servidor no responde; reintento 1 de 1"},
        // Windows tries a refused loopback connection again for about two seconds before it
        // reports the refusal (Linux, and Wine with it, report it at once): within the window's
        // own budget it reads as refused, not as silent.
        {"refused port",
         [](Troubled& t) {
             t.hole.emplace();
             t.base_url = t.hole->base_url();
             t.hole.reset();
         },
         true, app::kOfflineOutOfReach, 0, 1,
         "No se puede conectar con el servidor; reintento 1 de 1"},
        {"503 with Retry-After",
         [](Troubled& t) { t.server.add_fault(UpdateServer::manifest_path(), busy("12")); }, true,
         app::kOfflineBusy, 2, 1, "El servidor está ocupado; reintento 1 de 1 en 12 s"},
        {"404", [](Troubled& t) { t.server.answer_status(UpdateServer::manifest_path(), 404); },
         true, app::kOfflineNotServed, 1, 0},
        {"502", [](Troubled& t) { t.server.answer_status(UpdateServer::manifest_path(), 502); },
         true, app::kOfflineBusy, 2, 1, "El servidor respondió con un error; reintento 1 de 1"},
        {"oversized manifest",
         [](Troubled& t) { t.server.add_fault(UpdateServer::manifest_path(), oversized()); }, true,
         app::kOfflineInvalid, 1, 0},
        {"malformed manifest", [](Troubled& t) { t.serve_signed("{\"files\": ["); }, true,
         app::kOfflineInvalid, 1, 0},
        {"bad signature",
         [](Troubled& t) {
             testing::SigningKey stranger;
             t.serve_signed(t.server.body(UpdateServer::manifest_path()), &stranger);
         },
         // The pair is fetched once more, as a publish may have been half way.
         true, app::kOfflineUntrusted, 2, 0},
        {"expired manifest", [](Troubled& t) { t.publish(kBuild2, "2.0", 6, 1); }, true,
         app::kOfflineExpired, 1, 0},
        {"older sequence", [](Troubled& t) { t.publish(kBuild2, "2.0", 4, kFarFuture); }, true,
         app::kOfflineOlder, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Troubled t;
        row.misbehave(t);
        const Tree before = testing::read_tree(t.dir.path());
        const std::size_t earlier = t.server.http().count(UpdateServer::manifest_path());
        Seen seen = first_check(t);

        const shell::LauncherState& last = seen.states.back();
        EXPECT_EQ(last.phase == LauncherPhase::ready, row.play);
        // The run's sentence, then since when the build was not checked.
        EXPECT_TRUE(last.detail.starts_with(row.detail)) << last.detail;
        EXPECT_EQ(seen.manifest_requests - earlier, row.attempts);
        EXPECT_EQ(t.waits.waits().size(), row.retries);
        if (row.detail_at_play.ends_with(" en 12 s")) {
            EXPECT_EQ(t.waits.waits(), std::vector{std::chrono::milliseconds(12s)})
                << "the server's Retry-After is waited, and counted down";
        }
        // Once the run has looked at the folder, the installed version is shown throughout.
        for (std::size_t i = 1; i < seen.states.size(); ++i)
            EXPECT_EQ(seen.states[i].version, "1.0")
                << "state " << i << ": " << seen.states[i].detail;
        EXPECT_EQ(testing::read_tree(t.dir.path()), before);
        // A refused signature names, for support, the key that signed and the keys trusted.
        if (row.detail == app::kOfflineUntrusted) {
            const std::string log = testing::read_file(t.state / "launcher.log");
            EXPECT_NE(log.find("signature refused: signed by key "), std::string::npos) << log;
            EXPECT_NE(log.find("; trusted keys " + trust::key_id_text(t.key.public_key().id)),
                      std::string::npos)
                << log;
        }

        // How fast Play comes at the default settings: each attempt before it may take the
        // first-byte budget, and each retry before it its wait.
        ASSERT_TRUE(seen.retries_before_play);
        if (!row.detail_at_play.empty())
            EXPECT_TRUE(seen.detail_at_play.starts_with(row.detail_at_play)) << seen.detail_at_play;
        else
            EXPECT_TRUE(seen.detail_at_play.starts_with(row.detail)) << "Play comes at the end";
        auto budget = kDefaultBudget.first_byte * static_cast<int>(*seen.retries_before_play + 1);
        for (auto wait : seen.waits_before_play)
            budget += wait;
        EXPECT_LE(budget, 15s);
    }
}

// A mirror's misbehaviour, each kind of it: what the mirror at `/cdn/` answers for objects.
struct MirrorRow {
    const char* name;
    std::function<void(testing::TestHttpServer&)> answer;
    // What the log says of each object the mirror was passed over for, where the row fixes it:
    // the client read the answer as it was sent (not, say, a reset that cost it the answer).
    std::string_view reason{};
    std::string raw{};  // or these bytes, from a server of raw bytes
};

httplib::Server::Handler content_provider(std::function<bool(std::size_t, httplib::DataSink&)> give,
                                          std::size_t declared) {
    return [give, declared](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            declared, "application/octet-stream",
            [give](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return give(offset, sink);
            });
    };
}

// Every failure from a mirror passes it over for that object, once, with its URL in the log;
// the update server then serves the object and the run ends as it would without the mirror.
TEST(ServerTrouble, nothing_a_mirror_does_ends_the_run) {
    const std::string level2 = kBuild2.at("Tandril_Data/level0");
    const std::vector<MirrorRow> rows{
        {"503",
         [](testing::TestHttpServer& m) {
             m.get("/cdn/(.*)",
                   [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
         },
         "HTTP status 503"},
        {"404",
         [](testing::TestHttpServer& m) {
             m.get("/cdn/(.*)",
                   [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
         },
         "HTTP status 404"},
        {"a redirect to another scheme",
         [](testing::TestHttpServer& m) {
             m.get("/cdn/(.*)", [](const httplib::Request&, httplib::Response& r) {
                 r.set_redirect("ftp://127.0.0.1/object");
             });
         },
         "Protocol \"ftp\" not supported"},
        {"a redirect loop",
         [](testing::TestHttpServer& m) {
             m.get("/cdn/(.*)",
                   [](const httplib::Request& q, httplib::Response& r) { r.set_redirect(q.path); });
         },
         "Maximum (10) redirects followed"},
        {"a header without a colon", nullptr, "Header without colon",
         "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nno colon here\r\n\r\nclient "},
        {"an HTTP/0.9 answer", nullptr, "Received HTTP/0.9 when not allowed", "client 2"},
        {"a connection cut in the body",
         [](testing::TestHttpServer& m) {
             m.get("/cdn/(.*)", content_provider(
                                    [](std::size_t, httplib::DataSink& sink) {
                                        sink.write("cl", 2);
                                        return false;
                                    },
                                    1000));
         },
         "transfer closed with 998 bytes remaining to read"},
        {"wrong bytes of the right size",
         [level2](testing::TestHttpServer& m) {
             m.get("/cdn/(.*)", [level2](const httplib::Request&, httplib::Response& r) {
                 r.set_content(std::string(level2.size(), 'x'), "application/octet-stream");
             });
         }},
        {"too few bytes",
         [](testing::TestHttpServer& m) {
             m.get("/cdn/(.*)", [](const httplib::Request&, httplib::Response& r) {
                 r.set_content("cl", "application/octet-stream");
             });
         }},
        {"a drip of a byte at a time",
         [](testing::TestHttpServer& m) {
             m.get("/cdn/(.*)", content_provider(
                                    [&m](std::size_t, httplib::DataSink& sink) {
                                        return m.pause(std::chrono::milliseconds(200)) &&
                                               sink.write("c", 1);
                                    },
                                    100000));
         },
         "Transfer too slow: "},
        {"no answer",
         [](testing::TestHttpServer& m) {
             m.get("/cdn/(.*)", [&m](const httplib::Request&, httplib::Response& r) {
                 m.pause(std::chrono::seconds(5));
                 r.status = 204;
             });
         },
         "Connection stalled: no data for 1 seconds"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Troubled t;
        // A dripping or silent mirror is judged within a second or two.
        t.client.min_rate_window = std::chrono::seconds(1);
        t.client.stall_limit = std::chrono::seconds(1);
        testing::TestHttpServer mirror;
        std::optional<testing::RawServer> raw;
        std::string mirror_url;
        if (row.answer) {
            row.answer(mirror);
            mirror.start();
            mirror_url = mirror.url("/cdn/");
        } else {
            raw.emplace(row.raw);
            mirror_url = raw->url("/cdn/");
        }
        t.server.set_mirrors({mirror_url});
        t.publish(kBuild2, "2.0", 6, kFarFuture);

        Seen seen = first_check(t);
        const shell::LauncherState& last = seen.states.back();
        EXPECT_EQ(last.phase, LauncherPhase::ready) << last.detail;
        EXPECT_EQ(last.detail, shell::kDetailUpdated);
        EXPECT_EQ(last.version, "2.0");
        EXPECT_EQ(testing::read_tree(t.dir.path(), {".brenmoor"}), kBuild2);

        // Two objects changed: each passed the mirror over once, with its URL and what it did.
        // No retry is spent on a mirror; the server's own may resume what the mirror left.
        const std::string log = testing::read_file(t.state / "launcher.log");
        std::size_t passed_over = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("mirror passed over for ") != std::string::npos) {
                ++passed_over;
                EXPECT_NE(line.find("mirror passed over for " + mirror_url + "objects/"),
                          std::string::npos)
                    << line;
                EXPECT_NE(line.find(row.reason), std::string::npos) << line;
            }
            if (line.find("] retry ") != std::string::npos) {
                EXPECT_EQ(line.find(mirror_url), std::string::npos) << line;
            }
        }
        EXPECT_EQ(passed_over, 2u) << log;
    }
}

// A build that no longer matches its record is not offered: the run fails as it always did.
TEST(ServerTrouble, a_damaged_installed_build_is_not_offered) {
    Troubled t;
    t.silence();
    fs::remove(t.dir / testing::kPlayerLibrary);
    const Tree before = testing::read_tree(t.dir.path());
    Seen seen = first_check(t);
    EXPECT_FALSE(seen.retries_before_play);
    EXPECT_EQ(seen.states.back().phase, LauncherPhase::error);
    EXPECT_EQ(seen.states.back().version, "1.0");
    EXPECT_EQ(testing::read_tree(t.dir.path()), before);
}

}  // namespace
}  // namespace brenmoor
