#include "shell/game_launch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "support/other_process.hpp"
#include "support/recording_proxy.hpp"
#include "support/temp_dir.hpp"
#include "updater/client_folder_lock.hpp"

// The clients here are shell scripts; the Windows start is tested with the test program.
#ifndef _WIN32
namespace brenmoor::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

// A game folder reached through a linked parent, so the canonical folder differs from the
// path the launcher was given.
class GameLaunch : public ::testing::Test {
  protected:
    GameLaunch() {
        fs::create_directories(tmp / "real" / "game");
        fs::create_directory_symlink("real", tmp / "via");
        canonical_dir = fs::canonical(tmp / "real" / "game");
    }

    // Writes the client: a shell script that records how it was started, then runs body.
    void write_client(const std::string& body) {
        const auto exe = canonical_dir / "Tandril.x86_64";
        testing::write_file(exe,
                            "#!/bin/sh\npwd -P > started\necho \"$#\" >> started\n"
                            "echo \"$BRENMOOR_LAUNCH_TEST\" >> started\n" +
                                body + "\n");
        fs::permissions(exe, fs::perms::owner_all);
    }

    // Waits for the client's end and returns its GameExited.
    GameExited exited() {
        auto events = proxy->wait_for(1);
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1)
            return GameExited{"no event"};
        return std::get<GameExited>(events[0]);
    }

    bool lock_is_free() { return bool(updater::acquire_install_lock(real_fs(), game_dir)); }

    TempDir tmp;
    platform::Path game_dir = tmp / "via" / "game";
    platform::Path canonical_dir;
    std::shared_ptr<testing::RecordingProxy> proxy = std::make_shared<testing::RecordingProxy>();
};

TEST_F(GameLaunch, a_clean_exit_reports_no_message_and_frees_the_lock_first) {
    ::setenv("BRENMOOR_LAUNCH_TEST", "inherited", 1);
    write_client("exit 0");
    ASSERT_TRUE(launch_client(real_fs(), game_dir, proxy));
    EXPECT_EQ(exited().message, std::nullopt);
    // GameExited comes only after the release, so the lock must be free right now.
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(testing::read_file(canonical_dir / "started"),
              canonical_dir.string() + "\n0\ninherited\n");
}

// Only the standard streams reach the client, even descriptors that were opened to be
// inherited. The client's listing comes from the program it becomes, whose one descriptor of
// its own is the folder it lists.
TEST_F(GameLaunch, the_client_inherits_no_descriptor_but_the_standard_streams) {
    std::FILE* inheritable = std::fopen((tmp / "inheritable").c_str(), "w");
    ASSERT_NE(inheritable, nullptr);
    write_client("exec ls -l /proc/self/fd > fds");
    ASSERT_TRUE(launch_client(real_fs(), game_dir, proxy));
    EXPECT_EQ(exited().message, std::nullopt);
    std::fclose(inheritable);

    std::istringstream listing(testing::read_file(canonical_dir / "fds"));
    std::set<int> descriptors;
    for (std::string line; std::getline(listing, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
        std::string target = line.substr(arrow + 4);
        if (fd > 2) {
            EXPECT_TRUE(target.starts_with("/proc/")) << line;
        }
        descriptors.insert(fd);
    }
    EXPECT_TRUE(descriptors.contains(0) && descriptors.contains(1) && descriptors.contains(2));
}

TEST_F(GameLaunch, an_exit_code_or_a_signal_is_described) {
    struct Case {
        const char* body;
        std::string message_start;
    };
    const Case cases[] = {
        {"exit 3", "Tandril terminó con exit code: 3"},
        {"exit 255", "Tandril terminó con exit code: 255"},
        // Whether a core is dumped depends on the limits here, so only the start is fixed.
        {"kill -SEGV $$", "Tandril terminó con signal: 11 (SIGSEGV)"},
        {"kill -TERM $$", "Tandril terminó con signal: 15 (SIGTERM)"},
    };
    for (const Case& c : cases) {
        proxy = std::make_shared<testing::RecordingProxy>();
        write_client(c.body);
        ASSERT_TRUE(launch_client(real_fs(), game_dir, proxy)) << c.body;
        const auto message = exited().message;
        ASSERT_TRUE(message) << c.body;
        EXPECT_TRUE(message->starts_with(c.message_start)) << *message;
        const std::string rest = message->substr(c.message_start.size());
        EXPECT_TRUE(rest.empty() || rest == " (core dumped)") << *message;
        EXPECT_TRUE(lock_is_free());
    }
}

TEST_F(GameLaunch, a_missing_or_unstartable_client_fails_and_leaves_the_lock_free) {
    auto result = launch_client(real_fs(), game_dir, proxy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No se pudo abrir Tandril: No such file or directory");
    EXPECT_TRUE(lock_is_free());

    write_client("exit 0");
    fs::permissions(canonical_dir / "Tandril.x86_64",
                    fs::perms::owner_read | fs::perms::owner_write);
    result = launch_client(real_fs(), game_dir, proxy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No se pudo abrir Tandril: Permission denied");
    EXPECT_TRUE(lock_is_free());
    EXPECT_FALSE(fs::exists(canonical_dir / "started"));
    EXPECT_TRUE(proxy->events().empty());
}

TEST_F(GameLaunch, the_running_client_keeps_the_folder_locked) {
    // The client waits for the test to let it go, or gives up after about 30 s.
    write_client(
        "i=0\nwhile [ ! -e release ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n"
        "exit 0");
    ASSERT_TRUE(launch_client(real_fs(), game_dir, proxy));
    EXPECT_FALSE(lock_is_free());
    EXPECT_FALSE(testing::other_process_can_lock(game_dir / ".brenmoor.lock"));
    auto second = launch_client(real_fs(), game_dir, proxy);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "El juego o una actualización ya están en ejecución");

    testing::write_file(canonical_dir / "release", "");
    EXPECT_EQ(exited().message, std::nullopt);
    EXPECT_TRUE(lock_is_free());
    EXPECT_TRUE(testing::other_process_can_lock(game_dir / ".brenmoor.lock"));
}

TEST_F(GameLaunch, a_lock_held_elsewhere_starts_nothing) {
    write_client("exit 0");
    ASSERT_TRUE(lock_is_free());
    testing::while_other_process_holds_lock(game_dir / ".brenmoor.lock", [&] {
        auto result = launch_client(real_fs(), game_dir, proxy);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "El juego o una actualización ya están en ejecución");
    });
    EXPECT_FALSE(fs::exists(canonical_dir / "started"));
}

TEST_F(GameLaunch, lock_refusals_pass_through_unchanged) {
    fs::create_directory_symlink(canonical_dir, tmp / "linked_game");
    auto result = launch_client(real_fs(), tmp / "linked_game", proxy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "La carpeta del cliente no puede ser un enlace");
}

}  // namespace
}  // namespace brenmoor::shell

#endif
