#include "support/other_process.hpp"

#include <cstdlib>
#include <thread>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/win32_child.hpp"

namespace brenmoor::testing {

std::string run_shell(const std::string& command) {
    return platform::describe_wait_status(std::system(command.c_str()));
}

std::string shell_quote(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

#ifdef _WIN32
// No flock(1) there: the test program, started again, takes the lock.
bool other_process_can_lock(const std::filesystem::path& lock_file) {
    return run_child(L"try-lock:" + lock_file.native()) == 0;
}

void while_other_process_holds_lock(const std::filesystem::path& lock_file,
                                    const std::function<void()>& during) {
    std::filesystem::path held = lock_file;
    held += ".held";
    std::filesystem::path release = lock_file;
    release += ".release";
    std::thread holder([&] { run_child(L"hold:" + lock_file.native()); });
    for (int i = 0; i < 1500 && !std::filesystem::exists(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    during();
    write_file(release, "");
    holder.join();
    std::filesystem::remove(held);
    std::filesystem::remove(release);
}

bool other_process_dies_holding_lock(const std::filesystem::path& lock_file) {
    return run_child(L"lock-and-die:" + lock_file.native()) == kKilledChild;
}

LingeringProgram::LingeringProgram(const std::filesystem::path& scratch)
    : signal_(scratch / "release") {
    process_ = start_child(L"linger:" + signal_.native(), true);
    started_ = process_ != nullptr;
}

LingeringProgram::~LingeringProgram() {
    write_file(signal_, "");
    if (process_ != nullptr)
        wait_child(process_);
}
#else
bool other_process_can_lock(const std::filesystem::path& lock_file) {
    return run_shell("flock -n " + shell_quote(lock_file) + " true") == "exit code: 0";
}

void while_other_process_holds_lock(const std::filesystem::path& lock_file,
                                    const std::function<void()>& during) {
    TempDir signals;
    const auto held = signals / "held";
    const auto release = signals / "release";
    const auto script = signals / "hold.sh";
    // The holder gives up by itself after about 30 s, so a failing test leaves nothing behind.
    write_file(script, "touch " + shell_quote(held) + "\ni=0\nwhile [ ! -e " +
                           shell_quote(release) +
                           " ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n");
    const std::string command = "flock -o " + shell_quote(lock_file) + " sh " + shell_quote(script);
    std::thread holder([&] { run_shell(command); });
    for (int i = 0; i < 1500 && !std::filesystem::exists(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    during();
    write_file(release, "");
    holder.join();
}

bool other_process_dies_holding_lock(const std::filesystem::path& lock_file) {
    // flock takes the lock, then the command it runs kills it while it holds it.
    return run_shell("exec flock -o " + shell_quote(lock_file) + " sh -c 'kill -KILL $PPID'") ==
           "signal: 9 (SIGKILL)";
}

// Started through the shell, which passes on every descriptor it was given.
LingeringProgram::LingeringProgram(const std::filesystem::path& scratch)
    : signal_(scratch / "pid") {
    started_ =
        run_shell("sleep 30 >/dev/null 2>&1 & echo $! > " + shell_quote(signal_)) == "exit code: 0";
}

LingeringProgram::~LingeringProgram() {
    if (started_)
        run_shell("kill $(cat " + shell_quote(signal_) + ")");
}

#endif

}  // namespace brenmoor::testing
