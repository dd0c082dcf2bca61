#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/profile.hpp"

namespace brenmoor::testing {

// The files of a folder: relative path ("/"-separated) to content. A symbolic link is
// written as "-> " followed by its target.
using Tree = std::map<std::string, std::string>;

// The names that make a tree this platform's client (Tandril.x86_64 beside UnityPlayer.so on
// Linux, Tandril.exe beside UnityPlayer.dll on Windows).
inline const std::string kClientExecutable(platform::kProfile.client_executable);
inline const std::string kPlayerLibrary(platform::kProfile.player_library);
inline const std::string kPlatformKey(platform::kProfile.key);
// A platform that launchers are built for, other than this one.
inline const std::string kOtherPlatformKey(&platform::kProfile == &platform::kLinuxProfile
                                               ? platform::kWindowsProfile.key
                                               : platform::kLinuxProfile.key);

// Every regular file and link below root, folders themselves left out, except the paths
// that begin with one of the skipped prefixes.
Tree read_tree(const std::filesystem::path& root,
               std::initializer_list<std::string_view> skipped = {});
// Where a link of the tree cannot be made, the test is skipped with the reason and the tree is
// left unfinished: the caller returns when ::testing::Test::IsSkipped().
void write_tree(const std::filesystem::path& root, const Tree& tree);

// A manifest for this platform listing the tree in its order; the paths in executables are
// marked executable.
metadata::Manifest manifest_of(const Tree& tree, std::string version,
                               std::initializer_list<std::string_view> executables = {});

}  // namespace brenmoor::testing
