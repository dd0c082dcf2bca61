#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>

#include "platform/file_system.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor {
namespace {

using platform::FileKind;
using testing::FsOp;
using testing::TempDir;

// Windows lets only administrators or developer mode make symbolic links, and Wine makes none.
#define SYMLINK_OR_SKIP(target, link)                                                   \
    do {                                                                                \
        std::error_code refused;                                                        \
        std::filesystem::create_symlink(target, link, refused);                         \
        if (refused)                                                                    \
            GTEST_SKIP() << "no symbolic link can be made here: " << refused.message(); \
    } while (false)

TEST(PosixFileSystem, attributes_do_not_follow_links) {
    TempDir dir;
    testing::write_file(dir / "target", "hello");
    SYMLINK_OR_SKIP("target", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    auto& fs = platform::default_file_system();

    auto file = fs.attributes(dir / "target");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, FileKind::regular);
    EXPECT_EQ(file->size, 5u);
    EXPECT_GT(file->modified.seconds, 0);

    auto link = fs.attributes(dir / "link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->is_link());
    EXPECT_EQ(fs.attributes_following(dir / "link")->kind, FileKind::regular);
    EXPECT_EQ(*fs.read_link(dir / "link"), "target");
    EXPECT_TRUE(fs.attributes(dir / "folder")->is_directory());

    auto missing = fs.attributes(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found());
}

TEST(PosixFileSystem, an_open_folder_reads_the_same_attributes_as_full_paths) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub/folder");
    testing::write_file(dir / "sub/target", "hello");
    SYMLINK_OR_SKIP("target", dir / "sub/link");
    auto& fs = platform::default_file_system();
    auto folder = fs.open_folder(dir / "sub");
    ASSERT_TRUE(folder);

    for (const char* name : {"target", "link", "folder", "missing"}) {
        SCOPED_TRACE(name);
        auto direct = fs.attributes(dir / "sub" / name);
        auto through = (*folder)->attributes(dir / "sub" / name);
        ASSERT_EQ(direct.has_value(), through.has_value());
        if (direct) {
            EXPECT_EQ(through->kind, direct->kind);
            EXPECT_EQ(through->size, direct->size);
            EXPECT_EQ(through->modified, direct->modified);
            EXPECT_EQ(through->mode, direct->mode);
        } else {
            EXPECT_TRUE(through.error().not_found());
            EXPECT_EQ(through.error().message, direct.error().message);
        }
    }
    EXPECT_FALSE(fs.open_folder(dir / "sub/target"));
    EXPECT_TRUE(fs.open_folder(dir / "none").error().not_found());
}

TEST(PosixFileSystem, read_whole_file_refuses_more_than_its_limit) {
    TempDir dir;
    auto& fs = platform::default_file_system();
    const std::string content(platform::kChunkSize + 10, 'x');
    testing::write_file(dir / "f", content);
    const Error too_large{"too large"};

    // The expected size only sizes the buffer: a wrong one changes nothing.
    for (std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{1} << 20}) {
        EXPECT_EQ(*platform::read_whole_file(fs, dir / "f", expected, content.size(), too_large),
                  content);
        auto refused =
            platform::read_whole_file(fs, dir / "f", expected, content.size() - 1, too_large);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "too large");
    }
}

TEST(PosixFileSystem, read_write_open_keeps_content_and_length_cuts_it) {
    TempDir dir;
    auto& fs = platform::default_file_system();
    ASSERT_TRUE(platform::write_file_durably(fs, dir / "f", "abcdef"));
    auto file = fs.open(dir / "f", platform::OpenMode::read_write);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->set_length(3));
    ASSERT_TRUE((*file)->seek(3));
    ASSERT_TRUE((*file)->write(std::string_view("XY")));
    ASSERT_TRUE((*file)->close());
    EXPECT_EQ(*platform::read_whole_file(fs, dir / "f"), "abcXY");
}

TEST(PosixFileSystem, reading_a_folder_as_a_file_fails) {
    TempDir dir;
    auto content = platform::read_whole_file(platform::default_file_system(), dir.path());
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().code, std::errc::is_a_directory);
}

#ifndef _WIN32
// Named pipes, permission bits, mounts and hard links as POSIX has them.
// Nothing of ours makes a named pipe, but one left in the client folder must not hang a run.
TEST(PosixFileSystem, a_named_pipe_never_blocks_an_open) {
    TempDir dir;
    auto pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    auto& fs = platform::default_file_system();
    auto content = platform::read_whole_file(fs, pipe);
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_EQ(*content, "");
    auto written = fs.open(pipe, platform::OpenMode::create_truncate);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, std::errc::no_such_device_or_address);
}

