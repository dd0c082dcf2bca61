#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::testing {

// Hands each progress report to a function and keeps the retries and notes it hears.
class FunctionObserver final : public updater::RunObserver {
  public:
    explicit FunctionObserver(std::function<void(const updater::ProgressUpdate&)> progress = {})
        : progress_(std::move(progress)) {}

    void on_progress(const updater::ProgressUpdate& update) override {
        if (progress_)
            progress_(update);
    }
    void on_retry(const updater::RetryNotice& notice) override {
        std::lock_guard guard(mutex_);
        retries_.push_back(notice);
    }
    void on_note(std::string_view note) override {
        std::lock_guard guard(mutex_);
        notes.emplace_back(note);
    }

    std::vector<updater::RetryNotice> retries() const {
        std::lock_guard guard(mutex_);
        return retries_;
    }
    std::vector<std::string> notes;  // read once the run has ended

  private:
    std::function<void(const updater::ProgressUpdate&)> progress_;
    mutable std::mutex mutex_;
    std::vector<updater::RetryNotice> retries_;
};

// The installed version, or the run's error (an offline ending is its reason); the count of
// fetched files goes to `fetched` when given.
Result<std::string> version_of(updater::RunOutcome outcome, std::size_t* fetched = nullptr);

// One run with the request's folder and server, reporting to `progress`.
Result<std::string> run_to_version(
    platform::FileSystem& fs, const updater::RunRequest& request, std::stop_token stop = {},
    std::function<void(const updater::ProgressUpdate&)> progress = {},
    std::size_t* fetched = nullptr);

}  // namespace brenmoor::testing
