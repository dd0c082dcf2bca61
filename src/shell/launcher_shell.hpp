#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/file_system.hpp"
#include "shell/event_proxy.hpp"
#include "shell/launcher_event.hpp"
#include "shell/launcher_state.hpp"
#include "shell/offline_note.hpp"
#include "shell/shell_services.hpp"
#include "shell/view.hpp"

namespace brenmoor::shell {

inline constexpr std::string_view kDetailPreparing = "Preparando cliente";
inline constexpr std::string_view kDetailCheckingUpdates = "Buscando actualizaciones";
inline constexpr std::string_view kDetailRepairing = "Verificando y reparando todos los archivos";
inline constexpr std::string_view kDetailPreLaunchCheck =
    "Comprobando la última versión antes de abrir Tandril";
inline constexpr std::string_view kDetailUpdated = "Cliente actualizado";
// After a repair: the prefix, then what it found.
inline constexpr std::string_view kDetailRepairedPrefix = "Reparación completa: ";
inline constexpr std::string_view kNothingDamaged = "ningún archivo dañado";
inline constexpr std::string_view kRestoredFileSuffix = " archivo restaurado";
inline constexpr std::string_view kRestoredFilesSuffix = " archivos restaurados";
// During an update: "1.0.0 → 1.1.0 · 21 MB", or "1.1.0 · 21 MB" for a first installation.
inline constexpr std::string_view kPlanArrow = " → ";
inline constexpr std::string_view kPlanSizeSeparator = " · ";
inline constexpr std::string_view kDetailReadyToOpen = "Cliente listo para abrir";
inline constexpr std::string_view kDetailClientOpen = "Tandril está abierto";
inline constexpr std::string_view kWindowShapeDiagnostic = "window shape: ";

// The UI thread's state machine: page commands, run results, client exits and the close
// procedure. Everything runs on the UI thread, one event at a time, so it holds no lock.
class LauncherShell {
  public:
    LauncherShell(View& view, EventProxyPtr proxy, std::optional<std::string> update_url,
                  platform::Path game_dir, ShellServices services);
    LauncherShell(const LauncherShell&) = delete;
    LauncherShell& operator=(const LauncherShell&) = delete;

    // The window was resized; a side of zero (minimized) is ignored.
    void on_resized(int width, int height);
    // The window's own close request (title bar, Alt+F4, task bar).
    void on_close_requested();
    void on_event(LauncherEvent event);

    // Called with the state after each push to the page (the support log follows it).
    void on_state_pushed(std::function<void(const LauncherState&)> observer) {
        state_pushed_ = std::move(observer);
    }

    const LauncherState& state() const { return state_; }
    bool close_pending() const { return close_pending_; }
    bool launch_pending() const { return launch_pending_; }
    // Closing while work was active, or Play while a check was still retrying, asked the run
    // to stop.
    bool stop_requested() const { return stop_.stop_requested(); }

  private:
    void on_page_message(const std::string& text);
    void on_progress(updater::ProgressUpdate progress);
    void on_run_finished(const RunFinished& finished);
    void on_game_exited(const GameExited& exited);
    void on_installed(const updater::InstalledBuild& build);
    void on_plan(const updater::PlannedUpdate& plan);
    void on_retry_wait(RetryWait wait);
    void on_retry_tick(RetryTick tick);
    void play_while_checking();
    void close();
    void launch_now();
    void begin_run(std::string_view detail, bool repair, bool short_check);
    void start_run(bool repair, bool short_check);
    void push_state();
    bool busy() const;

    View& view_;
    EventProxyPtr proxy_;
    std::optional<std::string> update_url_;
    platform::Path game_dir_;
    std::stop_source stop_;
    ShellServices services_;
    LauncherState state_;
    bool first_run_started_ = false;
    bool close_pending_ = false;
    bool launch_pending_ = false;
    bool run_active_ = false;
    // The run found the recorded build intact before it asked the server.
    bool installed_intact_ = false;
    // Play is offered while the check still retries; a click stops the run and starts the
    // installed build once it has ended.
    bool playable_ = false;
    bool launch_after_stop_ = false;
    // The last run ended offline: Play starts the installed build without a check.
    bool offline_ = false;
    std::optional<RetryWait> retry_;
    std::optional<std::string> plan_detail_;
    std::function<void(const LauncherState&)> state_pushed_;
};

}  // namespace brenmoor::shell
