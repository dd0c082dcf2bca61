#include "shell/launcher_shell.hpp"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile.hpp"
#include "shell/fatal_stop.hpp"
#include "shell/run_worker.hpp"
#include "support/recording_proxy.hpp"
#include "support/recording_view.hpp"
#include "updater/net/failure.hpp"

namespace brenmoor::shell {
namespace {

using Log = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr const char* kUrl = "https://updates.example";
constexpr const char* kGameDir = "/games/tandril";
const std::string kLabel(platform::kProfile.label);

// A shell wired to a recording view and fake services that write into the same log:
// "run" or "run repair" when a run starts, "launch" when the client is started.
struct Harness {
    explicit Harness(bool server)
        : view(log),
          proxy(std::make_shared<testing::RecordingProxy>()),
          shell(view, proxy, server ? std::optional<std::string>(kUrl) : std::nullopt, kGameDir,
                ShellServices{
                    [this](RunJob job) {
                        log.push_back(job.repair ? "run repair" : "run");
                        jobs.push_back(std::move(job));
                    },
                    [this](const platform::Path& dir, const EventProxyPtr& p) -> Status {
                        log.push_back("launch");
                        launched_dir = dir;
                        launched_proxy = p;
                        return launch_result;
                    },
                }) {}

    void page(const std::string& text) { shell.on_event(PageMessage{text}); }
    void cmd(const std::string& name) { page(R"({"cmd":")" + name + R"("})"); }