TEST(PosixFileSystem, a_copy_replaces_a_longer_file_exactly_and_takes_the_source_mode) {
    TempDir dir;
    auto& fs = platform::default_file_system();
    const std::string content(platform::kChunkSize + 7, 'n');
    testing::write_file(dir / "from", content);
    testing::write_file(dir / "to", std::string(3 * platform::kChunkSize, 'o'));
    ASSERT_EQ(::chmod((dir / "from").c_str(), 0751), 0);
    ASSERT_EQ(::chmod((dir / "to").c_str(), 0600), 0);

    for (const char* to : {"to", "new"}) {
        SCOPED_TRACE(to);
        auto copied = fs.copy_file(dir / "from", dir / to);
        ASSERT_TRUE(copied) << copied.error().message;
        EXPECT_EQ(testing::read_file(dir / to), content);
        EXPECT_EQ(fs.attributes(dir / to)->mode, 0751u);
    }
    auto folder = fs.copy_file(dir.path(), dir / "to");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, dir.path().string() + ": Is a directory");
}

// A small tmpfs fills up part-way through both kinds of copy: a range copy within the volume
// and the plain loop from another volume.
TEST(PosixFileSystem, a_copy_into_a_full_volume_names_the_destination) {
    TempDir dir;
    struct Mount {
        platform::Path at;
        bool mounted = false;
        ~Mount() {
            if (mounted)
                ::umount(at.c_str());
        }
    } small{dir / "small"};
    std::filesystem::create_directory(small.at);
    small.mounted = ::mount("tmpfs", small.at.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!small.mounted)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";

    const std::string content(600 * 1024, 'x');
    testing::write_file(small.at / "object", content);
    testing::write_file(dir / "object", content);
    for (const auto& from : {small.at / "object", dir / "object"}) {
        SCOPED_TRACE(from);
        auto to = small.at / "staged";
        auto copied = platform::default_file_system().copy_file(from, to);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().code, std::errc::no_space_on_device);
        EXPECT_EQ(copied.error().message, to.string() + ": No space left on device");
        std::filesystem::remove(to);
    }
}

// Writing a file anew never writes through what stood at its path into a file elsewhere.
TEST(PosixFileSystem, a_new_file_replaces_a_link_or_a_shared_file_at_its_path) {
    TempDir dir;
    auto& fs = platform::default_file_system();
    testing::write_file(dir / "source", "new");
    for (bool by_copy : {false, true}) {
        SCOPED_TRACE(by_copy);
        testing::write_file(dir / "elsewhere", "keep me");
        std::filesystem::remove(dir / "link");
        std::filesystem::remove(dir / "shared");
        std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
        std::filesystem::create_hard_link(dir / "elsewhere", dir / "shared");
        for (const char* name : {"link", "shared"}) {
            SCOPED_TRACE(name);
            if (by_copy) {
                ASSERT_TRUE(fs.copy_file(dir / "source", dir / name));
            } else {
                ASSERT_TRUE(platform::write_file_durably(fs, dir / name, "new"));
            }
            EXPECT_EQ(std::filesystem::symlink_status(dir / name).type(),
                      std::filesystem::file_type::regular);
            EXPECT_EQ(testing::read_file(dir / name), "new");
        }
        EXPECT_EQ(testing::read_file(dir / "elsewhere"), "keep me");
        EXPECT_EQ(fs.attributes(dir / "elsewhere")->links, 1u);
    }
}

#endif

TEST(PosixFileSystem, remove_reports_missing_files_and_removes_links_not_targets) {
    TempDir dir;
    auto& fs = platform::default_file_system();
    testing::write_file(dir / "target", "x");
    SYMLINK_OR_SKIP(dir / "target", dir / "link");
    ASSERT_TRUE(fs.remove(dir / "link"));
    EXPECT_TRUE(std::filesystem::exists(dir / "target"));
    auto again = fs.remove(dir / "link");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().not_found());
    EXPECT_TRUE(fs.remove_tree(dir / "never-there"));
}

TEST(FaultyFileSystem, fails_exactly_the_chosen_call_and_a_crash_fails_everything_after) {
    TempDir dir;
    testing::FaultyFileSystem fs(platform::default_file_system());
    testing::write_file(dir / "a", "1");
    testing::write_file(dir / "b", "2");

    fs.fail_nth(FsOp::rename, 2, Error{"disk on fire"});
    EXPECT_TRUE(fs.rename(dir / "a", dir / "a2"));
    auto second = fs.rename(dir / "b", dir / "b2");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "disk on fire");
    EXPECT_TRUE(fs.rename(dir / "b", dir / "b2"));

    fs.crash_at(FsOp::write, 1);
    auto file = fs.open(dir / "c", platform::OpenMode::create_truncate);
    ASSERT_TRUE(file);
    EXPECT_FALSE((*file)->write(std::string_view("x")));
    EXPECT_TRUE(fs.crashed());
    EXPECT_FALSE(fs.attributes(dir / "a2"));
}

}  // namespace
}  // namespace brenmoor
