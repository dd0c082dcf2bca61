#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include "app/session.hpp"
#include "platform/file_system.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::update_tool {

// --json: one compact JSON object a line, each with a "type" and the fields the window sees
// for it (texts as UTF-8, an ill-formed sequence as U+FFFD):
//   progress   phase, detail, done, total, first_install
//   retry      retry, retries, wait_ms, url, error, detail (the window's Spanish text)
//   note       text
//   served     version, sequence, expires, key_id (null where the manifest has none)
//   plan       installed_version, served_version, files, bytes, package
//   outcome    end, exit, version, detail, error, trouble, fetched_files
// Lines may come from several download workers at once; each is written whole.
class JsonLines final : public updater::RunObserver {
  public:
    explicit JsonLines(std::ostream& out) : out_(out) {}

    void on_progress(const updater::ProgressUpdate& update) override;
    void on_retry(const updater::RetryNotice& notice) override;
    void on_note(std::string_view note) override;
    void on_served(const updater::ServedBuild& served) override;
    void on_plan(const updater::PlannedUpdate& plan) override;

    // The last line: how the run ended and the exit status the tool returns.
    void outcome(const app::RunEnding& ending, int exit_status, const platform::Path& game_dir);

  private:
    void write(const std::string& line);

    std::ostream& out_;
    std::mutex mutex_;
};

// "updated", "update_available", "offline", ...: the names a script reads.
std::string_view run_end_name(app::RunEnd end);

}  // namespace brenmoor::update_tool
