#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/profile.hpp"
#include "trust/public_key.hpp"

namespace brenmoor::app {

inline constexpr std::string_view kUpdateUrlVariable = "BRENMOOR_UPDATE_URL";
inline constexpr std::string_view kGameDirVariable = "BRENMOOR_GAME_DIR";
inline constexpr std::string_view kTrustedKeysVariable = "BRENMOOR_TRUSTED_KEYS";
inline constexpr std::string_view kInvalidTrustedKeyMessage = "Clave de confianza inválida: ";
// Names a TUF root file that replaces the built-in root: for tests, and for operators who try
// a repository before they build a launcher for it.
inline constexpr std::string_view kTufRootVariable = "BRENMOOR_TUF_ROOT";
inline constexpr std::string_view kAppFolderName = "BrenmoorGarden";
inline constexpr std::string_view kClientFolderName = "client";
inline constexpr std::string_view kRuntimeDirVariable = "XDG_RUNTIME_DIR";

// Where the settings come from: the process's environment, or a fixed one in tests.
class SettingsEnvironment {
  public:
    virtual ~SettingsEnvironment() = default;
    // The variable's raw bytes, or nothing when it is not set.
    virtual std::optional<std::string> variable(std::string_view name) const = 0;
    // The running executable's path, or nothing when it cannot be determined.
    virtual std::optional<platform::Path> executable_path() const = 0;
    virtual std::optional<platform::Path> current_directory() const = 0;
};

const SettingsEnvironment& process_environment();

// BRENMOOR_UPDATE_URL (unless it is not UTF-8), else the built-in default; nothing when the
// candidate is blank, which is local mode. The value is not trimmed.
std::optional<std::string> resolve_update_url(const SettingsEnvironment& env);

// The keys built in, then those of BRENMOOR_TRUSTED_KEYS (base64 public keys separated by
// spaces or commas), which add to them and never remove one. A malformed key fails, naming
// it, rather than being dropped: a run then refuses to start instead of running unchecked.
Result<trust::TrustedKeys> resolve_trusted_keys(const SettingsEnvironment& env,
                                                std::string_view built_in = BRENMOOR_TRUSTED_KEYS);

// The client folder: BRENMOOR_GAME_DIR, else a client beside the executable, else (local mode
// only) the profile's development build, else the per-user install folder. Creates nothing.
platform::Path resolve_game_dir(const SettingsEnvironment& env, platform::FileSystem& fs,
                                bool has_update_url,
                                const platform::Profile& profile = platform::kProfile);

// The per-user data base joined with "BrenmoorGarden"; nothing when there is no base.
std::optional<platform::Path> app_data_dir(const SettingsEnvironment& env,
                                           const platform::Profile& profile = platform::kProfile);

// The per-user state base (XDG_STATE_HOME, else ~/.local/state) joined with
// "BrenmoorGarden"; nothing when there is no base.
std::optional<platform::Path> app_state_dir(const SettingsEnvironment& env,
                                            const platform::Profile& profile = platform::kProfile);

// Where the launcher's claim to run once per user lives: $XDG_RUNTIME_DIR/BrenmoorGarden
// (private to the user and gone at logout), else the state folder; nothing when neither.
std::optional<platform::Path> instance_dir(const SettingsEnvironment& env);

// The client executable and player library exist and are not folders, and the data folder
// is a folder; links are followed and an unreadable path counts as absent.
bool client_present(platform::FileSystem& fs, const platform::Path& folder,
                    const platform::Profile& profile = platform::kProfile);

}  // namespace brenmoor::app