    Log log;
    testing::RecordingView view;
    std::shared_ptr<testing::RecordingProxy> proxy;
    std::vector<RunJob> jobs;
    // What the session's check of the folder will find after the next run.
    bool client_present = true;
    Status launch_result;
    platform::Path launched_dir;
    EventProxyPtr launched_proxy;
    LauncherShell shell;
};

// Pushes read "push <phase>: <detail>"; every other line stays as recorded.
Log summarized(const Log& log) {
    const std::string prefix = "script window.__setState(";
    Log out;
    for (const auto& line : log) {
        if (!line.starts_with(prefix)) {
            out.push_back(line);
            continue;
        }
        rapidjson::Document json;
        json.Parse(line.substr(prefix.size(), line.size() - prefix.size() - 1));
        out.push_back(std::string("push ") + json["phase"].GetString() + ": " +
                      json["detail"].GetString());
    }
    return out;
}

using Step = std::function<void(Harness&)>;

Step cmd(std::string name) {
    return [name](Harness& h) { h.cmd(name); };
}
Step ok(std::string version) {
    return [version](Harness& h) {
        h.shell.on_event(RunFinished{.result_text = version, .incomplete = !h.client_present});
    };
}
Step failed(std::string text) {
    return [text](Harness& h) { h.shell.on_event(RunFinished{true, text}); };
}
Step progress(updater::RunPhase phase, std::string detail) {
    return [=](Harness& h) { h.shell.on_event(updater::ProgressUpdate{detail, phase, 5, 10}); };
}
Step exited(std::optional<std::string> message = std::nullopt) {
    return [message](Harness& h) { h.shell.on_event(GameExited{message}); };
}
Step client_absent() {
    return [](Harness& h) { h.client_present = false; };
}
Step launch_fails(std::string text) {
    return [text](Harness& h) { h.launch_result = fail(text); };
}

const std::vector<Step> kReady{cmd("get_state"), ok("1.0")};
const std::vector<Step> kError{cmd("get_state"), failed("Servidor caído")};
const std::vector<Step> kMissing{cmd("get_state"), client_absent(), ok("1.0")};
const std::vector<Step> kRunning{cmd("get_state"), ok("1.0"), cmd("launch")};

std::vector<Step> then(std::vector<Step> before, std::vector<Step> more) {
    before.insert(before.end(), more.begin(), more.end());
    return before;
}

struct Row {
    const char* name;
    bool server;
    std::vector<Step> setup;
    Step step;
    Log calls;  // what the step alone made the view and the services do
    LauncherPhase phase;
    std::string detail;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class Transitions : public ::testing::TestWithParam<Row> {};

TEST_P(Transitions, each_trigger_moves_the_phase_and_pushes_in_order) {
    const Row& row = GetParam();
    Harness h(row.server);
    for (const auto& step : row.setup)
        step(h);
    h.log.clear();
    row.step(h);
    EXPECT_EQ(summarized(h.log), row.calls);
    EXPECT_EQ(h.shell.state().phase, row.phase);
    EXPECT_EQ(h.shell.state().detail, row.detail);
}

const std::string kCheckingUpdates = "push checking: Buscando actualizaciones";
const std::string kRepairing = "push checking: Verificando y reparando todos los archivos";

INSTANTIATE_TEST_SUITE_P(
    Shell, Transitions,
    ::testing::Values(
        Row{"first_get_state_pushes_then_starts_the_run",
            true,
            {},
            cmd("get_state"),
            {"push checking: Preparando cliente", "run"},
            LauncherPhase::checking,
            "Preparando cliente"},
        Row{"second_get_state_only_pushes",
            true,
            kReady,
            cmd("get_state"),
            {"push ready: Cliente actualizado"},
            LauncherPhase::ready,
            "Cliente actualizado"},
        Row{"get_state_during_the_first_run_starts_no_second",
            true,
            {cmd("get_state")},
            cmd("get_state"),
            {"push checking: Preparando cliente"},
            LauncherPhase::checking,
            "Preparando cliente"},
        Row{"check_update_from_ready",
            true,
            kReady,
            cmd("check_update"),
            {kCheckingUpdates, "run"},
            LauncherPhase::checking,
            "Buscando actualizaciones"},
        Row{"check_update_from_error",
            true,
            kError,
            cmd("check_update"),
            {kCheckingUpdates, "run"},
            LauncherPhase::checking,
            "Buscando actualizaciones"},
        Row{"check_update_from_missing",
            true,
            kMissing,
            cmd("check_update"),
            {kCheckingUpdates, "run"},
            LauncherPhase::checking,
            "Buscando actualizaciones"},
        Row{"repair_from_ready",
            true,
            kReady,
            cmd("repair"),
            {kRepairing, "run repair"},
            LauncherPhase::checking,
            "Verificando y reparando todos los archivos"},
        Row{"repair_from_error",
            true,
            kError,
            cmd("repair"),
            {kRepairing, "run repair"},
            LauncherPhase::checking,
            "Verificando y reparando todos los archivos"},
        Row{"repair_from_missing",
            true,
            kMissing,
            cmd("repair"),
            {kRepairing, "run repair"},
            LauncherPhase::checking,
            "Verificando y reparando todos los archivos"},
        Row{"launch_with_a_server_checks_first",
            true,
            kReady,
            cmd("launch"),
            {"push checking: Comprobando la última versión antes de abrir Tandril", "run"},
            LauncherPhase::checking,
            "Comprobando la última versión antes de abrir Tandril"},
        Row{"launch_in_local_mode_starts_the_client",
            false,
            kReady,
            cmd("launch"),
            {"launch", "minimize", "push running: Tandril está abierto"},
            LauncherPhase::running,
            "Tandril está abierto"},
        Row{"failed_local_launch_shows_its_message",
            false,
            then(kReady, {launch_fails("No se pudo abrir Tandril: sin permiso")}),
            cmd("launch"),
            {"launch", "push error: No se pudo abrir Tandril: sin permiso"},
            LauncherPhase::error,
            "No se pudo abrir Tandril: sin permiso"},
        Row{"failed_run_shows_its_error",
            true,
            {cmd("get_state")},
            failed("Servidor caído"),
            {"push error: Servidor caído"},
            LauncherPhase::error,
            "Servidor caído"},
        Row{"failed_run_while_downloading",
            true,
            {cmd("get_state"), progress(updater::RunPhase::downloading, "Descargando")},
            failed("Sin espacio"),
            {"push error: Sin espacio"},
            LauncherPhase::error,
            "Sin espacio"},
        Row{"local_run_without_client_shows_its_error",
            false,
            {cmd("get_state")},
            failed("No se encontró el cliente Tandril en la carpeta de instalación"),
            {"push error: No se encontró el cliente Tandril en la carpeta de instalación"},
            LauncherPhase::error,
            "No se encontró el cliente Tandril en la carpeta de instalación"},
        Row{"successful_run_without_client_is_missing",
            true,
            {cmd("get_state"), client_absent()},
            ok("1.0"),
            {"push missing: El build publicado está incompleto"},
            LauncherPhase::missing,
            "El build publicado está incompleto"},
        Row{"successful_run_while_installing_is_ready",
            true,
            {cmd("get_state"), progress(updater::RunPhase::installing, "Instalando")},
            ok("1.0"),
            {"push ready: Cliente actualizado"},
            LauncherPhase::ready,
            "Cliente actualizado"},
        Row{"successful_pre_launch_check_starts_the_client",
            true,
            then(kReady, {cmd("launch")}),
            ok("1.1"),
            {"launch", "minimize", "push running: Tandril está abierto"},
            LauncherPhase::running,
            "Tandril está abierto"},
        Row{"failed_launch_after_a_successful_check",
            true,
            then(kReady, {cmd("launch"),
                          launch_fails("El juego o una actualización ya están en ejecución")}),
            ok("1.1"),
            {"launch", "push error: El juego o una actualización ya están en ejecución"},
            LauncherPhase::error,
            "El juego o una actualización ya están en ejecución"},
        Row{"failed_pre_launch_check_does_not_launch",
            true,
            then(kReady, {cmd("launch")}),
            failed("Servidor caído"),
            {"push error: Servidor caído"},
            LauncherPhase::error,
            "Servidor caído"},
        Row{"client_exit_with_code_zero_restores_the_window",
            false,
            kRunning,
            exited(),
            {"restore", "push ready: Cliente listo para abrir"},
            LauncherPhase::ready,
            "Cliente listo para abrir"},
        Row{"client_exit_with_a_message_shows_it_as_ready",
            false,
            kRunning,
            exited("Tandril terminó con exit code: 3"),
            {"restore", "push ready: Tandril terminó con exit code: 3"},
            LauncherPhase::ready,
            "Tandril terminó con exit code: 3"},
        Row{"progress_replaces_phase_and_detail",
            true,
            {cmd("get_state")},
            progress(updater::RunPhase::downloading, "Descargando · 1/2"),
            {"push downloading: Descargando · 1/2"},
            LauncherPhase::downloading,
            "Descargando · 1/2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Commands that a guard or the parser drops change nothing and make no call at all.
struct Dropped {
    const char* name;
    bool server;
    std::vector<Step> setup;
    std::string message;
};

void PrintTo(const Dropped& row, std::ostream* os) {
    *os << row.name;
}

class DroppedMessages : public ::testing::TestWithParam<Dropped> {};

TEST_P(DroppedMessages, make_no_call_and_keep_the_state) {
    const Dropped& row = GetParam();
    Harness h(row.server);
    for (const auto& step : row.setup)
        step(h);
    const LauncherState before = h.shell.state();
    const bool pending = h.shell.launch_pending();
    h.log.clear();
    h.page(row.message);
    EXPECT_EQ(h.log, Log{});
    EXPECT_EQ(h.shell.state(), before);
    EXPECT_EQ(h.shell.launch_pending(), pending);
}

const std::vector<Step> kDownloading{cmd("get_state"),
                                     progress(updater::RunPhase::downloading, "Descargando")};
const std::vector<Step> kInstalling{cmd("get_state"),
                                    progress(updater::RunPhase::installing, "Instalando")};

INSTANTIATE_TEST_SUITE_P(
    Shell, DroppedMessages,
    ::testing::Values(
        Dropped{"check_update_before_get_state", true, {}, R"({"cmd":"check_update"})"},
        Dropped{"repair_before_get_state", true, {}, R"({"cmd":"repair"})"},
        Dropped{"launch_before_get_state", false, {}, R"({"cmd":"launch"})"},
        Dropped{"second_check_update_in_a_row", true, then(kReady, {cmd("check_update")}),
                R"({"cmd":"check_update"})"},
        Dropped{"repair_while_downloading", true, kDownloading, R"({"cmd":"repair"})"},
        Dropped{"check_update_while_installing", true, kInstalling, R"({"cmd":"check_update"})"},
        Dropped{"launch_while_installing", true, kInstalling, R"({"cmd":"launch"})"},
        Dropped{"check_update_while_the_client_runs", false, kRunning, R"({"cmd":"check_update"})"},
        Dropped{"repair_while_the_client_runs", false, kRunning, R"({"cmd":"repair"})"},
        Dropped{"launch_while_the_client_runs", false, kRunning, R"({"cmd":"launch"})"},
        Dropped{"launch_in_error", false, kError, R"({"cmd":"launch"})"},
        Dropped{"launch_in_missing", true, kMissing, R"({"cmd":"launch"})"},
        Dropped{"launch_during_the_pre_launch_check", true, then(kReady, {cmd("launch")}),
                R"({"cmd":"launch"})"},
        Dropped{"capitalised_command", false, kReady, R"({"cmd":"Launch"})"},
        Dropped{"numeric_command", false, kReady, R"({"cmd":1})"},
        Dropped{"text_after_the_object", false, kReady, R"({"cmd":"launch"} x)"},
        Dropped{"duplicated_command", false, kReady, R"({"cmd":"launch","cmd":"launch"})"},
        Dropped{"malformed_json", false, kReady, R"({"cmd":"launch")"},
        Dropped{"unknown_command", false, kReady, R"({"cmd":"dance"})"},
        Dropped{"array_of_two_strings", true, kReady, R"(["repair","repair"])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shell, window_commands_work_in_any_phase) {
    for (bool busy : {false, true}) {
        Harness h(true);
        h.cmd("get_state");
        if (!busy)
            h.shell.on_event(RunFinished{false, "1.0"});
        h.log.clear();
        const LauncherState before = h.shell.state();
        h.cmd("drag");
        h.cmd("minimize");
        h.cmd("login");
        EXPECT_EQ(h.log, (Log{"drag", "minimize", "script window.__showDisabled()"}));
        EXPECT_EQ(h.shell.state(), before);
    }
}

TEST(Shell, launch_with_an_extra_member_and_repair_as_an_array_are_accepted) {
    Harness h(false);
    for (const auto& step : kReady)
        step(h);
    h.log.clear();
    h.page(R"( {"cmd":"launch","source":{"button":1}} )");
    EXPECT_EQ(h.shell.state().phase, LauncherPhase::running);

    Harness r(true);
    for (const auto& step : kReady)
        step(r);
    r.log.clear();
    r.page(R"(["repair"])");
    EXPECT_EQ(summarized(r.log), (Log{kRepairing, "run repair"}));
}

TEST(Shell, the_initial_push_is_the_exact_compact_state) {
    Harness h(true);
    h.cmd("get_state");
    ASSERT_FALSE(h.log.empty());
    EXPECT_EQ(h.log.front(),
              R"(script window.__setState({"phase":"checking","detail":"Preparando cliente",)"
              R"("platform":")" +
                  kLabel +
                  R"(","version":"","done":0,"total":0,"first_install":false,)"
                  R"("lock_held":false}))");
}

TEST(Shell, runs_get_their_own_copies_of_the_settings) {
    Harness h(true);
    for (const auto& step : kReady)
        step(h);
    h.cmd("repair");
    ASSERT_EQ(h.jobs.size(), 2u);
    for (const RunJob& job : h.jobs) {
        EXPECT_EQ(job.proxy, h.proxy);
        EXPECT_FALSE(job.stop.stop_requested());
    }
    EXPECT_FALSE(h.jobs[0].repair);
    EXPECT_TRUE(h.jobs[1].repair);
    h.shell.on_close_requested();
    EXPECT_TRUE(h.jobs[1].stop.stop_requested()) << "a close during the run stops it";

    Harness local(false);
    local.cmd("get_state");
    ASSERT_EQ(local.jobs.size(), 1u);
}

TEST(Shell, the_client_is_started_in_the_game_folder_with_the_shell_proxy) {
    Harness h(false);
    for (const auto& step : kRunning)
        step(h);
    EXPECT_EQ(h.launched_dir, platform::Path(kGameDir));
    EXPECT_EQ(h.launched_proxy, h.proxy);
}

TEST(Shell, progress_counts_are_shown_and_a_finished_run_clears_them) {
    Harness h(true);
    for (const auto& step : kReady)
        step(h);
    h.cmd("check_update");
    h.shell.on_event(
        updater::ProgressUpdate{"Descargando · 1/2", updater::RunPhase::downloading, 5, 10});
    EXPECT_EQ(h.shell.state(), (LauncherState{LauncherPhase::downloading, "Descargando · 1/2",
                                              kLabel, "1.0", 5, 10}));
    h.shell.on_event(RunFinished{false, "1.1"});
    EXPECT_EQ(h.shell.state(),
              (LauncherState{LauncherPhase::ready, "Cliente actualizado", kLabel, "1.1", 0, 0}));
}

TEST(Shell, a_repair_says_how_many_files_it_restored) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "Reparación completa: ningún archivo dañado"},
        {1, "Reparación completa: 1 archivo restaurado"},
        {3, "Reparación completa: 3 archivos restaurados"},
    };
    for (const auto& [restored, detail] : cases) {
        Harness h(true);
        for (const auto& step : kReady)
            step(h);
        h.cmd("repair");
        h.shell.on_event(RunFinished{false, "1.1", false, restored});
        EXPECT_EQ(h.shell.state().phase, LauncherPhase::ready);
        EXPECT_EQ(h.shell.state().detail, detail);
    }
}

TEST(Shell, a_first_install_and_a_held_lock_reach_the_page_until_the_next_run) {
    Harness h(true);
    h.cmd("get_state");
    h.shell.on_event(
        updater::ProgressUpdate{"Descargando", updater::RunPhase::downloading, 5, 10, true});
    EXPECT_TRUE(h.shell.state().first_install);
    EXPECT_NE(h.log.back().find(R"("first_install":true,"lock_held":false})"), std::string::npos);
    h.shell.on_event(RunFinished{
        true, "Cierra Tandril (El juego o una actualización ya están en ejecución)", true});
    EXPECT_FALSE(h.shell.state().first_install);
    EXPECT_TRUE(h.shell.state().lock_held);
    EXPECT_NE(h.log.back().find(R"("first_install":false,"lock_held":true})"), std::string::npos);
    h.cmd("check_update");
    EXPECT_FALSE(h.shell.state().lock_held);
}

TEST(Shell, a_launch_refused_by_the_lock_gets_its_advice_and_other_refusals_their_own_text) {
    Harness h(false);
    for (const auto& step : kReady)
        step(h);
    const Error held =
        updater::with_failure(Error{"El juego o una actualización ya están en ejecución"},
                              updater::FailureClass::lock_held);
    h.launch_result = fail(held);
    h.cmd("launch");
    EXPECT_EQ(h.shell.state().phase, LauncherPhase::error);
    EXPECT_TRUE(h.shell.state().lock_held);
    EXPECT_EQ(h.shell.state().detail,
              "Cierra Tandril o espera a que termine la otra actualización, y vuelve a intentarlo. "
              "(El juego o una actualización ya están en ejecución)");

    Harness other(false);
    for (const auto& step : kReady)
        step(other);
    // Permission denied here is the client's own file, not the folder: no advice about it.
    other.launch_result = fail(system_error(EACCES, "/games/tandril/Tandril.x86_64"));
    other.cmd("launch");
    EXPECT_FALSE(other.shell.state().lock_held);
    EXPECT_EQ(other.shell.state().detail, "/games/tandril/Tandril.x86_64: Permission denied");
}

TEST(Shell, a_run_that_leaves_no_client_keeps_the_previous_version) {
    Harness h(true);
    for (const auto& step : kReady)
        step(h);
    h.cmd("check_update");
    h.shell.on_event(RunFinished{.result_text = "2.0", .incomplete = true});
    EXPECT_EQ(h.shell.state().phase, LauncherPhase::missing);
    EXPECT_EQ(h.shell.state().version, "1.0");
}

TEST(Shell, a_failed_launch_after_the_check_needs_ready_again) {
    Harness h(true);
    for (const auto& step : kReady)
        step(h);
    h.cmd("launch");
    EXPECT_TRUE(h.shell.launch_pending());
    h.launch_result = fail("No se pudo abrir Tandril: No such file or directory");
    h.shell.on_event(RunFinished{false, "1.1"});
    EXPECT_FALSE(h.shell.launch_pending());
    EXPECT_EQ(h.shell.state().phase, LauncherPhase::error);
    EXPECT_EQ(h.shell.state().version, "1.1");

    h.log.clear();
    h.cmd("launch");
    EXPECT_EQ(h.log, Log{});
    // A later successful check leaves the client alone: the pending launch was dropped.
    h.cmd("check_update");
    h.log.clear();
    h.shell.on_event(RunFinished{false, "1.1"});
    EXPECT_EQ(summarized(h.log), Log{"push ready: Cliente actualizado"});
}

TEST(Shell, a_failed_run_drops_the_pending_launch) {
    Harness h(true);
    for (const auto& step : kReady)
        step(h);
    h.cmd("launch");
    h.shell.on_event(RunFinished{true, "Servidor caído"});
    EXPECT_FALSE(h.shell.launch_pending());
    h.cmd("check_update");
    h.log.clear();
    h.shell.on_event(RunFinished{false, "1.1"});
    EXPECT_EQ(summarized(h.log), Log{"push ready: Cliente actualizado"});
}

// No usable manifest over a folder that holds its recorded build: ready to play that build
// with the run's reason, and Play starts it at once, without another check.
TEST(Shell, an_offline_run_over_the_installed_build_is_ready_and_play_starts_it_at_once) {
    Harness h(true);
    h.cmd("get_state");
    RunFinished offline{.result_text = "1.0", .offline = true};
    offline.detail = "El servidor de actualizaciones no está disponible ahora";
    h.shell.on_event(offline);
    EXPECT_EQ(h.shell.state(),
              (LauncherState{LauncherPhase::ready,
                             "El servidor de actualizaciones no está disponible ahora", kLabel,
                             "1.0", 0, 0}));
    h.log.clear();
    h.cmd("launch");
    EXPECT_EQ(summarized(h.log), (Log{"launch", "minimize", "push running: Tandril está abierto"}));
    EXPECT_EQ(h.jobs.size(), 1u);
}

RetryWait retry_wait(int retry, int retries, std::chrono::seconds wait,
                     std::chrono::steady_clock::time_point now) {
    return RetryWait{"El servidor está ocupado", retry, retries, wait, now + wait};
}

// A check that retries over an intact installed build offers Play at once; Play stops the run
// and starts the installed build once it has ended, whatever it ended with.
TEST(Shell, play_is_offered_while_a_check_retries_over_an_intact_build) {
    Harness h(true);
    h.cmd("get_state");
    ASSERT_TRUE(h.jobs.front().short_check);
    h.shell.on_event(updater::InstalledBuild{"1.0", false});
    h.shell.on_event(updater::InstalledBuild{"1.0", true});
    EXPECT_EQ(h.shell.state().version, "1.0");
    EXPECT_EQ(h.shell.state().phase, LauncherPhase::checking);

    const auto now = std::chrono::steady_clock::now();
    h.shell.on_event(retry_wait(2, 5, 12s, now));
    EXPECT_EQ(h.shell.state().phase, LauncherPhase::ready);
    EXPECT_EQ(h.shell.state().detail, "El servidor está ocupado; reintento 2 de 5 en 12 s");
    h.shell.on_event(RetryTick{now + 2500ms});
    EXPECT_EQ(h.shell.state().detail, "El servidor está ocupado; reintento 2 de 5 en 10 s");
    h.shell.on_event(RetryTick{now + 13s});
    EXPECT_EQ(h.shell.state().detail, "El servidor está ocupado; reintento 2 de 5 en curso");

    h.log.clear();
    h.cmd("repair");
    h.cmd("check_update");
    EXPECT_EQ(h.log, Log{}) << "the run still holds the folder";
    h.cmd("launch");
    EXPECT_TRUE(h.jobs.front().stop.stop_requested());
    EXPECT_EQ(h.log, Log{}) << "nothing starts before the run has let go of the folder";
    h.shell.on_event(RunFinished{true, "Actualización cancelada"});
    EXPECT_EQ(summarized(h.log), (Log{"launch", "minimize", "push running: Tandril está abierto"}));
    EXPECT_EQ(h.shell.state().version, "1.0");

    // The next run has a stop of its own.
    h.shell.on_event(GameExited{});
    h.cmd("check_update");
    ASSERT_EQ(h.jobs.size(), 2u);
    EXPECT_FALSE(h.jobs.back().stop.stop_requested());
    EXPECT_FALSE(h.jobs.back().short_check);
}

TEST(Shell, a_retry_over_a_damaged_build_or_during_a_download_offers_no_play) {
    const auto now = std::chrono::steady_clock::now();
    Harness damaged(true);
    damaged.cmd("get_state");
    damaged.shell.on_event(updater::InstalledBuild{"1.0", false});
    damaged.shell.on_event(retry_wait(1, 1, 1s, now));
    EXPECT_EQ(damaged.shell.state().phase, LauncherPhase::checking);
    EXPECT_EQ(damaged.shell.state().detail, "El servidor está ocupado; reintento 1 de 1 en 1 s");

    Harness downloading(true);
    downloading.cmd("get_state");
    downloading.shell.on_event(updater::InstalledBuild{"1.0", true});
    downloading.shell.on_event(updater::PlannedUpdate{"1.0", "1.1", 3, 21'000'000, false});
    downloading.shell.on_event(
        updater::ProgressUpdate{"Tandril_Data/level0", updater::RunPhase::downloading, 5, 10});
    EXPECT_EQ(downloading.shell.state().detail, "1.0 → 1.1 · 21 MB");
    EXPECT_EQ(downloading.shell.state().version, "1.0") << "the installed one, until it changes";
    downloading.shell.on_event(retry_wait(1, 5, 1s, now));
    EXPECT_EQ(downloading.shell.state().phase, LauncherPhase::downloading);
    downloading.shell.on_event(RunFinished{false, "1.1"});
    EXPECT_EQ(downloading.shell.state().version, "1.1");
}

// Play asked for before the check began to retry starts the installed build at the first retry.
TEST(Shell, a_pre_launch_check_that_retries_starts_the_installed_build) {
    Harness h(true);
    for (const auto& step : kReady)
        step(h);
    h.cmd("launch");
    ASSERT_EQ(h.jobs.size(), 2u);
    EXPECT_TRUE(h.jobs.back().short_check);
    h.shell.on_event(updater::InstalledBuild{"1.0", true});
    h.shell.on_event(retry_wait(1, 1, 1s, std::chrono::steady_clock::now()));
    EXPECT_TRUE(h.jobs.back().stop.stop_requested());
    h.log.clear();
    h.shell.on_event(RunFinished{true, "Actualización cancelada"});
    EXPECT_EQ(summarized(h.log), (Log{"launch", "minimize", "push running: Tandril está abierto"}));
}

TEST(Shell, an_offline_run_says_since_when_the_build_was_not_checked) {
    Harness h(true);
    h.cmd("get_state");
    // 2021-01-03T12:00:00Z, the 3rd of January in every time zone but the farthest.
    RunFinished offline{.result_text = "1.0", .offline = true, .unchecked_since = 1609675200};
    offline.detail = "Sin conexión: puedes jugar la versión instalada";
    h.shell.on_event(offline);
    EXPECT_EQ(h.shell.state().detail,
              "Sin conexión: puedes jugar la versión instalada. Sin "
              "comprobar desde el 3 de enero de 2021");
}

// Closing: at once when nothing runs; deferred, hidden and cancelled while work is active.
struct CloseRow {
    const char* name;
    bool server;
    std::vector<Step> setup;
    bool deferred;
    Step end_of_work;  // for deferred closes: what finally ends the process
};

void PrintTo(const CloseRow& row, std::ostream* os) {
    *os << row.name;
}

class Closing : public ::testing::TestWithParam<CloseRow> {};

TEST_P(Closing, ends_now_or_when_the_active_work_ends) {
    const CloseRow& row = GetParam();
    for (bool by_command : {false, true}) {
        Harness h(row.server);
        for (const auto& step : row.setup)
            step(h);
        const LauncherState before = h.shell.state();
        h.log.clear();
        if (by_command)
            h.cmd("close");
        else
            h.shell.on_close_requested();
        EXPECT_EQ(h.shell.state(), before);
        if (!row.deferred) {
            EXPECT_EQ(h.log, Log{"exit 0"});
            EXPECT_FALSE(h.shell.stop_requested());
            continue;
        }
        EXPECT_EQ(h.log, Log{"hide"});
        EXPECT_TRUE(h.shell.close_pending());
        EXPECT_TRUE(h.shell.stop_requested());
        h.log.clear();
        row.end_of_work(h);
        EXPECT_EQ(h.log, Log{"exit 0"}) << "the result is not shown and nothing is launched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shell, Closing,
    ::testing::Values(CloseRow{"before_get_state", true, {}, false, nullptr},
                      CloseRow{"when_ready", true, kReady, false, nullptr},
                      CloseRow{"in_error", true, kError, false, nullptr},
                      CloseRow{"in_missing", true, kMissing, false, nullptr},
                      CloseRow{
                          "during_a_run_that_succeeds", true, {cmd("get_state")}, true, ok("1.0")},
                      CloseRow{"during_a_run_that_fails", true, kDownloading, true,
                               failed("Actualización cancelada")},
                      CloseRow{"during_the_pre_launch_check", true, then(kReady, {cmd("launch")}),
                               true, ok("1.1")},
                      CloseRow{"while_the_client_runs", false, kRunning, true, exited()},
                      CloseRow{"while_the_client_runs_and_exits_badly", false, kRunning, true,
                               exited("Tandril terminó con exit code: 3")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shell, resizes_reshape_the_window_unless_a_side_is_zero) {
    Harness h(true);
    h.shell.on_resized(0, 740);
    h.shell.on_resized(1060, 0);
    EXPECT_EQ(h.log, Log{});
    h.shell.on_resized(1060, 740);
    EXPECT_EQ(h.log, Log{"shape"});
}

TEST(Shell, a_failed_reshape_is_reported_on_standard_error) {
    Harness h(true);
    h.view.shape_result = fail("region rejected");
    ::testing::internal::CaptureStderr();
    h.shell.on_resized(1060, 740);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "window shape: region rejected\n");
    EXPECT_EQ(h.shell.state().phase, LauncherPhase::checking);
}

}  // namespace
}  // namespace brenmoor::shell

namespace brenmoor::shell {
namespace {

RunJob job_for(bool repair = false) {
    return RunJob{std::make_shared<testing::RecordingProxy>(), {}, repair};
}

app::RunEnding ending(app::RunEnd end, std::string version, std::size_t fetched = 0) {
    app::RunEnding result{.end = end, .version = std::move(version)};
    result.fetched_files = fetched;
    return result;
}

app::RunEnding ending(app::RunEnd end, Error error) {
    app::RunEnding result{.end = end};
    result.error = std::move(error);
    return result;
}

TEST(RunWorker, each_ending_is_shown_as_the_window_shows_it) {
    const platform::Path dir(kGameDir);
    const Error held =
        updater::with_failure(Error{"El juego o una actualización ya están en ejecución"},
                              updater::FailureClass::lock_held);
    struct Row {
        const char* name;
        app::RunEnding ending;
        RunFinished shown;
    };
    const std::vector<Row> rows{
        {"updated", ending(app::RunEnd::updated, "2.3.1", 3), RunFinished{false, "2.3.1"}},
        {"local", ending(app::RunEnd::local, "Local"), RunFinished{false, "Local"}},
        {"no client in local mode",
         ending(app::RunEnd::client_missing, Error{std::string(app::kClientNotFoundMessage)}),
         RunFinished{true, std::string(app::kClientNotFoundMessage)}},
        {"cancelled", ending(app::RunEnd::cancelled, Error{"Actualización cancelada"}),
         RunFinished{true, "Actualización cancelada"}},
        {"held lock", ending(app::RunEnd::failed, held),
         RunFinished{true,
                     "Cierra Tandril o espera a que termine la otra actualización, y vuelve a "
                     "intentarlo. (El juego o una actualización ya están en ejecución)",
                     true}},
        {"offline", ending(app::RunEnd::offline, "1.9"),
         RunFinished{.result_text = "1.9", .offline = true}},
        {"incomplete", ending(app::RunEnd::incomplete, "2.0"),
         RunFinished{.result_text = {}, .incomplete = true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunFunction run = [&](const app::RunChoice&, updater::RunObserver&, std::stop_token) {
            return row.ending;
        };
        RunFinished shown = perform_run(job_for(), run, dir);
        EXPECT_EQ(shown.is_error, row.shown.is_error);
        EXPECT_EQ(shown.result_text, row.shown.result_text);
        EXPECT_EQ(shown.lock_held, row.shown.lock_held);
        EXPECT_EQ(shown.offline, row.shown.offline);
        EXPECT_EQ(shown.incomplete, row.shown.incomplete);
    }
}

TEST(RunWorker, a_run_gets_the_job_and_posts_its_progress) {
    RunJob job = job_for(true);
    std::stop_source stop;
    job.stop = stop.get_token();
    stop.request_stop();
    bool repair = false;
    bool stopped = false;
    bool offline_play = false;
    RunFunction run = [&](const app::RunChoice& choice, updater::RunObserver& observer,
                          std::stop_token token) {
        repair = choice.repair;
        offline_play = choice.offline_play;
        stopped = token.stop_requested();
        observer.on_progress(
            {"Verificando archivos · 100/200", updater::RunPhase::checking, 100, 200});
        observer.on_progress({"Descargando", updater::RunPhase::downloading, 7, 9, true});
        return ending(app::RunEnd::updated, "2.3.1", 3);
    };
    RunFinished finished = perform_run(job, run, kGameDir);
    EXPECT_TRUE(repair);
    EXPECT_TRUE(offline_play) << "the window can always start the installed build";
    EXPECT_TRUE(stopped);
    EXPECT_EQ(finished.restored_files, 3u);

    auto events = std::static_pointer_cast<testing::RecordingProxy>(job.proxy)->events();
    ASSERT_EQ(events.size(), 2u);
    auto& first = std::get<updater::ProgressUpdate>(events[0]);
    EXPECT_EQ(first.detail, "Verificando archivos · 100/200");
    EXPECT_EQ(first.phase, updater::RunPhase::checking);
    EXPECT_EQ(first.done, 100u);
    EXPECT_EQ(first.total, 200u);
    EXPECT_FALSE(first.first_install);
    auto& second = std::get<updater::ProgressUpdate>(events[1]);
    EXPECT_EQ(second.phase, updater::RunPhase::downloading);
    EXPECT_TRUE(second.first_install);
}

TEST(RunWorker, only_a_repair_reports_what_it_restored) {
    RunFunction run = [](const app::RunChoice&, updater::RunObserver&, std::stop_token) {
        return ending(app::RunEnd::updated, "1.0", 2);
    };
    EXPECT_EQ(perform_run(job_for(true), run, kGameDir).restored_files, 2u);
    EXPECT_EQ(perform_run(job_for(false), run, kGameDir).restored_files, std::nullopt);
}

TEST(RunWorker, the_thread_posts_progress_before_its_finish) {
    RunJob job = job_for();
    auto proxy = std::static_pointer_cast<testing::RecordingProxy>(job.proxy);
    RunFunction run = [](const app::RunChoice&, updater::RunObserver& observer, std::stop_token) {
        for (std::uint64_t i = 1; i <= 50; ++i)
            observer.on_progress({"Descargando", updater::RunPhase::downloading, i, 50});
        return ending(app::RunEnd::updated, "1.0");
    };
    thread_run_starter(run, kGameDir)(job);
    auto events = proxy->wait_for(51);
    ASSERT_EQ(events.size(), 51u);
    for (std::uint64_t i = 0; i < 50; ++i)
        EXPECT_EQ(std::get<updater::ProgressUpdate>(events[i]).done, i + 1);
    EXPECT_EQ(std::get<RunFinished>(events[50]).result_text, "1.0");
}

TEST(FatalStop, writes_the_message_and_ends_with_a_failure_status) {
    EXPECT_EXIT(fatal_stop("failed to spawn thread: Resource temporarily unavailable"),
                ::testing::ExitedWithCode(1),
                "^failed to spawn thread: Resource temporarily unavailable\n$");
}

}  // namespace
}  // namespace brenmoor::shell
