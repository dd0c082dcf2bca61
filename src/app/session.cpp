#include "app/session.hpp"

#include <utility>
#include <variant>

#include "app/network_settings.hpp"
#include "app/proxy_settings.hpp"
#include "app/run_log.hpp"
#include "metadata/installed_record.hpp"
#include "platform/path_text.hpp"
#include "platform/profile.hpp"
#include "platform/system_proxy.hpp"
#include "platform/version.hpp"
#include "updater/diagnostic_line.hpp"

namespace brenmoor::app {
namespace {

// Passes everything on to the face's observer and writes what support needs to the log.
class LoggedObserver final : public updater::RunObserver {
  public:
    LoggedObserver(updater::RunObserver& face, RunLog& run_log, SupportLog& log)
        : face_(face), run_log_(run_log), log_(log) {}

    void on_progress(const updater::ProgressUpdate& update) override {
        run_log_.progress(update, platform::Clock::now());
        face_.on_progress(update);
    }
    void on_retry(const updater::RetryNotice& notice) override {
        log_retry(log_, notice);
        face_.on_retry(notice);
    }
    void on_note(std::string_view note) override {
        log_.write(note);
        face_.on_note(note);
    }
    void on_installed(const updater::InstalledBuild& build) override {
        if (build.intact)
            log_.write("installed version " + build.version + " is intact");
        face_.on_installed(build);
    }
    void on_served(const updater::ServedBuild& served) override {
        log_served(log_, served);
        face_.on_served(served);
    }
    void on_plan(const updater::PlannedUpdate& plan) override {
        log_plan(log_, plan);
        face_.on_plan(plan);
    }

  private:
    updater::RunObserver& face_;
    RunLog& run_log_;
    SupportLog& log_;
};

}  // namespace

SessionSettings resolve_session_settings(const SettingsEnvironment& env, platform::FileSystem& fs) {
    auto update_url = resolve_update_url(env);
    platform::Path game_dir = resolve_game_dir(env, fs, update_url.has_value());
    updater::ClientSettings client = resolve_client_settings(env);
    client.system_proxy = resolve_system_proxy(env, platform::system_proxy_config());
    return SessionSettings{std::move(update_url),     std::move(game_dir),
                           resolve_trusted_keys(env), std::move(client),
                           resolve_check_budget(env), resolve_tuf_root(env, fs)};
}

Session::Session(platform::FileSystem& fs, const SettingsEnvironment& env, std::string program)
    : fs_(fs),
      settings_(resolve_session_settings(env, fs)),
      log_(fs, support_log_path(env), std::move(program)),
      in_force_(settings_in_force(env)) {
    // Ignored quietly, a misspelt setting would leave the user wondering.
    for (const std::string& warning : setting_warnings(env)) {
        updater::write_diagnostic_line(kSettingWarningPrefix, warning);
        log_.write(std::string(kSettingWarningPrefix) + warning);
    }
}

Session::Session(platform::FileSystem& fs, SessionSettings settings,
                 std::optional<platform::Path> log_path, std::string program)
    : fs_(fs), settings_(std::move(settings)), log_(fs, std::move(log_path), std::move(program)) {}

std::string Session::context_line() const {
    std::string line = "context: " + log_.program() + ' ' + std::string(platform::kVersion) + " (" +
                       std::string(platform::kProfile.key) + "), " + settings_text();
    if (!in_force_.empty())
        line += ", " + in_force_;
    if (settings_.client.system_proxy)
        line += ", " + system_proxy_text(*settings_.client.system_proxy);
    auto recorded = metadata::installed_version(fs_, settings_.game_dir, metadata::platform_key());
    line += ", installed version ";
    if (!recorded)
        line += "unreadable: " + recorded.error().message;
    else
        line += recorded->value_or("none");
    return line;
}

std::string Session::settings_text() const {
    return app::settings_text(settings_.update_url, settings_.game_dir, settings_.trusted,
                              settings_.tuf_root);
}

RunEnding Session::local_run() {
    if (!client_present(fs_, settings_.game_dir)) {
        log_.write("local mode: " + std::string(kClientNotFoundMessage));
        RunEnding missing{.end = RunEnd::client_missing};
        missing.error = Error{std::string(kClientNotFoundMessage)};
        return missing;
    }
    std::string summary =
        "Local mode: a client is present in " + platform::utf8_text(settings_.game_dir);
    log_.write(summary);
    RunEnding local{.end = RunEnd::local, .version = std::string(kLocalVersion)};
    local.summary = std::move(summary);
    return local;
}

RunEnding Session::run(const RunChoice& choice, updater::RunObserver& observer,
                       std::stop_token stop) {
    if (!settings_.update_url)
        return local_run();
    log_.write(context_line());
    RunLog run_log(log_, choice.repair, platform::Clock::now());
    auto failed = [&](Error error) {
        const bool cancelled = stop.stop_requested();
        run_log.failed(error.message, cancelled, platform::Clock::now());
        RunEnding ending{.end = cancelled ? RunEnd::cancelled : RunEnd::failed};
        ending.error = std::move(error);
        return ending;
    };
    if (!settings_.trusted)
        return failed(settings_.trusted.error());
    if (!settings_.tuf_root)
        return failed(settings_.tuf_root.error());

    updater::RunRequest request{settings_.game_dir, *settings_.update_url, *settings_.trusted,
                                settings_.client,   choice.repair,         choice.offline_play};
    if (choice.short_check)
        request.check_budget = settings_.check_budget;
    request.check_only = choice.check_only;
    if (*settings_.tuf_root)
        request.tuf_root = (*settings_.tuf_root)->bytes;
    LoggedObserver logged(observer, run_log, log_);
    updater::RunOutcome outcome = updater::run_update(fs_, request, logged, stop);
    if (auto* failure = std::get_if<updater::RunFailed>(&outcome))
        return failed(std::move(failure->error));

    RunEnding ending;
    if (auto* offline = std::get_if<updater::RunOffline>(&outcome)) {
        run_log.failed(offline->reason.message, false, platform::Clock::now());
        log_.write("offline: the installed version " + offline->version + " may be played");
        ending.end = RunEnd::offline;
        ending.version = std::move(offline->version);
        ending.error = std::move(offline->reason);
        ending.trouble = offline->trouble;
        ending.checked = offline->checked;
    } else if (auto* available = std::get_if<updater::RunUpdateAvailable>(&outcome)) {
        run_log.checked(available->plan, platform::Clock::now());
        ending.end = RunEnd::update_available;
        ending.version = available->plan.served_version;
        ending.plan = std::move(available->plan);
        return ending;
    } else {
        auto& installed = std::get<updater::RunInstalled>(outcome);
        ending.end = RunEnd::updated;
        ending.summary = run_log.succeeded(installed, platform::Clock::now());
        ending.version = std::move(installed.version);
        ending.fetched_files = installed.fetched_files;
    }
    // The version is not what the folder holds when part of the client is missing.
    if (!client_present(fs_, settings_.game_dir)) {
        log_.write(std::string(kDetailIncompleteBuild));
        ending.end = RunEnd::incomplete;
    }
    return ending;
}

}  // namespace brenmoor::app
