#include "app/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/path_text.hpp"
#include "support/client_tree.hpp"
#include "support/fake_environment.hpp"
#include "support/run_observer.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"

namespace brenmoor::app {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

const Tree kClient{{testing::kClientExecutable, "client"},
                   {testing::kPlayerLibrary, "player"},
                   {"Tandril_Data/level0", "level"}};

struct SessionFixture {
    testing::TempDir dir;
    testing::UpdateServer server;
    testing::FakeEnvironment env;
    testing::FunctionObserver observer;

    SessionFixture() {
        env.variables["BRENMOOR_GAME_DIR"] = platform::utf8_text(dir / "game");
        env.variables[std::string(platform::kProfile.state_base_env)] =
            platform::utf8_text(dir / "state");
        env.variables["BRENMOOR_UPDATE_URL"] = server.base_url();
        env.variables["BRENMOOR_RETRIES"] = "0";
    }

    RunEnding run(bool offline_play = false) {
        Session session(platform::default_file_system(), env, "session-test");
        return session.run(RunChoice{.offline_play = offline_play}, observer, {});
    }

    std::string log() const {
        std::ifstream in(dir / "state/BrenmoorGarden/launcher.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Support reads first what the run stood on: the settings with where each came from, the
// proxy, the installed version; a setting that cannot be read is named with what is in force.
TEST(Session, each_run_logs_its_context_first) {
    SessionFixture f;
    f.server.publish(kClient, "1.0");
    f.env.variables["https_proxy"] = "http://user:secret@proxy.example:3128";
    f.env.variables["BRENMOOR_MAX_RATE"] = "fast";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(f.run().end, RunEnd::updated);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "warning: BRENMOOR_MAX_RATE=\"fast\" cannot be read; in force: no limit\n");
    EXPECT_EQ(f.run().end, RunEnd::updated);
    const std::string log = f.log();
    EXPECT_NE(log.find("warning: BRENMOOR_MAX_RATE=\"fast\" cannot be read; in force: no limit"),
              std::string::npos);
    for (const std::string& part : std::vector<std::string>{
             "] context: session-test " BRENMOOR_VERSION " (" + testing::kPlatformKey +
                 "), update URL ",
             "BRENMOOR_RETRIES=\"0\" (environment)", "BRENMOOR_STALL_SECONDS=60 (default)",
             "https_proxy=\"http://…@proxy.example:3128\"", ", installed version none\n",
             ", installed version 1.0\n"})
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

// What an earlier run left in the downloads folder was not fetched again, and the summary
// and the final counts say so.
TEST(Session, a_resumed_download_is_told_apart_from_the_bytes_fetched) {
    SessionFixture f;
    const std::string level(300'000, 'L');
    const std::string player(100'000, 'P');
    const metadata::Manifest manifest = f.server.publish({{testing::kClientExecutable, "client"},
                                                          {testing::kPlayerLibrary, player},
                                                          {"Tandril_Data/level0", level}},
                                                         "1.0");
    const fs::path downloads = f.dir / "game/.brenmoor-downloads";
    fs::create_directories(downloads);
    for (const auto& entry : manifest.files) {
        std::ofstream out(downloads / entry.sha256, std::ios::binary);
        if (entry.path == "Tandril_Data/level0")
            out << level.substr(0, 200'000);  // a partial download, resumed
        else if (entry.path == testing::kPlayerLibrary)
            out << player;  // complete, fetched before the run was cut
    }
    RunEnding ending = f.run();
    ASSERT_EQ(ending.end, RunEnd::updated) << f.log();
    EXPECT_EQ(ending.summary.rfind("Updated to version 1.0: fetched 3 files, 400.0 KB (300.0 KB "
                                   "resumed) in ",
                                   0),
              0u)
        << ending.summary;
    const std::string log = f.log();
    EXPECT_NE(log.find("run succeeded: " + ending.summary), std::string::npos) << log;
    EXPECT_NE(log.find("counts: 100006 bytes transferred, 300000 bytes resumed; update server " +
                       f.server.base_url() + " sent 100006 bytes; average "),
              std::string::npos)
        << log;
}

// Support sees which source sent what: the mirror all it had, the update server the rest.
TEST(Session, the_final_counts_name_the_bytes_each_source_sent) {
    SessionFixture f;
    testing::UpdateServer mirror;
    const Tree build{{testing::kClientExecutable, "client"},
                     {testing::kPlayerLibrary, std::string(100'000, 'P')},
                     {"Tandril_Data/level0", std::string(300'000, 'L')}};
    const metadata::Manifest manifest = mirror.publish(build, "1.0");
    for (const auto& entry : manifest.files)
        if (entry.path == "Tandril_Data/level0")
            mirror.answer_status(testing::UpdateServer::object_path(entry.sha256), 404);
    f.server.set_mirrors({mirror.base_url()});
    f.server.publish(build, "1.0");

    ASSERT_EQ(f.run().end, RunEnd::updated) << f.log();
    const std::string log = f.log();
    EXPECT_NE(log.find("counts: 400006 bytes transferred, 0 bytes resumed; mirror " +
                       mirror.base_url() + " sent 100006 bytes, update server " +
                       f.server.base_url() + " sent 300000 bytes; average "),
              std::string::npos)
        << log;
}

TEST(Session, each_way_a_run_ends_is_read_once) {
    struct Row {
        const char* name;
        std::function<void(SessionFixture&)> arrange;
        bool offline_play;
        RunEnd end;
        std::string version;
        std::string logged;
    };
    const std::vector<Row> rows{
        {"updated", [](SessionFixture& f) { f.server.publish(kClient, "1.0"); }, false,
         RunEnd::updated, "1.0", "run succeeded: "},
        {"a build without the player library is incomplete",
         [](SessionFixture& f) {
             Tree partial = kClient;
             partial.erase(testing::kPlayerLibrary);
             f.server.publish(partial, "1.1");
         },
         false, RunEnd::incomplete, "1.1", "El build publicado está incompleto"},
        {"local mode with a client",
         [](SessionFixture& f) {
             f.env.variables["BRENMOOR_UPDATE_URL"] = " ";
             testing::write_tree(f.dir / "game", kClient);
         },
         false, RunEnd::local, "Local", "Local mode: a client is present in "},
        {"local mode without a client",
         [](SessionFixture& f) { f.env.variables["BRENMOOR_UPDATE_URL"] = ""; }, false,
         RunEnd::client_missing, "", "local mode: No se encontró el cliente Tandril"},
        {"a malformed key fails the run before any request",
         [](SessionFixture& f) { f.env.variables["BRENMOOR_TRUSTED_KEYS"] = "RWnot-a-key"; }, false,
         RunEnd::failed, "", "run failed: Clave de confianza inválida: "},
        {"a TUF root that cannot be read fails the run before any request",
         [](SessionFixture& f) {
             f.env.variables["BRENMOOR_TUF_ROOT"] =
                 platform::utf8_text(f.dir / "missing-root.json");
         },
         false, RunEnd::failed, "", "run failed: Metadatos de confianza inválidos: "},
        {"a server gone after an install offers the installed build",
         [](SessionFixture& f) {
             f.server.publish(kClient, "1.0");
             ASSERT_EQ(f.run().end, RunEnd::updated);
             f.env.variables["BRENMOOR_UPDATE_URL"] = "http://127.0.0.1:1/";
         },
         true, RunEnd::offline, "1.0", "offline: the installed version 1.0 may be played"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SessionFixture f;
        row.arrange(f);
        RunEnding ending = f.run(row.offline_play);
        EXPECT_EQ(ending.end, row.end);
        EXPECT_EQ(ending.version, row.version);
        EXPECT_NE(f.log().find(row.logged), std::string::npos) << f.log();
    }
}

}  // namespace
}  // namespace brenmoor::app
