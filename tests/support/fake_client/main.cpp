// A stand-in for the game client that the client start tests launch on every platform. It
// records how it was started (its working folder, its number of arguments and the variable
// BRENMOOR_LAUNCH_TEST) in the file "started" of its folder, then does what the variable
// BRENMOOR_FAKE_CLIENT says: "exit:N", "crash", or "wait:FILE" (ends once FILE is there in its
// folder, or after about 30 s, so a failing test leaves nothing behind).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

[[noreturn]] void crash() {
#ifdef _WIN32
    // How an access violation ends a process, without Wine's debugger stepping in.
    ::TerminateProcess(::GetCurrentProcess(), 0xC0000005);
#else
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
#endif
    std::abort();
}

}  // namespace

int main(int argc, char**) {
    namespace fs = std::filesystem;
    {
        std::ofstream started("started", std::ios::binary);
        started << fs::current_path().string() << "\n"
                << argc - 1 << "\n"
                << variable("BRENMOOR_LAUNCH_TEST") << "\n";
    }
    const std::string task = variable("BRENMOOR_FAKE_CLIENT");
    if (task.starts_with("exit:"))
        return std::stoi(task.substr(5));
    if (task == "crash")
        crash();
    if (task.starts_with("wait:")) {
        for (int i = 0; i < 1500 && !fs::exists(task.substr(5)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
    }
    return 100;
}
