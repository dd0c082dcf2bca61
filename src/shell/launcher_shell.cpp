#include "shell/launcher_shell.hpp"

#include <utility>

#include "app/failure_sentence.hpp"
#include "app/retry_detail.hpp"
#include "app/session.hpp"
#include "platform/profile.hpp"
#include "shell/fatal_stop.hpp"
#include "shell/msg.hpp"
#include "updater/diagnostic_line.hpp"
#include "updater/net/failure.hpp"
#include "updater/text/byte_units.hpp"

namespace brenmoor::shell {
namespace {

// The page's commands, compared as exact text.
constexpr std::string_view kCmdDrag = "drag";
constexpr std::string_view kCmdMinimize = "minimize";
constexpr std::string_view kCmdClose = "close";
constexpr std::string_view kCmdGetState = "get_state";
constexpr std::string_view kCmdCheckUpdate = "check_update";
constexpr std::string_view kCmdRepair = "repair";
constexpr std::string_view kCmdLaunch = "launch";
constexpr std::string_view kCmdLogin = "login";
constexpr std::string_view kSetStatePrefix = "window.__setState(";
constexpr std::string_view kSetStateSuffix = ")";
constexpr std::string_view kShowDisabledScript = "window.__showDisabled()";

std::string repaired_detail(std::size_t restored) {
    std::string detail(kDetailRepairedPrefix);
    if (restored == 0)
        return detail.append(kNothingDamaged);
    return detail.append(std::to_string(restored))
        .append(restored == 1 ? kRestoredFileSuffix : kRestoredFilesSuffix);
}

template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang before 17).
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

LauncherShell::LauncherShell(View& view, EventProxyPtr proxy, std::optional<std::string> update_url,
                             platform::Path game_dir, ShellServices services)
    : view_(view),
      proxy_(std::move(proxy)),
      update_url_(std::move(update_url)),
      game_dir_(std::move(game_dir)),
      services_(std::move(services)),
      state_{LauncherPhase::checking,
             std::string(kDetailPreparing),
             std::string(platform::kProfile.label),
             {},
             0,
             0} {}

void LauncherShell::on_resized(int width, int height) {
    if (width <= 0 || height <= 0)
        return;
    if (auto shaped = view_.apply_shape(); !shaped)
        updater::write_diagnostic_line(kWindowShapeDiagnostic, shaped.error().message);
}

void LauncherShell::on_close_requested() {
    close();
}

void LauncherShell::on_event(LauncherEvent event) {
    std::visit(Overloaded{
                   [&](PageMessage& m) { on_page_message(m.text); },
                   [&](updater::ProgressUpdate& p) { on_progress(std::move(p)); },
                   [&](RunFinished& f) { on_run_finished(f); },
                   [&](GameExited& g) { on_game_exited(g); },
                   [&](RetryWait& w) { on_retry_wait(std::move(w)); },
                   [&](RetryTick& t) { on_retry_tick(t); },
                   [&](updater::InstalledBuild& b) { on_installed(b); },
                   [&](updater::PlannedUpdate& p) { on_plan(p); },
               },
               event);
}

void LauncherShell::on_page_message(const std::string& text) {
    const auto msg = parse_msg(text);
    if (!msg)
        return;
    const std::string& cmd = msg->cmd;
    if (cmd == kCmdDrag) {
        view_.begin_drag();
    } else if (cmd == kCmdMinimize) {
        view_.set_minimized(true);
    } else if (cmd == kCmdClose) {
        close();
    } else if (cmd == kCmdGetState) {
        push_state();
        if (!first_run_started_) {
            first_run_started_ = true;
            start_run(false, true);
        }
    } else if (cmd == kCmdCheckUpdate) {
        if (!busy())
            begin_run(kDetailCheckingUpdates, false, false);
    } else if (cmd == kCmdRepair) {
        if (!busy())
            begin_run(kDetailRepairing, true, false);
    } else if (cmd == kCmdLaunch) {
        if (state_.phase != LauncherPhase::ready || launch_pending_)
            return;
        if (playable_) {
            launch_pending_ = true;
            play_while_checking();
        } else if (!update_url_ || offline_) {
            launch_now();
            push_state();
        } else {
            launch_pending_ = true;
            begin_run(kDetailPreLaunchCheck, false, true);
        }
    } else if (cmd == kCmdLogin) {
        view_.run_page_script(std::string(kShowDisabledScript));
    }
}

void LauncherShell::on_progress(updater::ProgressUpdate progress) {
    retry_.reset();
    // Only a check leaves the installed build as it is.
    if (progress.phase != updater::RunPhase::checking)
        playable_ = false;
    state_.phase = playable_ ? LauncherPhase::ready : launcher_phase(progress.phase);
    if (progress.phase == updater::RunPhase::downloading && plan_detail_)
        state_.detail = *plan_detail_;
    else
        state_.detail = std::move(progress.detail);
    state_.done = progress.done;
    state_.total = progress.total;
    state_.first_install = progress.first_install;
    push_state();
}

void LauncherShell::on_installed(const updater::InstalledBuild& build) {
    installed_intact_ = build.intact;
    if (state_.version == build.version)
        return;
    state_.version = build.version;
    push_state();
}

void LauncherShell::on_plan(const updater::PlannedUpdate& plan) {
    std::string detail;
    if (!plan.installed_version.empty())
        detail.append(plan.installed_version).append(kPlanArrow);
    detail.append(plan.served_version)
        .append(kPlanSizeSeparator)
        .append(text::spanish_size(plan.bytes, text::SizeRounding::up));
    plan_detail_ = std::move(detail);
}

void LauncherShell::on_retry_wait(RetryWait wait) {
    if (!run_active_)
        return;
    // A check that retries leaves the intact installed build to be played meanwhile.
    if (installed_intact_ && state_.phase == LauncherPhase::checking)
        playable_ = true;
    if (playable_)
        state_.phase = LauncherPhase::ready;
    state_.detail = app::retry_detail(wait.reason, wait.retry, wait.retries, wait.wait);
    retry_ = std::move(wait);
    push_state();
    // Play was asked for before the check began to retry.
    if (playable_ && launch_pending_)
        play_while_checking();
}

void LauncherShell::on_retry_tick(RetryTick tick) {
    if (!retry_ || !run_active_)
        return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(retry_->until - tick.now);
    std::string detail = app::retry_detail(retry_->reason, retry_->retry, retry_->retries, left);
    if (detail == state_.detail)
        return;
    state_.detail = std::move(detail);
    push_state();
}

// The run holds the install lock: it is stopped (a wait for the server ends at once) and the
// installed build starts when it has ended.
void LauncherShell::play_while_checking() {
    if (launch_after_stop_)
        return;
    launch_after_stop_ = true;
    stop_.request_stop();
}

void LauncherShell::on_run_finished(const RunFinished& finished) {
    run_active_ = false;
    playable_ = false;
    retry_.reset();
    plan_detail_.reset();
    if (close_pending_) {
        view_.request_exit(0);
        return;
    }
    state_.first_install = false;
    state_.done = 0;
    state_.total = 0;
    if (launch_after_stop_) {
        // Stopped before anything was applied, or ended with the new build in place.
        launch_after_stop_ = false;
        launch_pending_ = false;
        if (!finished.is_error && !finished.incomplete)
            state_.version = finished.result_text;
        launch_now();
        push_state();
        return;
    }
    offline_ = finished.offline;
    if (finished.is_error) {
        state_.phase = LauncherPhase::error;
        state_.detail = finished.result_text;
        state_.lock_held = finished.lock_held;
    } else if (finished.incomplete) {
        // The reported version is not what the folder holds: keep showing the old one.
        state_.phase = LauncherPhase::missing;
        state_.detail = app::kDetailIncompleteBuild;
    } else {
        state_.phase = LauncherPhase::ready;
        state_.version = finished.result_text;
        if (finished.offline)
            state_.detail = offline_detail(finished.detail, finished.unchecked_since);
        else
            state_.detail = finished.restored_files ? repaired_detail(*finished.restored_files)
                                                    : std::string(kDetailUpdated);
        if (launch_pending_)
            launch_now();
    }
    launch_pending_ = false;
    push_state();
}

void LauncherShell::on_game_exited(const GameExited& exited) {
    if (close_pending_) {
        view_.request_exit(0);
        return;
    }
    state_.phase = LauncherPhase::ready;
    state_.detail = exited.message.value_or(std::string(kDetailReadyToOpen));
    state_.lock_held = false;
    view_.set_minimized(false);
    push_state();
}

void LauncherShell::close() {
    if (busy() && first_run_started_) {
        // Work is active: stop the run at its next check, or wait for the client, out of sight.
        close_pending_ = true;
        stop_.request_stop();
        view_.set_shown(false);
        return;
    }
    view_.request_exit(0);
}

void LauncherShell::launch_now() {
    if (auto launched = services_.launch(game_dir_, proxy_); launched) {
        state_.phase = LauncherPhase::running;
        state_.detail = kDetailClientOpen;
        view_.set_minimized(true);
    } else {
        // Only a held lock gets advice here: a start refused by the system says it itself.
        const Error& error = launched.error();
        state_.phase = LauncherPhase::error;
        state_.lock_held = updater::classify(error) == updater::FailureClass::lock_held;
        state_.detail = state_.lock_held ? app::failure_detail(error, game_dir_) : error.message;
    }
}

void LauncherShell::begin_run(std::string_view detail, bool repair, bool short_check) {
    state_.phase = LauncherPhase::checking;
    state_.detail = detail;
    state_.done = 0;
    state_.total = 0;
    state_.lock_held = false;
    push_state();
    start_run(repair, short_check);
}

void LauncherShell::start_run(bool repair, bool short_check) {
    // A stop asked of the last run must not reach this one.
    stop_ = std::stop_source();
    run_active_ = true;
    installed_intact_ = false;
    playable_ = false;
    offline_ = false;
    services_.start_run(RunJob{proxy_, stop_.get_token(), repair, short_check});
}

void LauncherShell::push_state() {
    std::string script(kSetStatePrefix);
    script.append(to_json(state_)).append(kSetStateSuffix);
    view_.run_page_script(script);
    if (state_pushed_)
        state_pushed_(state_);
}

bool LauncherShell::busy() const {
    return run_active_ || is_busy_phase(state_.phase);
}

}  // namespace brenmoor::shell
