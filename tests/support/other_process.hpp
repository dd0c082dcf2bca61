#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace brenmoor::testing {

// Runs a shell command in a child process and returns how it ended, e.g. "exit code: 0".
std::string run_shell(const std::string& command);

// Single-quotes a path for the shell.
std::string shell_quote(const std::filesystem::path& path);

// Tries the file's lock from another process (util-linux flock, non-waiting). True when the
// lock was free there.
bool other_process_can_lock(const std::filesystem::path& lock_file);

// Holds the file's lock in another process while `during` runs, then lets that process end.
void while_other_process_holds_lock(const std::filesystem::path& lock_file,
                                    const std::function<void()>& during);

// Another process takes the file's lock and is killed while it holds it. True when it went so.
bool other_process_dies_holding_lock(const std::filesystem::path& lock_file);

// A program this process starts and leaves running for up to about 30 s, given every
// descriptor or handle that this process lets a child inherit, as a helper program started by
// the holder of a lock would be. It is ended with the object.
class LingeringProgram {
  public:
    // `scratch`: a folder for the files through which the two processes signal.
    explicit LingeringProgram(const std::filesystem::path& scratch);
    ~LingeringProgram();
    LingeringProgram(const LingeringProgram&) = delete;
    LingeringProgram& operator=(const LingeringProgram&) = delete;

    bool started() const { return started_; }

  private:
    std::filesystem::path signal_;  // POSIX: its process id; Windows: the file that ends it
    void* process_ = nullptr;       // Windows: its process handle
    bool started_ = false;
};

}  // namespace brenmoor::testing
