#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenmoor::testing {

// What a link reaches: Windows keeps a folder link apart from a file link.
enum class LinkTo { file, folder };

// Why a test that needs a symbolic link did not run: Windows makes them only in developer mode
// or for an administrator, and Wine makes none.
inline constexpr std::string_view kNoSymlinks =
    "this file system or account makes no symbolic links";

// Makes `link` a symbolic link whose text is `target` (a relative target stays relative, taken
// from the link's folder). False, with the reason in `why`, where the link cannot be made; on
// Linux every folder the tests use holds links, and a failure throws as std::filesystem does.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  LinkTo kind, std::string& why);

// The target text of the symbolic link or junction at `path` as the system keeps it (with
// backslashes on Windows); nothing when `path` is no link. std::filesystem of mingw-w64 sees
// no links, so the tests read them here.
std::optional<std::string> link_target(const std::filesystem::path& path);

#ifdef _WIN32
// Makes `link` a junction to the folder `target` (an absolute path). False, with the system's
// reason in `why`, where the file system cannot hold one.
bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target,
                   std::string& why);
#endif

}  // namespace brenmoor::testing

// Makes the link or skips the test with the reason.
#define SYMLINK_OR_SKIP(target, link, kind)                                      \
    do {                                                                         \
        std::string why_no_link;                                                 \
        if (!::brenmoor::testing::make_symlink(target, link, kind, why_no_link)) \
            GTEST_SKIP() << why_no_link;                                         \
    } while (false)
