// brenmoor-launcher: the octagonal launcher window with its page, on GTK and WebKitGTK.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.hpp"
#include "shell/fatal_stop.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/gtk_view.hpp"
#include "shell/gtk/launcher_window.hpp"
#include "shell/gtk/main_loop_proxy.hpp"
#include "shell/gtk/page_view.hpp"
#include "shell/launcher_shell.hpp"
#include "shell/network_settings.hpp"
#include "shell/page/launcher_page.hpp"
#include "shell/settings.hpp"
#include "shell/shell_services.hpp"
#include "updater/diagnostic_line.hpp"
#include "updater/update_run.hpp"

namespace {

using namespace brenmoor;
using namespace brenmoor::shell;

constexpr std::string_view kWindowFailure = "failed to create launcher window: ";
constexpr std::string_view kShapeFailure = "failed to set launcher window shape: ";
constexpr std::string_view kWebViewFailure = "Error: ";
constexpr std::string_view kWebViewFolderName = "webview";
constexpr const char* kProgramName = "brenmoor-launcher";

int run_launcher() {
    // GTK reads no command line: the launcher takes no arguments, not even GTK's own.
    g_set_prgname(kProgramName);
    // Without a display this fails, and the window below reports it.
    gtk_init_check(nullptr, nullptr);
    const gtk::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    const auto proxy = std::make_shared<gtk::MainLoopProxy>(nullptr);

    auto window = gtk::LauncherWindow::open();
    if (!window)
        fatal_stop(std::string(kWindowFailure) + window.error().message);
    (*window)->center();
    if (auto shaped = (*window)->apply_shape(); !shaped)
        fatal_stop(std::string(kShapeFailure) + shaped.error().message);

    const SettingsEnvironment& env = process_environment();
    const std::optional<platform::Path> data_dir = app_data_dir(env).transform(
        [](const platform::Path& app) { return app / kWebViewFolderName; });
    auto page = gtk::PageView::open(
        **window, data_dir, launcher_page_html(),
        [proxy](std::string text) { proxy->post_event(PageMessage{std::move(text)}); });
    if (!page) {
        updater::write_diagnostic_line(kWebViewFailure, page.error().message);
        return EXIT_FAILURE;
    }
    (*window)->set_shown(true);

    platform::FileSystem& fs = platform::default_file_system();
    std::optional<std::string> update_url = resolve_update_url(env);
    platform::Path game_dir = resolve_game_dir(env, fs, update_url.has_value());
    // A malformed key is every run's failure, shown with Reintentar like any other.
    const auto trusted = resolve_trusted_keys(env);

    updater::ClientSettings client_settings = resolve_client_settings(env);

    gtk::GtkView view(**window, **page, loop.get());
    ShellServices services = make_shell_services(
        fs,
        [&fs, trusted, client_settings](const platform::Path& folder, const std::string& base_url,
                                        const std::atomic<bool>& cancel, bool repair,
                                        const updater::ProgressSink& progress,
                                        updater::RunReport& report) -> updater::RunOutcome {
            if (!trusted)
                return Result<std::string>(fail(trusted.error()));
            return updater::run_update_or_offline(fs, folder, base_url, *trusted, cancel, repair,
                                                  progress, client_settings, &report);
        });
    LauncherShell launcher(view, proxy, std::move(update_url), std::move(game_dir),
                           std::move(services));
    (*window)->on_resized(
        [&launcher](int width, int height) { launcher.on_resized(width, height); });
    (*window)->on_close_requested([&launcher] { launcher.on_close_requested(); });
    proxy->set_handler([&launcher](LauncherEvent event) { launcher.on_event(std::move(event)); });

    g_main_loop_run(loop.get());
    proxy->close();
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
