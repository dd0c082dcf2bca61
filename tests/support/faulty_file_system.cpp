/*
 * Counts each call that a wrapped file system is about to make and decides whether it fails. The
 * public arming functions all go through aim(), which sets the one current target, and before()
 * checks calls against it. A mutex guards the shared state.
 */
#include "support/faulty_file_system.hpp"

namespace brenmoor::testing {

// Replaces any earlier target. The call counters and a crash that has already happened are kept.
void FaultyFileSystem::aim(std::optional<FsOp> op, std::optional<platform::Path> path, int n,
                           Error error, bool crash) {
    std::lock_guard lock(mutex_);
    armed_ = true;
    target_ = op;
    target_path_ = std::move(path);
    remaining_ = n;
    error_ = std::move(error);
    crash_ = crash;
}

void FaultyFileSystem::fail_nth(FsOp op, int n, Error error) {
    aim(op, std::nullopt, n, std::move(error), false);
}

void FaultyFileSystem::fail_at(FsOp op, const platform::Path& path, Error error, int n) {
    aim(op, path, n, std::move(error), false);
}

void FaultyFileSystem::fail_any_nth(int n, Error error) {
    aim(std::nullopt, std::nullopt, n, std::move(error), false);
}

void FaultyFileSystem::crash_at(FsOp op, int n) {
    aim(op, std::nullopt, n, Error{"simulated crash"}, true);
}

void FaultyFileSystem::crash_at(FsOp op, const platform::Path& path, int n) {
    aim(op, path, n, Error{"simulated crash"}, true);
}

int FaultyFileSystem::calls(FsOp op) const {
    std::lock_guard lock(mutex_);
    return calls_[static_cast<std::size_t>(op)];
}

bool FaultyFileSystem::crashed() const {
    std::lock_guard lock(mutex_);
    return crashed_;
}

std::string FaultyFileSystem::failed_call() const {
    std::lock_guard lock(mutex_);
    return failed_call_;
}

std::optional<Error> FaultyFileSystem::before(const FsCall& call) {
    std::lock_guard lock(mutex_);
    ++calls_[static_cast<std::size_t>(call.op)];
    // After a crash, calls are still counted but all get the same error.
    if (crashed_)
        return error_;
    // The countdown comes last, so calls that miss the target do not use it up. With n = 3 it goes
    // 2, 1, 0 and the third match fails.
    if (!armed_ || (target_ && target_ != call.op) ||
        (target_path_ && !call.names(*target_path_)) || --remaining_ != 0)
        return std::nullopt;
    // Disarmed after one hit, so later calls pass unless this was a crash.
    armed_ = false;
    failed_call_ = std::string(op_name(call.op)) + " " + call.path.string();
    if (crash_)
        crashed_ = true;
    return error_;
}

}  // namespace brenmoor::testing
