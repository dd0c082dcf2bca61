#include "support/run_observer.hpp"

#include <variant>

namespace brenmoor::testing {

Result<std::string> version_of(updater::RunOutcome outcome, std::size_t* fetched) {
    if (auto* installed = std::get_if<updater::RunInstalled>(&outcome)) {
        if (fetched)
            *fetched = installed->fetched_files;
        return installed->version;
    }
    if (auto* offline = std::get_if<updater::RunOffline>(&outcome))
        return fail(offline->reason);
    return fail(std::get<updater::RunFailed>(outcome).error);
}

Result<std::string> run_to_version(platform::FileSystem& fs, const updater::RunRequest& request,
                                   std::stop_token stop,
                                   std::function<void(const updater::ProgressUpdate&)> progress,
                                   std::size_t* fetched) {
    FunctionObserver observer(std::move(progress));
    return version_of(updater::run_update(fs, request, observer, std::move(stop)), fetched);
}

}  // namespace brenmoor::testing
