#include "app/failure_sentence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "support/client_tree.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/http_server.hpp"
#include "support/run_observer.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/client_folder_lock.hpp"
#include "updater/net/failure.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::app {
namespace {

using testing::TempDir;
using testing::TestHttpServer;
using testing::UpdateServer;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

// sysfs lets no one, root included, create a folder in it: a real refusal to write.
const platform::Path kUnwritableFolder = "/sys/brenmoor-client";

const testing::Tree kBuild{{testing::kClientExecutable, "client"},
                           {testing::kPlayerLibrary, "player"}};

// A run into `dir` against `url` that must fail, tried once; its error.
Error failed_run(const platform::Path& dir, const std::string& url,
                 platform::FileSystem& fs = real_fs(),
                 updater::ClientSettings settings = {.retry = {.retries = 0}}) {
    auto run = testing::run_to_version(fs, updater::RunRequest{dir, url, {}, settings});
    EXPECT_FALSE(run) << "the run succeeded";
    return run ? Error{} : run.error();
}

struct Row {
    const char* name;
    // Provokes the failure for real in the folder; returns it and the folder the run used.
    std::function<Error(const platform::Path& dir)> provoke;
    updater::FailureClass failure;
    std::optional<std::string> sentence;  // with "{dir}" for the client folder
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

std::string expanded(std::string text, const platform::Path& dir) {
    if (auto at = text.find("{dir}"); at != std::string::npos)
        text.replace(at, 5, dir.string());
    return text;
}

class FailureSentences : public ::testing::TestWithParam<Row> {};

TEST_P(FailureSentences, each_failure_class_has_its_sentence_before_the_whole_technical_text) {
    const Row& row = GetParam();
    TempDir dir;
    platform::Path client = dir / "Tandril";
    Error error = row.provoke(client);
    // The folder not written to is outside the temporary one.
    if (row.failure == updater::FailureClass::folder_not_writable)
        client = kUnwritableFolder;
    EXPECT_EQ(updater::classify(error), row.failure) << error.message;
    auto sentence = failure_sentence(error, client);
    if (!row.sentence) {
        EXPECT_EQ(sentence, std::nullopt);
        EXPECT_EQ(failure_detail(error, client), error.message);
        return;
    }
    ASSERT_TRUE(sentence) << error.message;
    EXPECT_EQ(*sentence, expanded(*row.sentence, client));
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(failure_detail(error, client), *sentence + " (" + error.message + ")");
}

INSTANTIATE_TEST_SUITE_P(
    RealFailures, FailureSentences,
    ::testing::Values(
        Row{"a_closed_port_is_an_unreachable_server",
            [](const platform::Path& dir) {
                // Bound, then released: nothing listens there any more.
                int port;
                {
                    TestHttpServer gone;
                    gone.start();
                    port = gone.port();
                }
                return failed_run(dir, "http://127.0.0.1:" + std::to_string(port) + "/");
            },
            updater::FailureClass::server_unreachable,
            "No se puede conectar con el servidor de actualizaciones. Comprueba tu conexión a "
            "Internet y vuelve a intentarlo."},
        Row{"tls_spoken_to_a_plain_http_server_is_a_failed_secure_connection",
            [](const platform::Path& dir) {
                TestHttpServer plain;
                plain.start();
                return failed_run(dir, "https://127.0.0.1:" + std::to_string(plain.port()) + "/");
            },
            updater::FailureClass::secure_connection,
            "No se pudo establecer una conexión segura con el servidor de actualizaciones. "
            "Comprueba la fecha y la hora del equipo y vuelve a intentarlo."},
        Row{"a_manifest_that_never_comes_is_a_server_that_does_not_answer",
            [](const platform::Path& dir) {
                TestHttpServer hung;
                hung.get(".*", [&hung](const httplib::Request&, httplib::Response& response) {
                    hung.pause(std::chrono::seconds(5));
                    response.status = 200;
                });
                hung.start();
                return failed_run(
                    dir, hung.url("/"), real_fs(),
                    {.manifest_timeout = std::chrono::milliseconds(200), .retry = {.retries = 0}});
            },
            updater::FailureClass::server_timeout,
            "El servidor de actualizaciones no responde. Vuelve a intentarlo dentro de unos "
            "minutos."},
        Row{"an_error_status_is_named_with_its_code",
            [](const platform::Path& dir) {
                UpdateServer server;
                server.publish(kBuild, "1.0");
                server.answer_status(UpdateServer::manifest_path(), 503);
                return failed_run(dir, server.base_url());
            },
            updater::FailureClass::server_status,
            "El servidor de actualizaciones respondió con el error 503. Vuelve a intentarlo más "
            "tarde."},
        Row{"a_folder_the_system_will_not_let_anyone_create_cannot_be_written",
            [](const platform::Path&) {
                UpdateServer server;
                server.publish(kBuild, "1.0");
                return failed_run(kUnwritableFolder, server.base_url());
            },
            updater::FailureClass::folder_not_writable,
            "No se puede escribir en la carpeta del cliente «{dir}». Comprueba sus permisos y "
            "vuelve a intentarlo."},
        Row{"too_little_room_says_what_is_needed_and_what_is_free",
            [](const platform::Path& dir) {
                UpdateServer server;
                server.publish(kBuild, "1.0");
                testing::FixedSpaceFileSystem small(real_fs(), 1'000'000);
                return failed_run(dir, server.base_url(), small);
            },
            updater::FailureClass::disk_full,
            // The update's 12 bytes and the 16,777,216 kept free, rounded up.
            "No hay espacio en el disco: hacen falta 16,8 MB y quedan 1 MB libres. Libera "
            "espacio y vuelve a intentarlo."},
        Row{"a_write_to_a_full_device_is_a_full_disk",
            [](const platform::Path&) {
                auto file = real_fs().open("/dev/full", platform::OpenMode::read_write);
                EXPECT_TRUE(file) << file.error().message;
                std::string chunk(4096, 'x');
                auto written = (*file)->write(chunk);
                EXPECT_FALSE(written);
                return written ? Error{} : written.error();
            },
            updater::FailureClass::disk_full,
            "No queda espacio en el disco. Libera espacio y vuelve a intentarlo."},
        Row{"a_held_lock_asks_to_close_the_game_or_wait",
            [](const platform::Path& dir) {
                auto held = updater::acquire_install_lock(real_fs(), dir);
                EXPECT_TRUE(held);
                return failed_run(dir, "http://127.0.0.1:1/");
            },
            updater::FailureClass::lock_held,
            "Cierra Tandril o espera a que termine la otra actualización, y vuelve a "
            "intentarlo."},
        Row{"other_failures_show_their_own_text",
            [](const platform::Path& dir) { return failed_run(dir, "ftp://127.0.0.1/"); },
            updater::FailureClass::unclassified, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenmoor::app
