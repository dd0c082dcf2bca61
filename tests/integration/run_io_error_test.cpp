// An input/output error at each call a whole run makes, one call per case: the run fails with
// that call's own error, or goes on without the call where it has no need of it, and the
// folder holds one whole build either way.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/client_tree.hpp"
#include "support/faulty_file_system.hpp"
#include "support/run_observer.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using testing::FsOp;
using testing::TempDir;
using testing::Tree;
using testing::UpdateServer;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

Result<std::string> run(platform::FileSystem& fs, const fs::path& dir, const UpdateServer& server,
                        std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    auto result = testing::run_to_version(fs, RunRequest{dir, server.base_url()});
    std::string captured = ::testing::internal::GetCapturedStderr();
    if (err)
        *err = captured;
    return result;
}

const Tree kBuild1{{testing::kClientExecutable, "client one"},
                   {"Tandril_Data/level0", "first level"},
                   {"old.txt", "only in the first build"}};
const Tree kBuild2{{testing::kClientExecutable, "client two, longer"},
                   {"Tandril_Data/level0", "first level"},
                   {"Tandril_Data/new/extra.bin", "added"}};

int total_calls(const testing::FaultyFileSystem& fs) {
    int calls = 0;
    for (int op = 0; op < static_cast<int>(FsOp::count_); ++op)
        calls += fs.calls(static_cast<FsOp>(op));
    return calls;
}

struct Case {
    const char* name;
    bool installed_first;  // build 1 is in place; otherwise the folder is empty
    bool package;
};

TEST(RunIoErrors, every_failing_call_fails_the_run_with_its_own_error_and_leaves_one_build) {
    for (const Case& c : {Case{"an update", true, false}, Case{"a first install", false, true}}) {
        SCOPED_TRACE(c.name);
        UpdateServer server;
        Tree before;
        if (c.installed_first) {
            TempDir dir;
            server.publish(kBuild1, "1.0");
            ASSERT_TRUE(run(real_fs(), dir.path(), server));
            before = testing::read_tree(dir.path());
        }
        server.publish(kBuild2, "2.0", c.package);
        int calls = 0;
        {
            TempDir dir;
            testing::write_tree(dir.path(), before);
            testing::FaultyFileSystem counting(real_fs());
            ASSERT_TRUE(run(counting, dir.path(), server));
            calls = total_calls(counting);
        }
        ASSERT_GT(calls, 50);

        std::map<std::string, int> outcomes;
        std::vector<std::string> faults;
        std::set<std::string> tolerated;
        for (int n = 1; n <= calls; ++n) {
            TempDir dir;
            testing::write_tree(dir.path(), before);
            const std::string message = "Input/output error at call " + std::to_string(n);
            testing::FaultyFileSystem faulty(real_fs());
            faulty.fail_any_nth(n, Error{message, std::make_error_code(std::errc::io_error)});
            std::string err;
            auto result = run(faulty, dir.path(), server, &err);
            Tree files = testing::read_tree(dir.path(), {".brenmoor"});
            bool whole = files == kBuild2 || (c.installed_first ? files == kBuild1 : files.empty());
            std::string outcome;
            if (result)
                outcome = err.find(message) != std::string::npos ? "succeeded, clean-up deferred"
                                                                 : "succeeded without the call";
            else
                outcome = result.error().message.find(message) != std::string::npos
                              ? "failed with the call's error"
                              : "failed with another error: " + result.error().message;
            if (result && files != kBuild2)
                whole = false;
            ++outcomes[outcome];
            if (outcome.starts_with("succeeded without"))
                tolerated.insert(fs::path(faulty.failed_call()).filename().string() + " (" +
                                 faulty.failed_call().substr(0, faulty.failed_call().find(' ')) +
                                 ")");
            if (!whole || outcome.starts_with("failed with another"))
                faults.push_back(faulty.failed_call() + ": " + outcome +
                                 (whole ? "" : ", not one whole build"));
        }
        std::cout << c.name << ": " << calls << " calls failed in turn\n";
        for (const auto& [outcome, count] : outcomes)
            std::cout << "  " << outcome << ": " << count << "\n";
        for (const auto& call : tolerated)
            std::cout << "  went on without a call of " << call << "\n";
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    }
}

}  // namespace
}  // namespace brenmoor::updater
