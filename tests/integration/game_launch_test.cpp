#include "shell/game_launch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "platform/profile.hpp"
#include "support/built_program.hpp"
#include "support/other_process.hpp"
#include "support/recording_proxy.hpp"
#include "support/temp_dir.hpp"
#include "updater/client_folder_lock.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brenmoor::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
    ::SetEnvironmentVariableA(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

class GameLaunch : public ::testing::Test {
  protected:
    GameLaunch() {
        fs::create_directories(tmp / "real" / "game");
#ifdef _WIN32
        // A plain path: Wine makes no link of any kind (the canonical folder is shown on Linux).
        game_dir = tmp / "real" / "game";
#else
        // A game folder reached through a linked parent, so the canonical folder differs from
        // the path the launcher was given.
        fs::create_directory_symlink("real", tmp / "via");
        game_dir = tmp / "via" / "game";
#endif
        canonical_dir = fs::canonical(tmp / "real" / "game");
    }

    fs::path client() const {
        return canonical_dir / platform::kProfile.client_executable;
    }

    // The stand-in client (support/fake_client), which records how it was started in
    // "started", then does `then`: "exit:N", "crash" or "wait:FILE".
    void install_client(const std::string& then) {
        fs::copy_file(testing::built_program_path("fake_client"), client(),
                      fs::copy_options::overwrite_existing);
        set_variable("BRENMOOR_FAKE_CLIENT", then);
    }

#ifndef _WIN32
    // Writes the client as a shell script that records how it was started, then runs body.
    void write_client(const std::string& body) {
        testing::write_file(client(),
                            "#!/bin/sh\npwd -P > started\necho \"$#\" >> started\n"
                            "echo \"$BRENMOOR_LAUNCH_TEST\" >> started\n" +
                                body + "\n");
        fs::permissions(client(), fs::perms::owner_all);
    }
#endif

    // Waits for the client's end and returns its GameExited.
    GameExited exited() {
        auto events = proxy->wait_for(1);
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1)
            return GameExited{"no event"};
        return std::get<GameExited>(events[0]);
    }

    bool lock_is_free() {
        return bool(updater::acquire_install_lock(real_fs(), game_dir));
    }

    TempDir tmp;
    platform::Path game_dir;
    platform::Path canonical_dir;
    std::shared_ptr<testing::RecordingProxy> proxy = std::make_shared<testing::RecordingProxy>();
};

TEST_F(GameLaunch, a_clean_exit_reports_no_message_and_frees_the_lock_first) {
    set_variable("BRENMOOR_LAUNCH_TEST", "inherited");
    install_client("exit:0");
    ASSERT_TRUE(launch_client(real_fs(), game_dir, proxy));
    EXPECT_EQ(exited().message, std::nullopt);
    // GameExited comes only after the release, so the lock must be free right now.
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(testing::read_file(canonical_dir / "started"),
              canonical_dir.string() + "\n0\ninherited\n");
}

#ifndef _WIN32
// (On Windows, the process seam's own test shows that no handle reaches the client.)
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

#endif

TEST_F(GameLaunch, an_exit_code_or_a_crash_is_described) {
    struct Case {
        const char* then;
        std::string message_start;
    };
    const Case cases[] = {
        {"exit:3", "Tandril terminó con exit code: 3"},
        {"exit:255", "Tandril terminó con exit code: 255"},
#ifdef _WIN32
        {"crash", "Tandril terminó con exception 0xC0000005"},
#else
        // Whether a core is dumped depends on the limits here, so only the start is fixed.
        {"crash", "Tandril terminó con signal: 11 (SIGSEGV)"},
#endif
    };
    for (const Case& c : cases) {
        proxy = std::make_shared<testing::RecordingProxy>();
        install_client(c.then);
        ASSERT_TRUE(launch_client(real_fs(), game_dir, proxy)) << c.then;
        const auto message = exited().message;
        ASSERT_TRUE(message) << c.then;
        EXPECT_TRUE(message->starts_with(c.message_start)) << *message;
        const std::string rest = message->substr(c.message_start.size());
        EXPECT_TRUE(rest.empty() || rest == " (core dumped)") << *message;
        EXPECT_TRUE(lock_is_free());
    }
}

#ifndef _WIN32
// A signal sent from outside reads as the system names it too.
TEST_F(GameLaunch, a_signal_is_described) {
    write_client("kill -TERM $$");
    ASSERT_TRUE(launch_client(real_fs(), game_dir, proxy));
    EXPECT_EQ(exited().message, "Tandril terminó con signal: 15 (SIGTERM)");
    EXPECT_TRUE(lock_is_free());
}
#endif

TEST_F(GameLaunch, a_missing_or_unstartable_client_fails_and_leaves_the_lock_free) {
    auto result = launch_client(real_fs(), game_dir, proxy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No se pudo abrir Tandril: No such file or directory");
    EXPECT_TRUE(lock_is_free());

#ifdef _WIN32
    // No program: the first bytes of one, cut short.
    testing::write_file(client(), "MZ");
    const std::string unstartable = "No se pudo abrir Tandril: Exec format error";
#else
    write_client("exit 0");
    fs::permissions(client(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string unstartable = "No se pudo abrir Tandril: Permission denied";
#endif
    result = launch_client(real_fs(), game_dir, proxy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, unstartable);
    EXPECT_TRUE(lock_is_free());
    EXPECT_FALSE(fs::exists(canonical_dir / "started"));
    EXPECT_TRUE(proxy->events().empty());
}

TEST_F(GameLaunch, the_running_client_keeps_the_folder_locked) {
    install_client("wait:release");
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
    install_client("exit:0");
    ASSERT_TRUE(lock_is_free());
    testing::while_other_process_holds_lock(game_dir / ".brenmoor.lock", [&] {
        auto result = launch_client(real_fs(), game_dir, proxy);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "El juego o una actualización ya están en ejecución");
    });
    EXPECT_FALSE(fs::exists(canonical_dir / "started"));
}

#ifndef _WIN32
TEST_F(GameLaunch, lock_refusals_pass_through_unchanged) {
    fs::create_directory_symlink(canonical_dir, tmp / "linked_game");
    auto result = launch_client(real_fs(), tmp / "linked_game", proxy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "La carpeta del cliente no puede ser un enlace");
}

#endif

}  // namespace
}  // namespace brenmoor::shell
