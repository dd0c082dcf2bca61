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

}  // namespace brenmoor::testing
