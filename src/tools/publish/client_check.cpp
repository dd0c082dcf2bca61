#include "tools/publish/client_check.hpp"

#include <string>

namespace brenmoor::publish {
namespace {

constexpr std::string_view kIncompleteClient = "the build is not a complete client for ";
constexpr std::string_view kItLacks = ": it lacks ";

}  // namespace

Status check_complete_client(std::span<const std::string_view> file_paths,
                             const platform::Profile& profile) {
    bool executable = false;
    bool data_folder = false;
    bool player_library = false;
    const std::string data_prefix = std::string(profile.client_data_folder) + "/";
    for (std::string_view path : file_paths) {
        executable = executable || path == profile.client_executable;
        player_library = player_library || path == profile.player_library;
        data_folder = data_folder || path.starts_with(data_prefix);
    }
    std::string missing;
    auto lacks = [&](bool present, std::string_view name) {
        if (present)
            return;
        if (!missing.empty())
            missing += ", ";
        missing += name;
    };
    lacks(executable, profile.client_executable);
    lacks(data_folder, data_prefix);
    lacks(player_library, profile.player_library);
    if (missing.empty())
        return {};
    return fail(std::string(kIncompleteClient) + std::string(profile.key) + std::string(kItLacks) +
                missing);
}

}  // namespace brenmoor::publish
