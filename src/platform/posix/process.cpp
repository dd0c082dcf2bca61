#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace brenmoor::platform {
namespace {

// posix_spawn's attribute and file action objects, each with its destroy call.
class SpawnSetup {
  public:
    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (has_actions_)
            posix_spawn_file_actions_destroy(&actions_);
        if (has_attributes_)
            posix_spawnattr_destroy(&attributes_);
    }

    int init(const Path& working_directory) {
        if (int rc = posix_spawn_file_actions_init(&actions_))
            return rc;
        has_actions_ = true;
        if (int rc = posix_spawn_file_actions_addchdir_np(&actions_, working_directory.c_str()))
            return rc;
        // The client gets the standard streams and nothing else: descriptors that libraries
        // of this process opened without close-on-exec (the web engine's pipes among them)
        // would otherwise live as long as the client, or longer.
        if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3))
            return rc;
        if (int rc = posix_spawnattr_init(&attributes_))
            return rc;
        has_attributes_ = true;
        // The client starts with default signal handling and nothing blocked, whatever the
        // launcher's threads have set up for themselves.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        if (int rc = posix_spawnattr_setsigdefault(&attributes_, &all))
            return rc;
        if (int rc = posix_spawnattr_setsigmask(&attributes_, &none))
            return rc;
        return posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool has_actions_ = false;
    bool has_attributes_ = false;
};

}  // namespace

struct ProcessHandle {
    pid_t pid = -1;
};

void ProcessHandleCloser::operator()(ProcessHandle* handle) const {
    delete handle;
}

Result<Process> Process::start(const Path& executable, const Path& working_directory) {
    SpawnSetup setup;
    if (int rc = setup.init(working_directory))
        return fail(system_error(rc));
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    // glibc reports a failed exec (missing file, no permission) as posix_spawn's result.
    if (int rc =
            posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv, environ))
        return fail(system_error(rc));
    return Process(std::unique_ptr<ProcessHandle, ProcessHandleCloser>(new ProcessHandle{pid}));
}

Result<ExitStatus> Process::wait() {
    int status = 0;
    for (;;) {
        if (::waitpid(handle_->pid, &status, 0) == handle_->pid)
            break;
        if (errno != EINTR)
            return fail(system_error(errno));
    }
    ExitStatus result;
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.description = describe_wait_status(status);
    return result;
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status))
        return "exit code: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        std::string text = "signal: " + std::to_string(signal);
        if (const char* name = sigabbrev_np(signal))
            text.append(" (SIG").append(name).append(")");
        if (WCOREDUMP(status))
            text.append(" (core dumped)");
        return text;
    }
    return "wait status: " + std::to_string(status);
}

}  // namespace brenmoor::platform
