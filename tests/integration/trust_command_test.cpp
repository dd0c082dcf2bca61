// brenmoor-trust as the TUF conformance suite drives it: a separate process, options in any
// order before the command word, exit 0 or 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/built_program.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tuf_repository.hpp"

namespace brenmoor {
namespace {

using Arguments = std::vector<std::string>;

Arguments operator+(Arguments left, const Arguments& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

class TrustCommand : public ::testing::Test {
  protected:
    TrustCommand() {
        repo.add_target("targets", "file.txt", "file bytes");
        repo.add_target("targets", "dir/b.txt", "b bytes");
        repo.update_targets();
        repo.serve(server);
        server.start();
        testing::write_file(dir / "root.json", repo.published["root"][1]);
    }

    std::string run(const Arguments& arguments) {
        return testing::run_built_program("brenmoor-trust", arguments, dir.path()).status;
    }
    Arguments metadata() const { return {"--metadata-dir", (dir / "metadata").string()}; }
    Arguments urls() const {
        return {"--metadata-url", server.url("/metadata"),
                "--target-base-url=" + server.url("/targets/"), "--target-dir",
                (dir / "targets").string()};
    }
    std::string root(const char* name = "root.json") const { return (dir / name).string(); }
    std::size_t target_requests() const {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            count += request.path.starts_with("/targets/");
        return count;
    }

    testing::TempDir dir;
    testing::TufRepository repo;
    testing::TestHttpServer server;
};

TEST_F(TrustCommand, init_refresh_and_download_speak_the_conformance_protocol) {
    EXPECT_EQ(run(metadata() + Arguments{"init", root()}), "exit code: 0");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(run(Arguments{"--metadata-url", server.url("/metadata/")} + metadata() +
                  Arguments{"refresh"}),
              "exit code: 0");
    EXPECT_EQ(testing::read_file(dir / "metadata" / "targets.json"), repo.latest["targets"]);

    EXPECT_EQ(run(urls() + Arguments{"--target-name", "file.txt"} + metadata() +
                  Arguments{"--target-name", "dir/b.txt", "download"}),
              "exit code: 0");
    EXPECT_EQ(testing::read_file(dir / "targets" / "file.txt"), "file bytes");
    EXPECT_EQ(testing::read_file(dir / "targets" / "dir%2Fb.txt"), "b bytes");
    EXPECT_EQ(target_requests(), 2u);
    // Already there and matching: not fetched again.
    EXPECT_EQ(run(metadata() + urls() + Arguments{"--target-name", "file.txt", "download"}),
              "exit code: 0");
    EXPECT_EQ(target_requests(), 2u);
    EXPECT_EQ(run(metadata() + urls() + Arguments{"--target-name", "absent", "download"}),
              "exit code: 1");
}

TEST_F(TrustCommand, failures_and_usage_errors_exit_with_1) {
    EXPECT_EQ(run(metadata() + Arguments{"refresh"}), "exit code: 1");  // no --metadata-url
    EXPECT_EQ(run(metadata() + Arguments{"init"}), "exit code: 1");
    EXPECT_EQ(run(metadata() + Arguments{"--bogus", "x", "init", root()}), "exit code: 1");
    EXPECT_EQ(run(metadata() + Arguments{"init", root("absent.json")}), "exit code: 1");
    // A refresh without a trusted root asks the server nothing.
    EXPECT_EQ(run(metadata() + Arguments{"--metadata-url", server.url("/metadata/"), "refresh"}),
              "exit code: 1");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace brenmoor
