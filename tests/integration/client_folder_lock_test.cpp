#include "updater/client_folder_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/faulty_file_system.hpp"
#include "support/links.hpp"
#include "support/other_process.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

std::string lock_error(const platform::Path& dir) {
    auto lock = acquire_install_lock(real_fs(), dir);
    return lock ? "" : lock.error().message;
}

TEST(InstallLock, creates_the_client_folder_with_its_parents_and_an_empty_lock_file) {
    TempDir tmp;
    const auto dir = tmp / "a" / "b" / "client";
    auto lock = acquire_install_lock(real_fs(), dir);
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(fs::file_size(dir / ".brenmoor.lock"), 0u);
}

TEST(InstallLock, an_existing_lock_file_is_reused_unchanged) {
    TempDir tmp;
    testing::write_file(tmp / ".brenmoor.lock", "left by someone");
    { ASSERT_TRUE(acquire_install_lock(real_fs(), tmp.path())); }
    EXPECT_EQ(testing::read_file(tmp / ".brenmoor.lock"), "left by someone");
}

TEST(InstallLock, a_second_attempt_fails_until_the_holder_lets_go) {
    TempDir tmp;
    auto first = acquire_install_lock(real_fs(), tmp.path());
    ASSERT_TRUE(first);
    EXPECT_EQ(lock_error(tmp.path()), "El juego o una actualización ya están en ejecución");
    EXPECT_FALSE(testing::other_process_can_lock(tmp / ".brenmoor.lock"));

    // The holder may hand the lock to another thread; it ends when that thread drops it.
    std::thread([held = std::move(*first)]() mutable {
        InstallLock dropped = std::move(held);
    }).join();
    EXPECT_EQ(lock_error(tmp.path()), "");
    EXPECT_TRUE(testing::other_process_can_lock(tmp / ".brenmoor.lock"));
}

TEST(InstallLock, a_lock_held_by_another_process_refuses_at_once) {
    TempDir tmp;
    ASSERT_EQ(lock_error(tmp.path()), "");  // creates the file the other process locks
    testing::while_other_process_holds_lock(tmp / ".brenmoor.lock", [&] {
        EXPECT_EQ(lock_error(tmp.path()), "El juego o una actualización ya están en ejecución");
    });
    EXPECT_EQ(lock_error(tmp.path()), "");
}

TEST(InstallLock, a_lock_left_by_a_killed_process_does_not_block) {
    TempDir tmp;
    const auto lock_file = tmp / ".brenmoor.lock";
    EXPECT_TRUE(testing::other_process_dies_holding_lock(lock_file));
    ASSERT_TRUE(fs::exists(lock_file));
    EXPECT_EQ(lock_error(tmp.path()), "");
}

// Whatever this process starts while it holds the lock (a helper of the web engine, a tool
// the client leaves running) must not keep the folder locked after the holder lets go.
TEST(InstallLock, a_program_started_by_the_holder_does_not_keep_the_lock) {
    TempDir tmp;
    std::optional<testing::LingeringProgram> started;
    {
        auto lock = acquire_install_lock(real_fs(), tmp.path());
        ASSERT_TRUE(lock);
        started.emplace(tmp.path());
        ASSERT_TRUE(started->started());
    }
    EXPECT_EQ(lock_error(tmp.path()), "");
    EXPECT_TRUE(testing::other_process_can_lock(tmp / ".brenmoor.lock"));
}

TEST(InstallLock, a_linked_client_folder_is_refused_before_anything_inside_is_touched) {
    TempDir tmp;
    fs::create_directory(tmp / "real");
    SYMLINK_OR_SKIP("real", tmp / "link", testing::LinkTo::folder);
    for (const char* spelling : {"link", "link/", "link/."}) {
        EXPECT_EQ(lock_error(tmp.path() / spelling),
                  "La carpeta del cliente no puede ser un enlace")
            << spelling;
    }
    EXPECT_TRUE(fs::is_empty(tmp / "real"));
}

#ifdef _WIN32
// A junction is the link that any Windows user can make.
TEST(InstallLock, a_junction_client_folder_is_refused_before_anything_inside_is_touched) {
    TempDir tmp;
    fs::create_directory(tmp / "real");
    std::string why;
    if (!testing::make_junction(tmp / "link", tmp / "real", why))
        GTEST_SKIP() << "this file system holds no junction (" << why << ")";
    EXPECT_EQ(lock_error(tmp / "link"), "La carpeta del cliente no puede ser un enlace");
    EXPECT_TRUE(fs::is_empty(tmp / "real"));
}
#endif

TEST(InstallLock, the_current_folder_can_be_named_by_a_dot) {
    TempDir tmp;
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    std::vector<std::string> errors;
    for (const char* spelling : {".", "./", "./."})
        errors.push_back(lock_error(spelling));
    fs::current_path(before);
    EXPECT_EQ(errors, std::vector<std::string>({"", "", ""}));
    EXPECT_TRUE(fs::exists(tmp / ".brenmoor.lock"));
}

TEST(InstallLock, a_linked_lock_file_is_refused) {
    TempDir tmp;
    testing::write_file(tmp / "elsewhere", "keep");
    SYMLINK_OR_SKIP(tmp / "elsewhere", tmp / ".brenmoor.lock", testing::LinkTo::file);
    EXPECT_EQ(lock_error(tmp.path()), "Lock inválido");
    fs::remove(tmp / ".brenmoor.lock");
    SYMLINK_OR_SKIP(tmp / "missing", tmp / ".brenmoor.lock", testing::LinkTo::file);
    EXPECT_EQ(lock_error(tmp.path()), "Lock inválido");
    EXPECT_FALSE(fs::exists(tmp / "missing"));
    EXPECT_EQ(testing::read_file(tmp / "elsewhere"), "keep");
}

TEST(InstallLock, system_errors_pass_through_with_their_text) {
    TempDir tmp;
    testing::write_file(tmp / "file", "");
    const std::string under_file = lock_error(tmp / "file" / "client");
    EXPECT_NE(under_file.find("Not a directory"), std::string::npos) << under_file;

    fs::create_directory(tmp / ".brenmoor.lock");
    const std::string folder_lock = lock_error(tmp.path());
    EXPECT_NE(folder_lock.find("Is a directory"), std::string::npos) << folder_lock;

    testing::FaultyFileSystem faulty(real_fs());
    faulty.fail_nth(testing::FsOp::attributes, 1, Error{"attributes broke"});
    auto lock = acquire_install_lock(faulty, tmp / "other");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message, "attributes broke");
}

}  // namespace
}  // namespace brenmoor::updater
