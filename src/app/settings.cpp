#include "app/settings.hpp"

#include "metadata/unicode_text.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"

namespace brenmoor::app {
namespace {

constexpr std::string_view kHomeVariable = "HOME";

class ProcessEnvironment final : public SettingsEnvironment {
  public:
    std::optional<std::string> variable(std::string_view name) const override {
        return platform::environment_variable(std::string(name));
    }
    std::optional<platform::Path> executable_path() const override {
        auto path = platform::executable_path();
        return path ? std::optional(*path) : std::nullopt;
    }
    std::optional<platform::Path> current_directory() const override {
        auto path = platform::current_directory();
        return path ? std::optional(*path) : std::nullopt;
    }
};

// A per-user base folder: the variable, else the fallback below the home folder. Like every
// XDG variable, an empty or relative value is ignored; the home fallback needs an absolute
// home too.
std::optional<platform::Path> base_folder(const SettingsEnvironment& env, std::string_view variable,
                                          std::string_view home_fallback) {
    auto usable = [](const std::optional<std::string>& value) -> std::optional<platform::Path> {
        if (!value || value->empty())
            return std::nullopt;
        platform::Path path = platform::path_of_utf8(*value);
        if (!path.is_absolute())
            return std::nullopt;
        return path;
    };
    if (auto base = usable(env.variable(variable)))
        return base;
    if (home_fallback.empty())
        return std::nullopt;
    if (auto home = usable(env.variable(kHomeVariable)))
        return *home / home_fallback;
    return std::nullopt;
}

bool exists_as(platform::FileSystem& fs, const platform::Path& path, bool directory) {
    auto attributes = fs.attributes_following(path);
    return attributes && attributes->is_directory() == directory;
}

}  // namespace

const SettingsEnvironment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}

std::optional<std::string> resolve_update_url(const SettingsEnvironment& env) {
    std::string candidate = BRENMOOR_DEFAULT_UPDATE_URL;
    if (auto value = env.variable(kUpdateUrlVariable); value && metadata::is_valid_utf8(*value))
        candidate = std::move(*value);
    if (metadata::is_unicode_blank(candidate))
        return std::nullopt;
    return candidate;
}

Result<trust::TrustedKeys> resolve_trusted_keys(const SettingsEnvironment& env,
                                                std::string_view built_in) {
    auto keys = trust::parse_key_list(built_in);
    std::optional<std::string> added = env.variable(kTrustedKeysVariable);
    auto more = trust::parse_key_list(added.value_or(""));
    for (auto* list : {&keys, &more}) {
        if (!*list)
            return fail(std::string(kInvalidTrustedKeyMessage) + list->error().message);
    }
    keys->insert(keys->end(), more->begin(), more->end());
    return keys;
}

platform::Path resolve_game_dir(const SettingsEnvironment& env, platform::FileSystem& fs,
                                bool has_update_url, const platform::Profile& profile) {
    if (auto dir = env.variable(kGameDirVariable); dir && !dir->empty())
        return platform::path_of_utf8(*dir);

    const auto executable = env.executable_path();
    std::optional<platform::Path> beside;
    if (executable) {
        if (executable->has_parent_path())
            beside = executable->parent_path();
    } else {
        beside = env.current_directory();
    }
    if (beside && client_present(fs, *beside, profile))
        return *beside;

    if (!has_update_url && profile.development_build_folder) {
        platform::Path development(*profile.development_build_folder);
        if (client_present(fs, development, profile))
            return development;
    }

    if (auto app_data = app_data_dir(env, profile))
        return *app_data / kClientFolderName;
    if (executable)
        return executable->parent_path() / kClientFolderName;
    return platform::Path(kClientFolderName);
}

std::optional<platform::Path> app_data_dir(const SettingsEnvironment& env,
                                           const platform::Profile& profile) {
    auto base = base_folder(env, profile.data_base_env, profile.data_base_home_fallback);
    if (!base)
        return std::nullopt;
    return *base / kAppFolderName;
}

std::optional<platform::Path> app_state_dir(const SettingsEnvironment& env,
                                            const platform::Profile& profile) {
    auto base = base_folder(env, profile.state_base_env, profile.state_base_home_fallback);
    if (!base)
        return std::nullopt;
    return *base / kAppFolderName;
}

std::optional<platform::Path> instance_dir(const SettingsEnvironment& env) {
    if (auto runtime = base_folder(env, kRuntimeDirVariable, {}))
        return *runtime / kAppFolderName;
    return app_state_dir(env);
}

bool client_present(platform::FileSystem& fs, const platform::Path& folder,
                    const platform::Profile& profile) {
    return exists_as(fs, folder / profile.client_executable, false) &&
           exists_as(fs, folder / profile.client_data_folder, true) &&
           exists_as(fs, folder / profile.player_library, false);
}

}  // namespace brenmoor::app
