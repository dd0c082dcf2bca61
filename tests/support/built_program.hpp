#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brenmoor::testing {

struct ProgramRun {
    std::string status;  // as the system describes the end: "exit code: 0"
    std::string out;
    std::string err;
};

// A program of this build, built beside the test program: its name, with ".exe" on Windows.
std::filesystem::path built_program_path(std::string_view name);

// Runs a program of this build (a tool built beside the test program, named without ".exe")
// with these arguments and no shell between, its standard input empty and its two outputs
// caught in files in `scratch`.
ProgramRun run_built_program(std::string_view name, const std::vector<std::string>& arguments,
                             const std::filesystem::path& scratch);

}  // namespace brenmoor::testing
