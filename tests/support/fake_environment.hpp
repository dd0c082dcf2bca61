#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"

namespace brenmoor::testing {

// Settings read from a fixed set of variables, with no executable or working folder.
struct FakeEnvironment final : app::SettingsEnvironment {
    std::map<std::string, std::string, std::less<>> variables;

    std::optional<std::string> variable(std::string_view name) const override {
        auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<platform::Path> executable_path() const override { return std::nullopt; }
    std::optional<platform::Path> current_directory() const override { return std::nullopt; }
};

// The text of an absolute path on this platform, `rest` below its root: Windows wants a drive.
inline std::string absolute_text(std::string_view rest) {
#if defined(_WIN32)
    return "C:\\" + std::string(rest);
#else
    return "/" + std::string(rest);
#endif
}

}  // namespace brenmoor::testing
