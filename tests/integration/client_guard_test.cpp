#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/faulty_file_system.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "updater/scan/client_guard.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

struct GuardCase {
    const char* relative;
    const char* message;  // empty: accepted
};

class ClientGuardPaths : public ::testing::TestWithParam<GuardCase> {};

// The fixture: "data" is missing, "file" is a regular file, "linked" a symbolic link to a
// real folder, "real/sub" a plain folder.
TEST_P(ClientGuardPaths, folders_on_the_way_must_be_plain_or_missing) {
    TempDir dir;
    testing::write_file(dir / "file", "x");
    fs::create_directories(dir / "real/sub");
    // Where no link can be made, only the paths through it go untested.
    std::string no_links;
    if (!testing::make_symlink(dir / "real", dir / "linked", testing::LinkTo::folder, no_links) &&
        std::string_view(GetParam().relative).starts_with("linked"))
        GTEST_SKIP() << no_links;

    CheckedFolders checked;
    auto path =
        resolve_client_path(real_fs(), dir.path(), GetParam().relative, checked, std::nullopt);
    if (std::string_view(GetParam().message).empty()) {
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(*path, dir.path() / GetParam().relative);
    } else {
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message, GetParam().message);
    }
}

// Only the folders before the last name are judged: "file" and "linked" pass as targets, while
// "file/sub/x.bin" and "linked/sub/x.bin" fail. The reserved names differ by place as well:
// ".brenmoor-installed.json" is accepted directly in the client folder but refused under "x", and
// ".brenmoor-verified.json" is refused directly in the client folder.
INSTANTIATE_TEST_SUITE_P(
    ClientGuard, ClientGuardPaths,
    ::testing::Values(
        GuardCase{"data/sub/file.bin", ""}, GuardCase{"real/sub/file.bin", ""},
        GuardCase{"file", ""}, GuardCase{"linked", ""}, GuardCase{".brenmoor-installed.json", ""},
        GuardCase{"file/sub/x.bin", "Una carpeta del cliente es un enlace o no es un directorio"},
        GuardCase{"linked/sub/x.bin", "Una carpeta del cliente es un enlace o no es un directorio"},
        GuardCase{"real/sub/../x", "Ruta de actualización inválida: real/sub/../x"},
        GuardCase{".brenmoor-verified.json",
                  "Ruta de actualización inválida: .brenmoor-verified.json"},
        GuardCase{"x/.brenmoor-installed.json",
                  "Ruta de actualización inválida: x/.brenmoor-installed.json"}));

TEST(ClientGuard, reads_each_folder_once_per_set) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    testing::FaultyFileSystem faulty(real_fs());
    CheckedFolders checked;
    ASSERT_TRUE(resolve_client_path(faulty, dir.path(), "a/b/one", checked, std::nullopt));
    // One lookup for "a" and one for "a/b"; the missing last name "one" costs none.
    EXPECT_EQ(faulty.calls(testing::FsOp::attributes), 2);
    ASSERT_TRUE(resolve_client_path(faulty, dir.path(), "a/b/two", checked, std::nullopt));
    ASSERT_TRUE(resolve_client_path(faulty, dir.path(), "a/three", checked, std::nullopt));
    // "a/b/two" and "a/three" pass only through folders already in the set, so the count stays at
    // 2.
    EXPECT_EQ(faulty.calls(testing::FsOp::attributes), 2);
    EXPECT_EQ(checked, (CheckedFolders{dir / "a", dir / "a/b"}));
}

TEST(ClientGuard, an_unreadable_folder_fails_with_the_system_error) {
    TempDir dir;
    testing::FaultyFileSystem faulty(real_fs());
    faulty.fail_nth(testing::FsOp::attributes, 1, Error{"I/O error"});
    CheckedFolders checked;
    auto path = resolve_client_path(faulty, dir.path(), "a/b", checked, std::nullopt);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, "I/O error");
    // The folder that could not be read is not recorded, otherwise a later call with the same set
    // would take it for one that had passed.
    EXPECT_TRUE(checked.empty());
}

TEST(ClientGuard, the_launcher_itself_is_never_a_target) {
    TempDir dir;
    testing::write_file(dir / "tandril-launcher.exe", "launcher");
    testing::write_file(dir / "sub/tandril-launcher.exe", "other");
#if defined(_WIN32)
    // Windows ignores case: every spelling of the launcher's name is the launcher.
    const std::vector<const char*> refused{"tandril-launcher.exe", "TANDRIL-LAUNCHER.EXE",
                                           "Tandril-Launcher.exe"};
    std::vector<const char*> accepted{"sub/tandril-launcher.exe", "alias.exe"};
#else
    // A link standing in for a file system that ignores case.
    SYMLINK_OR_SKIP("tandril-launcher.exe", dir / "TANDRIL-LAUNCHER.EXE", testing::LinkTo::file);
    const std::vector<const char*> refused{"tandril-launcher.exe", "TANDRIL-LAUNCHER.EXE"};
    std::vector<const char*> accepted{"sub/tandril-launcher.exe", "alias.exe",
                                      "Tandril-Launcher.exe"};
#endif
    std::string no_links;  // why the alias went untested
    if (!testing::make_symlink("tandril-launcher.exe", dir / "alias.exe", testing::LinkTo::file,
                               no_links))
        std::erase(accepted, std::string_view("alias.exe"));
    // The launcher's path as the file system gives it: on Windows, the extended-length form.
    std::optional<platform::Path> launcher =
        real_fs().canonical(dir / "tandril-launcher.exe").value();
    constexpr std::string_view kRefused = "El updater no puede reemplazar el launcher";

    for (const char* name : refused) {
        CheckedFolders checked;
        auto path = resolve_client_path(real_fs(), dir.path(), name, checked, launcher);
        ASSERT_FALSE(path) << name;
        EXPECT_EQ(path.error().message, kRefused);
    }
    // Another name, another folder, a launcher that is gone, or none known: no match.
    for (const char* name : accepted) {
        CheckedFolders checked;
        EXPECT_TRUE(resolve_client_path(real_fs(), dir.path(), name, checked, launcher)) << name;
    }
    CheckedFolders checked;
    EXPECT_TRUE(
        resolve_client_path(real_fs(), dir.path(), "tandril-launcher.exe", checked, std::nullopt));
    fs::remove(dir / "tandril-launcher.exe");
    EXPECT_TRUE(
        resolve_client_path(real_fs(), dir.path(), "tandril-launcher.exe", checked, launcher));
    if (!no_links.empty())
        GTEST_SKIP() << no_links;
}

TEST(ClientGuard, launcher_path_is_the_running_executable) {
#if defined(_WIN32)
    const std::string name = "integration_tests.exe";
#else
    const std::string name = "integration_tests";
#endif
    ASSERT_TRUE(launcher_path());
    // In the file system's canonical form: on Windows, the extended-length one.
    EXPECT_EQ(launcher_path(), real_fs().canonical(fs::path(BRENMOOR_BINARY_DIR) / name).value());
    EXPECT_EQ(&launcher_path(), &launcher_path());

    // The default guard protects it too, here in a client folder that is its own.
    CheckedFolders checked;
    auto path = resolve_client_path(real_fs(), launcher_path()->parent_path(), name, checked);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, "El updater no puede reemplazar el launcher");
}

}  // namespace
}  // namespace brenmoor::updater
