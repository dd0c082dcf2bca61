// The Windows file system as the update code meets it: junctions, long paths, held files.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "platform/file_system.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "support/win32_child.hpp"

namespace brenmoor::platform {
namespace {

using testing::TempDir;

FileSystem& real_fs() {
    return default_file_system();
}

// Wine keeps a junction as a Unix symbolic link; where it cannot, there is nothing to test.
#define MAKE_JUNCTION_OR_SKIP(link, target)                                       \
    do {                                                                          \
        std::string why;                                                          \
        if (!testing::make_junction(link, target, why))                           \
            GTEST_SKIP() << "this file system holds no junction (" << why << ")"; \
    } while (false)

TEST(Win32FileSystem, a_junction_is_a_link_that_is_never_followed) {
    TempDir dir;
    TempDir outside;
    testing::write_file(outside / "keep.txt", "keep");
    MAKE_JUNCTION_OR_SKIP(dir / "link", outside.path());
    auto& fs = real_fs();

    auto link = fs.attributes(dir / "link");
    ASSERT_TRUE(link) << link.error().message;
    EXPECT_TRUE(link->is_link());
    EXPECT_FALSE(link->is_directory());
    EXPECT_TRUE(fs.attributes_following(dir / "link")->is_directory());
    EXPECT_EQ(*fs.read_link(dir / "link"), outside.path().string());
    auto folder = fs.open_folder(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_TRUE((*folder)->attributes(dir / "link")->is_link());

    // A new file at the junction's path replaces the junction, not a file behind it.
    ASSERT_TRUE(write_file_durably(fs, dir / "link", "new"));
    EXPECT_TRUE(fs.attributes(dir / "link")->is_regular());
    EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");

    // Removing a tree that holds a junction removes the junction only.
    ASSERT_TRUE(fs.create_directories(dir / "tree"));
    MAKE_JUNCTION_OR_SKIP(dir / "tree" / "inner", outside.path());
    ASSERT_TRUE(fs.remove_tree(dir / "tree"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");

    MAKE_JUNCTION_OR_SKIP(dir / "again", outside.path());
    ASSERT_TRUE(fs.remove(dir / "again"));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
}

TEST(Win32FileSystem, a_folder_deeper_than_260_characters_works_throughout) {
    TempDir dir;
    auto& fs = real_fs();
    Path deep = dir.path();
    while (deep.native().size() < 400)
        deep /= std::wstring(40, L'd');
    ASSERT_TRUE(fs.create_directories(deep / "Tandril_Data"));
    const Path file = deep / L"Tandril_Data" / L"año.bin";
    ASSERT_TRUE(write_file_durably(fs, file, "contenido"));
    EXPECT_EQ(*read_whole_file(fs, file), "contenido");
    EXPECT_EQ(fs.attributes(file)->size, 9u);
    ASSERT_TRUE(fs.rename(file, deep / "moved.bin"));
    ASSERT_TRUE(fs.copy_file(deep / "moved.bin", deep / "copy.bin"));
    auto names = fs.list_folder(deep);
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(names->size(), 3u);
    auto canonical = fs.canonical(deep / "." / "moved.bin");
    if (testing::running_under_wine()) {
        // Wine's GetFinalPathNameByHandleW answers ERROR_MORE_DATA past 260 characters.
        std::cout << "skipped under Wine: the final path of a long path\n";
    } else {
        ASSERT_TRUE(canonical) << canonical.error().message;
        EXPECT_TRUE(canonical->native().starts_with(L"\\\\?\\")) << canonical->string();
        EXPECT_TRUE(canonical->native().ends_with(L"\\moved.bin")) << canonical->string();
    }
    auto short_canonical = fs.canonical(dir / "." / "");
    ASSERT_TRUE(short_canonical) << short_canonical.error().message;
    EXPECT_TRUE(short_canonical->native().starts_with(L"\\\\?\\")) << short_canonical->string();
    EXPECT_GT(*fs.free_space(deep), 0u);
    ASSERT_TRUE(fs.sync_directory(deep));
    ASSERT_TRUE(fs.sync_file_system(deep));
    ASSERT_TRUE(fs.remove_tree(dir.path() / std::wstring(40, L'd')));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Win32FileSystem, failures_read_as_on_linux) {
    TempDir dir;
    auto& fs = real_fs();
    testing::write_file(dir / "file", "x");

    auto missing = fs.attributes(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found());
    EXPECT_EQ(missing.error().message, (dir / "missing").string() + ": No such file or directory");

    auto under_file = fs.create_directories(dir / "file" / "client");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().code, std::errc::not_a_directory);

    auto folder_as_file = fs.open(dir.path(), OpenMode::create_truncate);
    ASSERT_FALSE(folder_as_file);
    EXPECT_EQ(folder_as_file.error().code, std::errc::is_a_directory);

    auto not_a_link = fs.read_link(dir / "file");
    ASSERT_FALSE(not_a_link);
    EXPECT_EQ(not_a_link.error().code, std::errc::invalid_argument);

    auto gone = fs.remove(dir / "missing");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().not_found());
}

TEST(Win32FileSystem, rename_and_remove_pass_over_the_read_only_flag) {
    TempDir dir;
    auto& fs = real_fs();
    testing::write_file(dir / "new", "new");
    testing::write_file(dir / "old", "old");
    ASSERT_TRUE(fs.set_permissions(dir / "old", 0444));
    EXPECT_EQ(fs.attributes(dir / "old")->mode & 0200, 0u);
    auto renamed = fs.rename(dir / "new", dir / "old");
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(testing::read_file(dir / "old"), "new");

    ASSERT_TRUE(fs.set_permissions(dir / "old", 0444));
    ASSERT_TRUE(fs.remove(dir / "old"));
    EXPECT_FALSE(std::filesystem::exists(dir / "old"));
}

// A virus scanner opens a file without sharing it for a moment: the rename waits that out.
TEST(Win32FileSystem, a_rename_waits_for_a_file_held_for_a_moment) {
    TempDir dir;
    auto& fs = real_fs();
    testing::write_file(dir / "staged", "new");
    testing::write_file(dir / "target", "old");
    HANDLE held = ::CreateFileW((dir / "target").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread scanner([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::CloseHandle(held);
    });
    auto renamed = fs.rename(dir / "staged", dir / "target");
    scanner.join();
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(testing::read_file(dir / "target"), "new");
}

TEST(Win32FileSystem, a_file_that_stays_held_fails_the_rename_naming_both_files) {
    TempDir dir;
    auto& fs = real_fs();
    testing::write_file(dir / "staged", "new");
    testing::write_file(dir / "target", "old");
    HANDLE held = ::CreateFileW((dir / "target").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto renamed = fs.rename(dir / "staged", dir / "target");
    ::CloseHandle(held);
    ASSERT_FALSE(renamed);
    const std::string& message = renamed.error().message;
    EXPECT_TRUE(
        message.starts_with((dir / "staged").string() + " -> " + (dir / "target").string() + ": "))
        << message;
    EXPECT_TRUE(message.ends_with("(still in use after 1 s)")) << message;
    EXPECT_EQ(testing::read_file(dir / "target"), "old");
}

}  // namespace
}  // namespace brenmoor::platform

#endif
