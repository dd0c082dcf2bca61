// brenmoor-launcher: the octagonal launcher window with its page, on GTK and WebKitGTK.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/support_log.hpp"
#include "platform/file_system.hpp"
#include "platform/profile.hpp"
#include "platform/single_instance.hpp"
#include "platform/version.hpp"
#include "shell/fatal_stop.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/gtk_view.hpp"
#include "shell/gtk/launcher_window.hpp"
#include "shell/gtk/main_loop_proxy.hpp"
#include "shell/gtk/page_view.hpp"
#include "shell/launcher_shell.hpp"
#include "shell/page/launcher_page.hpp"
#include "shell/shell_services.hpp"
#include "shell/state_push_log.hpp"
#include "updater/diagnostic_line.hpp"

namespace {

using namespace brenmoor;
using namespace brenmoor::shell;
using namespace brenmoor::app;

constexpr std::string_view kWindowFailure = "failed to create launcher window: ";
constexpr std::string_view kShapeFailure = "failed to set launcher window shape: ";
constexpr std::string_view kWebViewFailure = "Error: ";
constexpr std::string_view kWebViewFolderName = "webview";
constexpr const char* kProgramName = "brenmoor-launcher";
constexpr std::string_view kAlreadyRunning =
    "brenmoor-launcher is already running: it was asked to bring its window to the front";

// The window a later launcher's request brings forward; only the UI thread touches it, and
// it is cleared before the window goes.
gtk::LauncherWindow* front_window = nullptr;

gboolean bring_to_front(gpointer) {
    if (front_window)
        front_window->present();
    return G_SOURCE_REMOVE;
}

[[noreturn]] void logged_fatal_stop(SupportLog& log, const std::string& message) {
    log.write(message);
    fatal_stop(message);
}

// One launcher per user: a second one sends the first to the front. Nothing when another
// launcher holds the claim; an empty claim where none can be set up (the launcher then runs
// on alone).
std::optional<std::unique_ptr<platform::InstanceServer>> claim_the_instance(
    const SettingsEnvironment& env, SupportLog& log) {
    auto folder = instance_dir(env);
    if (!folder)
        return std::unique_ptr<platform::InstanceServer>();
    auto claimed = platform::claim_instance(*folder, kProgramName);
    if (!claimed) {
        log.write("running without the one-launcher claim: " + claimed.error().message);
        return std::unique_ptr<platform::InstanceServer>();
    }
    if (!*claimed) {
        log.write(std::string(kAlreadyRunning));
        updater::write_diagnostic_line({}, kAlreadyRunning);
        return std::nullopt;
    }
    return std::move(*claimed);
}

// The shell's services: runs made by the session (offline play offered), the game's start in
// the log.
ShellServices logged_services(platform::FileSystem& fs, const std::shared_ptr<Session>& session) {
    ShellServices services = make_shell_services(
        fs, session->settings().game_dir,
        [session](const RunChoice& choice, updater::RunObserver& observer, std::stop_token stop) {
            return session->run(choice, observer, std::move(stop));
        });
    services.launch = [launch = std::move(services.launch), session](const platform::Path& folder,
                                                                     const EventProxyPtr& proxy) {
        auto launched = launch(folder, proxy);
        session->log().write(launched ? std::string("game started")
                                      : "game start failed: " + launched.error().message);
        return launched;
    };
    return services;
}

int run_launcher() {
    // GTK reads no command line: the launcher takes no arguments, not even GTK's own.
    g_set_prgname(kProgramName);
    platform::FileSystem& fs = platform::default_file_system();
    const SettingsEnvironment& env = process_environment();
    // Run workers and client monitors use it and are never joined, so it is never destroyed
    // under them.
    const auto session = std::make_shared<Session>(fs, env, std::string(kProgramName));
    SupportLog* const log = &session->log();
    log->write("start " + std::string(platform::kVersion) + " (" +
               std::string(platform::kProfile.key) + ')');
    // Before it needs a display: a second launcher only sends the first to the front.
    auto claim = claim_the_instance(env, *log);
    if (!claim)
        return EXIT_SUCCESS;
    std::unique_ptr<platform::InstanceServer> instance = std::move(*claim);

    // Without a display this fails, and the window below reports it.
    gtk_init_check(nullptr, nullptr);
    // After GTK's start, which sets the class from the program name with a capital: now
    // WM_CLASS reads "brenmoor-launcher" twice, the desktop entry's StartupWMClass.
    gdk_set_program_class(kProgramName);
    const gtk::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    const auto proxy = std::make_shared<gtk::MainLoopProxy>(nullptr);

    auto window = gtk::LauncherWindow::open();
    if (!window)
        logged_fatal_stop(*log, std::string(kWindowFailure) + window.error().message);
    (*window)->center();
    if (auto shaped = (*window)->apply_shape(); !shaped)
        logged_fatal_stop(*log, std::string(kShapeFailure) + shaped.error().message);

    const std::optional<platform::Path> data_dir = app_data_dir(env).transform(
        [](const platform::Path& app) { return app / kWebViewFolderName; });
    auto page = gtk::PageView::open(
        **window, data_dir, launcher_page_html(),
        [proxy](std::string text) { proxy->post_event(PageMessage{std::move(text)}); });
    if (!page) {
        updater::write_diagnostic_line(kWebViewFailure, page.error().message);
        log->write(std::string(kWebViewFailure) + page.error().message);
        return EXIT_FAILURE;
    }
    (*window)->set_shown(true);
    front_window = window->get();
    if (instance)
        instance->serve([] { g_idle_add(bring_to_front, nullptr); });

    // A malformed key is every run's failure, shown with Reintentar like any other.
    log->write("settings: " + session->settings_text());
    const SessionSettings& settings = session->settings();

    gtk::GtkView view(**window, **page, loop.get());
    LauncherShell launcher(view, proxy, settings.update_url, settings.game_dir,
                           logged_services(fs, session));
    (*window)->on_resized(
        [&launcher](int width, int height) { launcher.on_resized(width, height); });
    (*window)->on_close_requested([&launcher] { launcher.on_close_requested(); });
    StatePushLog pushes(*log);
    launcher.on_state_pushed([&pushes](const LauncherState& state) { pushes.pushed(state); });
    proxy->set_handler([&launcher, log](LauncherEvent event) {
        if (const auto* exited = std::get_if<GameExited>(&event))
            log->write("game exited: " + exited->message.value_or("exit code 0"));
        launcher.on_event(std::move(event));
    });

    g_main_loop_run(loop.get());
    front_window = nullptr;
    proxy->close();
    log->write("exit " + std::to_string(view.exit_code()));
    return view.exit_code();
}

}  // namespace

int main() {
    const int code = run_launcher();
    // Run workers and client monitors are never joined: leave without running static
    // destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
